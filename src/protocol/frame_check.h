// SPDX-License-Identifier: MIT
// The checks a frame from the module passes before it is placed in its
// message, and the check of a complete message: a module on the bus is
// outside input, so nothing it sends is placed or delivered unchecked.
#ifndef QLHID_PROTOCOL_FRAME_CHECK_H
#define QLHID_PROTOCOL_FRAME_CHECK_H

#include <cstdint>

#include "protocol/format.h"

namespace qlhid {

// What the message being put together says of the frames that follow. Once
// begun, its total_len and frame_count are those of a first frame that passed
// the check at the same capacity.
struct MessageSoFar {
    bool begun = false;  // its first frame has been placed
    uint32_t total_len = 0;
    uint32_t frame_count = 0;
    const uint8_t *placed = nullptr;  // one byte a frame index: 1 once placed
};

// The verdict on one frame: the first check it fails, in order (magic,
// sub-protocol, checksum, then its sizes and place in the message).
struct FrameCheck {
    enum Fault { kNone, kBadMagic, kBadSubProtocol, kBadChecksum, kBadShape } fault = kNone;
    int32_t status = 0;            // QLHID_SUCCESS, or the status the fault stands for
    const char *reason = nullptr;  // what is wrong with its shape (kBadShape)
    FrameHeader header{};          // as decoded (all but kBadMagic)
    uint32_t sum = 0;              // the payload's sum as read (from kBadChecksum on)
};

// Payload bytes [skip, skip + count) of a frame, to be copied to `to` while
// they are summed.
struct PayloadCopy {
    uint8_t *to = nullptr;
    uint32_t skip = 0;
    uint32_t count = 0;
};

// `frame` holds the packet read (`bytes_read` bytes) in a buffer of at least
// kFrameHeaderSize bytes whose rest is zero; `capacity` is the payload a full
// frame of the module carries (the host's read frame size less the header).
FrameCheck check_frame(const uint8_t *frame, int bytes_read, uint32_t capacity,
                       const MessageSoFar &so_far);

// check_frame in two steps, so that the header decides where the payload goes
// before it is summed. The first: magic, sub-protocol and the frame's shape,
// whose fault (`reason`) waits for the sum, as a bad checksum comes first.
FrameCheck inspect_frame(const uint8_t *frame, int bytes_read, uint32_t capacity,
                         const MessageSoFar &so_far);
// The second: sums the payload and gives the verdict. Only when the frame's
// shape is sound (and so `copy` lies inside its payload) are the bytes of
// `copy` copied in the same pass; a bad sum leaves them copied but unplaced.
void settle_frame(FrameCheck &check, const uint8_t *frame, int bytes_read, const PayloadCopy &copy);

// Why a complete message of `total_len` bytes whose header says `header`
// cannot be delivered, or null when it can.
const char *message_fault(const MessageHeader &header, uint32_t total_len);

}  // namespace qlhid

#endif

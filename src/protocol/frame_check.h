// SPDX-License-Identifier: MIT
// The checks a frame from the module passes before it is placed in its
// message, and the check of a complete message: a module on the bus is
// outside input, so nothing it sends is placed or delivered unchecked.
#ifndef QLHID_PROTOCOL_FRAME_CHECK_H
#define QLHID_PROTOCOL_FRAME_CHECK_H

#include <cstdint>

#include "protocol/format.h"
#include "qlhid.h"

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

namespace frame_check_detail {

// Why a frame that passed the checksum cannot be placed, or null when it can.
// A message from the module fills every frame but its last at the host's read
// payload capacity, so total_len alone fixes the frame count and every
// payload_len.
inline const char *shape_fault(const FrameHeader &frame, int bytes_read, uint32_t capacity,
                               const MessageSoFar &so_far) {
    if (bytes_read < static_cast<int>(kFrameHeaderSize)) {
        return "short read";
    }
    const uint32_t delivered = static_cast<uint32_t>(bytes_read) - kFrameHeaderSize;
    if (frame.payload_len == 0) {
        return "payload_len 0";
    }
    if (frame.payload_len > capacity || frame.payload_len > delivered) {
        return "payload_len";
    }
    if (frame.frame_count == 0 || frame.frame_index >= frame.frame_count) {
        return "frame_index";
    }
    if (frame.total_len < kMessageHeaderSize || frame.total_len > QLHID_MAX_ANSWER_SIZE) {
        return "total_len";
    }
    const uint64_t offset = static_cast<uint64_t>(frame.frame_index) * capacity;
    if (offset + frame.payload_len > frame.total_len) {
        return "payload beyond total_len";
    }
    const bool continues = frame.frame_index != 0 && so_far.begun;
    if (continues &&
        (frame.total_len != so_far.total_len || frame.frame_count != so_far.frame_count)) {
        return "continuation does not match its message";
    }
    // A continuation that matches its message has the counts its first frame
    // was held to (the division is done once a message).
    if (!continues && frame.frame_count != frames_for(frame.total_len, capacity)) {
        return "frame_count does not match total_len";
    }
    const bool last = frame.frame_index + 1 == frame.frame_count;
    if (!last && frame.payload_len != capacity) {
        return "frame not full";
    }
    if (last && offset + frame.payload_len != frame.total_len) {
        return "last frame short of total_len";
    }
    if (continues && so_far.placed[frame.frame_index] != 0) {
        return "frame_index placed twice";
    }
    return nullptr;
}

}  // namespace frame_check_detail

// check_frame in two steps, so that the header decides where the payload goes
// before it is summed; both run for every frame received, so they are inline.
// The first: magic, sub-protocol and the frame's shape, whose fault (`reason`)
// waits for the sum, as a bad checksum comes first.
inline FrameCheck inspect_frame(const uint8_t *frame, int bytes_read, uint32_t capacity,
                                const MessageSoFar &so_far) {
    FrameCheck check;
    if (!frame_magic_matches(frame)) {
        check.fault = FrameCheck::kBadMagic;
        check.status = QLHID_ERROR_INVALID_HEADER;
        return check;
    }
    check.header = decode_frame_header(frame);
    if (check.header.sub_protocol != kSubProtocol) {
        check.fault = FrameCheck::kBadSubProtocol;
        check.status = QLHID_ERROR_INVALID_HEADER;
        return check;
    }
    check.reason = frame_check_detail::shape_fault(check.header, bytes_read, capacity, so_far);
    return check;
}

// The second: sums the payload and gives the verdict. Only when the frame's
// shape is sound (and so `copy` lies inside its payload) are the bytes of
// `copy` copied in the same pass; a bad sum leaves them copied but unplaced.
inline void settle_frame(FrameCheck &check, const uint8_t *frame, int bytes_read,
                         const PayloadCopy &copy) {
    if (check.fault != FrameCheck::kNone) {
        return;
    }
    const uint8_t *payload = frame + kFrameHeaderSize;
    if (check.reason == nullptr && copy.count > 0) {
        // A sound shape: the payload is all read, and `copy` lies inside it.
        // The parts before and after it are summed only when there are any.
        const uint32_t rest = copy.skip + copy.count;
        check.sum = payload_copy_checksum(copy.to, payload + copy.skip, copy.count);
        if (copy.skip > 0) {
            check.sum += payload_checksum(payload, copy.skip);
        }
        if (rest < check.header.payload_len) {
            check.sum += payload_checksum(payload + rest, check.header.payload_len - rest);
        }
    } else {
        // The sum covers what was read of the payload announced.
        const uint32_t readable = bytes_read > static_cast<int>(kFrameHeaderSize)
                                      ? static_cast<uint32_t>(bytes_read) - kFrameHeaderSize
                                      : 0;
        check.sum = payload_checksum(
            payload, check.header.payload_len < readable ? check.header.payload_len : readable);
    }
    if (check.sum != check.header.checksum) {
        check.fault = FrameCheck::kBadChecksum;
        check.status = QLHID_ERROR_CHECKSUM;
        check.reason = nullptr;
        return;
    }
    if (check.reason != nullptr) {
        check.fault = FrameCheck::kBadShape;
        check.status = QLHID_ERROR_INVALID_HEADER;
    }
}

// Why a complete message of `total_len` bytes whose header says `header`
// cannot be delivered, or null when it can.
const char *message_fault(const MessageHeader &header, uint32_t total_len);

}  // namespace qlhid

#endif

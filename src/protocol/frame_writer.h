// SPDX-License-Identifier: MIT
// The one writer of frames: a message (its 12-byte header, then its data) cut
// into frames of `capacity` payload bytes, every frame but the last full, each
// with its frame header and checksum and written as one interrupt transfer.
// Messages, commands and the file transfer all go through it.
//
// The data may be given at once (put) or filled straight into the frame's
// payload piece by piece (space and commit), so a file is read into the frame
// that carries it.
#ifndef QLHID_PROTOCOL_FRAME_WRITER_H
#define QLHID_PROTOCOL_FRAME_WRITER_H

#include <cstdint>

#include "protocol/format.h"
#include "usb/deadline.h"
#include "usb/frame_sizes.h"
#include "usb/session.h"

namespace qlhid {

// A last frame of exactly this many bytes is followed by a zero-length
// transfer, when the writer keeps that rule.
constexpr uint32_t kFullPacket = 1024;

// How a writer cuts and ends its messages.
struct FrameCut {
    uint32_t capacity;            // payload bytes a frame carries (1 or more)
    bool zero_length_after_full;  // the rule of kFullPacket
};

// What messages take on a session: its write frame size, and the rule of kFullPacket.
FrameCut message_cut(const DeviceSession &session);

class FrameWriter {
  public:
    // Every frame is written within `deadline` (which must outlive the writer).
    FrameWriter(const DeviceSession &session, const FrameCut &cut, const Deadline &deadline);
    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;

    // Starts a message of `type` carrying `data_len` bytes; a message whose
    // data is empty is written at once. False when it cannot be carried (a
    // frame beyond kLargestFrameSize, a total beyond 32 bits) or a frame was
    // not written whole.
    bool begin(uint16_t type, uint32_t data_len);
    // Where the next data bytes go, and in *room how many the frame takes
    // (never more than the message has left).
    uint8_t *space(uint32_t *room);
    // `count` bytes (at most *room) were put at space(): a frame that is full
    // is written. False when it was not written whole.
    bool commit(uint32_t count);
    // The data given at once or in parts; false as soon as a frame fails, or
    // before a frame once the deadline is cancelled.
    bool put(const uint8_t *data, uint32_t length);

    uint32_t frame_count() const { return header_.frame_count; }
    uint32_t frames_written() const { return header_.frame_index; }

  private:
    uint32_t next_frame() const;   // payload bytes of the frame at header_.frame_index
    bool advance(uint32_t count);  // `count` bytes, already summed, were put at space()
    bool flush();

    const DeviceSession &session_;
    const FrameCut cut_;
    const Deadline &deadline_;
    FrameHeader header_{};
    uint32_t frame_size_ = 0;  // payload bytes of the frame being filled (next_frame())
    uint32_t filled_ = 0;      // payload bytes in it so far
    uint32_t sum_ = 0;         // their checksum so far
    uint32_t left_ = 0;        // message bytes not yet given
    uint8_t frame_[kLargestFrameSize];
};

}  // namespace qlhid

#endif

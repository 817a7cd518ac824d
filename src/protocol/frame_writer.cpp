// SPDX-License-Identifier: MIT
#include "protocol/frame_writer.h"

#include <cstring>

#include "common/last_error.h"
#include "protocol/frame_io.h"

namespace qlhid {

FrameCut message_cut(const DeviceSession &session) {
    const auto frame_size = static_cast<uint32_t>(session.write_frame_size);
    return FrameCut{frame_size > kFrameHeaderSize ? frame_size - kFrameHeaderSize : 0, true};
}

FrameWriter::FrameWriter(const DeviceSession &session, const FrameCut &cut,
                         const Deadline &deadline)
    : session_(session), cut_(cut), deadline_(deadline) {
    std::memset(frame_, 0, sizeof frame_);
    header_.header_len = kFrameHeaderSize;
    header_.sub_protocol = kSubProtocol;
}

uint32_t FrameWriter::next_frame() const {
    if (header_.frame_index >= header_.frame_count) {
        return 0;
    }
    const uint64_t sent = static_cast<uint64_t>(header_.frame_index) * cut_.capacity;
    const uint64_t rest = header_.total_len - sent;
    return static_cast<uint32_t>(rest < cut_.capacity ? rest : cut_.capacity);
}

bool FrameWriter::begin(uint16_t type, uint32_t data_len) {
    const uint64_t total = static_cast<uint64_t>(data_len) + kMessageHeaderSize;
    const uint64_t first = total < cut_.capacity ? total : cut_.capacity;
    if (cut_.capacity == 0 || total > UINT32_MAX || kFrameHeaderSize + first > sizeof frame_) {
        return false;
    }
    header_.total_len = static_cast<uint32_t>(total);
    header_.frame_count = frames_for(header_.total_len, cut_.capacity);
    header_.frame_index = 0;
    frame_size_ = next_frame();
    filled_ = 0;
    sum_ = 0;
    left_ = header_.total_len;
    uint8_t message_header_bytes[kMessageHeaderSize];
    encode_message_header(message_header(type, data_len), message_header_bytes);
    return put(message_header_bytes, kMessageHeaderSize);
}

uint8_t *FrameWriter::space(uint32_t *room) {
    *room = frame_size_ - filled_;
    return frame_ + kFrameHeaderSize + filled_;
}

bool FrameWriter::commit(uint32_t count) {
    sum_ += payload_checksum(frame_ + kFrameHeaderSize + filled_, count);
    return advance(count);
}

bool FrameWriter::advance(uint32_t count) {
    filled_ += count;
    left_ -= count;
    return filled_ < frame_size_ || flush();
}

bool FrameWriter::put(const uint8_t *data, uint32_t length) {
    while (length > 0) {
        uint32_t room = 0;
        uint8_t *into = space(&room);
        const uint32_t piece = length < room ? length : room;
        // The sum of a frame's pieces is the sum of its payload (it wraps alike).
        sum_ += payload_copy_checksum(into, data, piece);
        data += piece;
        length -= piece;
        if (!advance(piece)) {
            return false;
        }
    }
    return true;
}

bool FrameWriter::flush() {
    const bool last = left_ == 0;
    header_.payload_len = filled_;
    header_.checksum = sum_;
    encode_frame_header(header_, frame_);
    const uint32_t transfer = kFrameHeaderSize + filled_;
    if (cancelled(deadline_)) {
        set_detail("stopped before frame %u of %u; %u written", header_.frame_index + 1,
                   header_.frame_count, header_.frame_index);
        return false;
    }
    if (!write_frame(session_, frame_, transfer, deadline_)) {
        return false;
    }
    ++header_.frame_index;
    frame_size_ = next_frame();
    filled_ = 0;
    sum_ = 0;
    if (last && cut_.zero_length_after_full && transfer == kFullPacket) {
        write_zero_length(session_, deadline_);
    }
    return true;
}

}  // namespace qlhid

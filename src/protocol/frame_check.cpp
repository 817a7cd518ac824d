// SPDX-License-Identifier: MIT
#include "protocol/frame_check.h"

#include "qlhid.h"

namespace qlhid {

namespace {

// Why a frame that passed the checksum cannot be placed, or null when it can.
// A message from the module fills every frame but its last at the host's read
// payload capacity, so total_len alone fixes the frame count and every
// payload_len.
const char *shape_fault(const FrameHeader &frame, int bytes_read, uint32_t capacity,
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

}  // namespace

FrameCheck inspect_frame(const uint8_t *frame, int bytes_read, uint32_t capacity,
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
    check.reason = shape_fault(check.header, bytes_read, capacity, so_far);
    return check;
}

void settle_frame(FrameCheck &check, const uint8_t *frame, int bytes_read,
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

FrameCheck check_frame(const uint8_t *frame, int bytes_read, uint32_t capacity,
                       const MessageSoFar &so_far) {
    FrameCheck check = inspect_frame(frame, bytes_read, capacity, so_far);
    settle_frame(check, frame, bytes_read, PayloadCopy{});
    return check;
}

const char *message_fault(const MessageHeader &header, uint32_t total_len) {
    if (static_cast<uint64_t>(header.data_len) + kMessageHeaderSize > total_len) {
        return "data_len beyond total_len";
    }
    return nullptr;
}

}  // namespace qlhid

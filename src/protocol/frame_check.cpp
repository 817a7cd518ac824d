// SPDX-License-Identifier: MIT
#include "protocol/frame_check.h"

#include "qlhid.h"

namespace qlhid {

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

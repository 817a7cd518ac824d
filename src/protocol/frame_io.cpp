// SPDX-License-Identifier: MIT
#include "protocol/frame_io.h"

#include "common/last_error.h"
#include "platform/platform.h"
#include "protocol/format.h"
#include "usb/usb_api.h"

namespace qlhid {

namespace {
int interrupt_write(const DeviceSession &session, const uint8_t *bytes, uint32_t length,
                    const Deadline &deadline) {
    auto write = usb_entry<kUsbInterruptWrite>();
    if (write == nullptr) {
        return -2;
    }
    return write(session.slot->handle, session.slot->out_endpoint,
                 reinterpret_cast<const char *>(bytes), static_cast<int>(length),
                 static_cast<int>(write_ms(deadline)));
}
}  // namespace

bool write_frame(const DeviceSession &session, const uint8_t *frame, uint32_t length,
                 const Deadline &deadline) {
    const int written = interrupt_write(session, frame, length, deadline);
    if (written == static_cast<int>(length)) {
        return true;
    }
    // Every frame starts with its header, which says where in its message it is.
    const FrameHeader header = decode_frame_header(frame);
    if (usb_entry<kUsbInterruptWrite>() == nullptr) {
        set_detail("the USB library lacks usb_interrupt_write");
    } else if (written < 0) {
        set_detail("usb_interrupt_write of frame %u of %u (%u bytes) failed: %d %s%s",
                   header.frame_index + 1, header.frame_count, length, written,
                   usb_result_text(written),
                   platform::usb_result_means_gone(written) ? "; the module is gone" : "");
    } else {
        set_detail("usb_interrupt_write wrote %d of the %u bytes of frame %u of %u", written,
                   length, header.frame_index + 1, header.frame_count);
    }
    return false;
}

void write_zero_length(const DeviceSession &session, const Deadline &deadline) {
    interrupt_write(session, nullptr, 0, deadline);
}

int read_frame(const DeviceSession &session, uint8_t *buffer, uint32_t capacity,
               const Deadline &deadline, uint32_t now) {
    return read_frame(session, buffer, capacity, read_ms(deadline, now));
}

int read_frame(const DeviceSession &session, uint8_t *buffer, uint32_t capacity,
               uint32_t timeout_ms) {
    auto read = usb_entry<kUsbInterruptRead>();
    if (read == nullptr) {
        return 0;
    }
    return read(session.slot->handle, session.slot->in_endpoint, reinterpret_cast<char *>(buffer),
                static_cast<int>(capacity), static_cast<int>(timeout_ms > 0 ? timeout_ms : 1));
}

}  // namespace qlhid

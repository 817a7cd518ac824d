// SPDX-License-Identifier: MIT
// One interrupt transfer each way, through the USB library table. Every frame
// a call sends or receives passes here, so the transfers themselves are
// inline; only the words of a failed write are not.
#ifndef QLHID_PROTOCOL_FRAME_IO_H
#define QLHID_PROTOCOL_FRAME_IO_H

#include <cstdint>

#include "usb/deadline.h"
#include "usb/session.h"
#include "usb/usb_api.h"

namespace qlhid {

// Sets the detail of a frame write that gave `written` (-2: the USB library
// lacks the entry point) for the `length` bytes of `frame`; false.
bool frame_not_written(const uint8_t *frame, uint32_t length, int written);

// Writes `length` bytes to the OUT endpoint, waiting at most
// write_ms(deadline); true only when all were written.
inline bool write_frame(const DeviceSession &session, const uint8_t *frame, uint32_t length,
                        const Deadline &deadline = Deadline{}) {
    auto write = usb_entry<kUsbInterruptWrite>();
    const int written = write == nullptr
                            ? -2
                            : write(session.slot->handle, session.slot->out_endpoint,
                                    reinterpret_cast<const char *>(frame), static_cast<int>(length),
                                    static_cast<int>(write_ms(deadline)));
    return written == static_cast<int>(length) || frame_not_written(frame, length, written);
}

// A zero-length transfer to the OUT endpoint; its result is not looked at.
inline void write_zero_length(const DeviceSession &session, const Deadline &deadline) {
    if (auto write = usb_entry<kUsbInterruptWrite>()) {
        write(session.slot->handle, session.slot->out_endpoint, nullptr, 0,
              static_cast<int>(write_ms(deadline)));
    }
}

// Reads one packet from the IN endpoint, waiting at most `timeout_ms` (at least
// 1: the USB library takes 0 as no limit); the bytes read, or 0 or less for none.
inline int read_frame(const DeviceSession &session, uint8_t *buffer, uint32_t capacity,
                      uint32_t timeout_ms = kUsbTransferTimeoutMs) {
    auto read = usb_entry<kUsbInterruptRead>();
    if (read == nullptr) {
        return 0;
    }
    return read(session.slot->handle, session.slot->in_endpoint, reinterpret_cast<char *>(buffer),
                static_cast<int>(capacity), static_cast<int>(timeout_ms > 0 ? timeout_ms : 1));
}

// Reads one packet from the IN endpoint, waiting at most read_ms(deadline, now);
// the bytes read, or 0 or less for none.
inline int read_frame(const DeviceSession &session, uint8_t *buffer, uint32_t capacity,
                      const Deadline &deadline, uint32_t now) {
    return read_frame(session, buffer, capacity, read_ms(deadline, now));
}

}  // namespace qlhid

#endif

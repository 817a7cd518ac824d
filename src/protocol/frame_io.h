// SPDX-License-Identifier: MIT
// One interrupt transfer each way, through the USB library table.
#ifndef QLHID_PROTOCOL_FRAME_IO_H
#define QLHID_PROTOCOL_FRAME_IO_H

#include <cstdint>

#include "usb/deadline.h"
#include "usb/session.h"

namespace qlhid {

// Writes `length` bytes to the OUT endpoint, waiting at most
// write_ms(deadline); true only when all were written.
bool write_frame(const DeviceSession &session, const uint8_t *frame, uint32_t length,
                 const Deadline &deadline = Deadline{});
// A zero-length transfer to the OUT endpoint; its result is not looked at.
void write_zero_length(const DeviceSession &session, const Deadline &deadline);
// Reads one packet from the IN endpoint, waiting at most read_ms(deadline, now);
// the bytes read, or 0 or less for none.
int read_frame(const DeviceSession &session, uint8_t *buffer, uint32_t capacity,
               const Deadline &deadline, uint32_t now);
// Reads one packet from the IN endpoint, waiting at most `timeout_ms` (at least
// 1: the USB library takes 0 as no limit); the bytes read, or 0 or less for none.
int read_frame(const DeviceSession &session, uint8_t *buffer, uint32_t capacity,
               uint32_t timeout_ms = kUsbTransferTimeoutMs);

}  // namespace qlhid

#endif

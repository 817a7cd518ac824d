// SPDX-License-Identifier: MIT
// Waiting for and delivering the module's next message. Callers hold the lock.
#ifndef QLHID_PROTOCOL_RECEIVE_H
#define QLHID_PROTOCOL_RECEIVE_H

#include <cstdint>

#include "usb/deadline.h"
#include "usb/session.h"

namespace qlhid {

// Reads, checks and reassembles frames until one message is complete, then
// hands it to the caller's buffer by its type; see qlhid.h for the buffer rules.
// The wait ends when `deadline.idle_ms` pass without a frame, or
// QLHID_WAIT_BOUND_FACTOR times that after it began, or when `deadline` ends,
// whichever comes first. Sets session->resync unless it takes a whole message.
int32_t ReceiveResponse(DeviceSession *session, uint8_t *buffer, uint32_t *length,
                        const Deadline &deadline);
// The same within a deadline of its own with the idle limit `timeout_ms` (and
// the session's limit and cancellation).
int32_t ReceiveResponse(DeviceSession *session, uint8_t *buffer, uint32_t *length,
                        uint32_t timeout_ms);

// Takes and logs what the module sent before this request, so that only the
// answer to the request is taken as its answer. On libusb-1.0 before every
// request: the IN transfer pending since the last read shows at no wait what
// came meanwhile (one submitted afresh, or again after a discarded packet,
// waits as long as a discard read of libusb-0.1 for a packet). On libusb-0.1
// before a session's first request and when the session's last call left
// frames behind (session->resync), by short reads until one brings no packet
// at all (then resync is cleared). Either way at most a bound in frames and time (never
// past `deadline`): a module still sending then fails the request
// (QLHID_ERROR_TIMEOUT, the detail says the module keeps sending) before
// anything is written. A zero-length packet is a leftover like any other. The
// caller holds the session's turn.
int32_t DiscardLeftovers(DeviceSession *session, const Deadline &deadline);

}  // namespace qlhid

#endif

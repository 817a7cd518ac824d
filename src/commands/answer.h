// SPDX-License-Identifier: MIT
// An answer delivered to the caller's buffer by its type: a text with its
// terminating zero, a status as the status, the reboot's acknowledgement as
// "ok" or "fail". Callers hold the session's turn.
#ifndef QLHID_COMMANDS_ANSWER_H
#define QLHID_COMMANDS_ANSWER_H

#include <cstdint>

#include "usb/deadline.h"
#include "usb/session.h"

namespace qlhid {

// Receives the module's next message within `deadline` (see ReceiveMessage)
// and hands it to `buffer` by its type; see qlhid.h for the buffer rules.
int32_t ReceiveResponse(DeviceSession *session, uint8_t *buffer, uint32_t *length,
                        const Deadline &deadline);
// The same within a deadline of its own with the idle limit `timeout_ms` (and
// the session's limit and cancellation).
int32_t ReceiveResponse(DeviceSession *session, uint8_t *buffer, uint32_t *length,
                        uint32_t timeout_ms);

}  // namespace qlhid

#endif

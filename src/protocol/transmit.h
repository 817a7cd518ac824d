// SPDX-License-Identifier: MIT
// Sending messages and commands to the module. Callers hold the session's lock.
#ifndef QLHID_PROTOCOL_TRANSMIT_H
#define QLHID_PROTOCOL_TRANSMIT_H

#include <cstdint>

#include "usb/deadline.h"
#include "usb/session.h"

namespace qlhid {

// Cuts one message of `type` into frames of the session's write size and writes
// them (protocol/frame_writer.h); false as soon as a frame is not written whole.
// Every frame is written within `deadline`.
bool SendMessage(DeviceSession *session, const Deadline &deadline, uint16_t type,
                 const uint8_t *data, uint32_t length);

// Sends the "conf" command block for `command` and then, unless `text` is null,
// the text without its terminating zero as a second message.
bool SendCommand(DeviceSession *session, const Deadline &deadline, uint32_t command,
                 const char *text);

}  // namespace qlhid

#endif

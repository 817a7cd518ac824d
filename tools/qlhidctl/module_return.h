// SPDX-License-Identifier: MIT
// After an upgrade or a reboot: waiting for a module to leave the bus and come
// back (the same serial number), and opening it again. Every walk of the bus
// the tool makes, and every open by index, goes through walk_lock(), so that
// no other thread of the tool walks between finding a module's index and
// opening it.
#ifndef QLHIDCTL_MODULE_RETURN_H
#define QLHIDCTL_MODULE_RETURN_H

#include <cstdint>
#include <mutex>
#include <string>

#include "qlhid.h"
#include "result.h"

namespace qlhidctl {

std::mutex &walk_lock();

// How long --wait waits for a module to leave and come back, in all, unless
// --wait-ms says otherwise.
constexpr uint32_t kDefaultReturnMs = 60000;

// Waits for the module with `serial`, last seen at `bus`/`device`, to leave
// the bus and come back, for at most `limit_ms` in all; then opens it into
// *session and reads its information text. A module seen at another place
// has left and come back. Gives a result for `command` whose fields say
// whether it came back ("came_back"), its new "index" and "info".
Result await_return(const std::string &command, const std::string &serial, const std::string &bus,
                    const std::string &device, uint32_t limit_ms, QLHID_Session **session);

}  // namespace qlhidctl

#endif

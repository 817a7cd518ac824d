// SPDX-License-Identifier: MIT
// File transfer and firmware upgrade with their progress display.
#ifndef QLHIDCTL_TRANSFER_H
#define QLHIDCTL_TRANSFER_H

#include <cstdint>
#include <functional>
#include <string>

#include "console.h"
#include "qlhid.h"
#include "result.h"

namespace qlhidctl {

// Sends `path` to the module opened from index `device`: an upgrade (mode 0)
// or a file transfer (mode 1). Progress goes to the console while it runs.
Result request_transfer(const Console &console, QLHID_Session *session, int device, bool upgrade,
                        const std::string &path);

// The same without the progress display, for one of many modules at once:
// `progress` gets each percentage and the phase ("sending", "installing").
Result request_transfer_quietly(QLHID_Session *session, bool upgrade, const std::string &path,
                                const std::function<void(int32_t, const char *)> &progress);

}  // namespace qlhidctl

#endif

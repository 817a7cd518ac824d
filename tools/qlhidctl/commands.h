// SPDX-License-Identifier: MIT
// The commands of qlhidctl. Each gives the process's exit code.
#ifndef QLHIDCTL_COMMANDS_H
#define QLHIDCTL_COMMANDS_H

#include <functional>
#include <optional>
#include <string>

#include "console.h"
#include "device_choice.h"
#include "qlhid.h"
#include "result.h"

namespace qlhidctl {

struct Invocation {
    Console console;
    DeviceChoice choice;
};

int run_list(const Invocation &invocation);

// Opens the chosen module, runs one request and reports its result.
int run_request(const Invocation &invocation, const std::string &command,
                const std::function<Result(QLHID_Session *)> &request);

// A snapshot, its answer bytes written to `output` when one is given.
int run_snapshot(const Invocation &invocation, uint32_t type,
                 const std::optional<std::string> &output);

// One match poll, or with `watch` a poll every `interval_ms` until
// interrupted, the first failure, or `count` polls (0: no limit).
int run_poll(const Invocation &invocation, bool watch, int interval_ms, int count);

// A file transfer (`upgrade` false) or a firmware upgrade of `path`.
// With `wait`: after the transfer (and the reboot request, with `reboot`),
// waits up to `wait_ms` for the module to leave the bus and come back, opens
// it and reads its information text; the exit code is 0 only when it did.
struct ReturnChoice {
    bool wait = false;
    bool reboot = false;
    uint32_t wait_ms = 0;
};
int run_transfer(const Invocation &invocation, bool upgrade, const std::string &path,
                 const ReturnChoice &after = {});

// A whole session against the module. Without `changes`, only the requests
// that read; with it every request once, the configuration it writes
// restored afterwards.
int run_demo(const Invocation &invocation, bool changes);

}  // namespace qlhidctl

#endif

// SPDX-License-Identifier: MIT
// A command for many modules at once (--all, or --serials A,B,...): one
// session each on a thread of its own, a progress line per module on a
// terminal, one result per module (one JSON object each with --json), and an
// exit code that is 0 only when every module succeeded.
#ifndef QLHIDCTL_FLEET_H
#define QLHIDCTL_FLEET_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "device_choice.h"
#include "qlhid.h"
#include "result.h"

namespace qlhidctl {

// Which modules, and what follows an upgrade or a reboot.
struct FleetChoice {
    bool all = false;
    std::vector<std::string> serials;  // empty with `all`: every module
    // After the request: wait for the module to leave the bus and come back
    // (the same serial number), open it and read its information text.
    bool wait = false;
    // After an upgrade: send a reboot request (for modules that do not reboot
    // by themselves).
    bool reboot = false;
    uint32_t wait_ms = 0;
};

// True when the choice names modules by --all or --serials.
inline bool many_modules(const FleetChoice &choice) {
    return choice.all || !choice.serials.empty();
}

// Reports progress of one module: a percentage and what it is doing.
using ModuleProgress = std::function<void(int32_t percent, const char *phase)>;
// The request for one module, on its session.
using ModuleRequest = std::function<Result(QLHID_Session *, const ModuleProgress &)>;

// Runs `request` on every module the choice names (without --all or
// --serials, the one module -d or --serial picks), each on its own thread;
// with choice.wait, then waits for each to come back. Gives the exit code.
int run_fleet(const Invocation &invocation, const std::string &command, const FleetChoice &choice,
              const ModuleRequest &request);

// Reads "A,B,C" into serial numbers; false with *error when one is empty.
bool parse_serials(const std::string &text, std::vector<std::string> *serials, std::string *error);

}  // namespace qlhidctl

#endif

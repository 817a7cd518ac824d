// SPDX-License-Identifier: MIT
// The modules a qlhid-sim command line describes: the module replayed from a
// capture (--replay) first, the scripts' modules in order, then plain ones up
// to --modules, every description with the command line's overrides.
#ifndef QLHID_SIM_PORT_COMPOSITION_H
#define QLHID_SIM_PORT_COMPOSITION_H

#include <string>
#include <vector>

#include "program/options.h"
#include "capture/replay.h"
#include "capture/replay_source.h"
#include "script/script.h"

namespace qlhid::sim::port {

// False with *error set when a script cannot be read or the counts do not fit.
bool compose_modules(const Options &options, std::vector<ModuleScript> *modules,
                     std::string *error);

// --replay: the capture's exchange (without its timing with --replay-fast).
// False with *error set when the capture cannot be read or holds no module.
bool load_replay(const Options &options, CapturedExchange *exchange, std::string *error);

// --write-script: the capture's exchange as a script, to that file.
bool write_replay_script(const Options &options, std::string *error);

// What every host does before it serves modules: writes the replay script
// when asked (and is done when no command follows), then composes the
// modules. Gives kServeModules, or the exit status: 0 when done, kSetupFailed
// after printing the failure.
constexpr int kServeModules = -1;
int prepare_modules(const Options &options, std::vector<ModuleScript> *modules);

// qlhid-sim's main on every host: reads the command line (read_command_line),
// prepares the modules (prepare_modules) and hands them to the host's `serve`,
// whose result is the exit status.
using ServeFn = int (*)(const Options &options, const std::vector<ModuleScript> &modules);
int host_main(int argc, char **argv, const HostWords &host, ServeFn serve);

}  // namespace qlhid::sim::port

#endif

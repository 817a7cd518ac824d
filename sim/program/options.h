// SPDX-License-Identifier: MIT
// The command line of qlhid-sim, the same on every host; each host gives the
// words of its usage text that speak of how it serves the modules.
#ifndef QLHID_SIM_PORT_OPTIONS_H
#define QLHID_SIM_PORT_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/module.h"

namespace qlhid::sim::port {

constexpr int kMaxModules = 100;  // device numbers 2 to 101 on one bus

struct Options {
    std::optional<int> modules;  // how many in all; else as many as the scripts make, or 1
    // Given on the command line; each overrides the field in every module.
    std::optional<uint16_t> in_size;
    std::optional<uint16_t> out_size;
    std::optional<uint16_t> vendor;
    std::optional<uint16_t> product;
    std::vector<std::string> scripts;  // in order; each makes the modules it describes
    std::string state_dir;             // empty: leave nothing behind
    // Linux hosts: the kernel's HID driver holds every module's interface at
    // the start (false: none does), and detaching it fails with this errno
    // (0: it succeeds).
    bool kernel_driver = true;
    int detach_errno = 0;
    // A boot keyboard served after the modules (keyboard_description()).
    bool keyboard = false;
    // A module's life (hosts that follow it): it leaves the bus after
    // acknowledging a reboot request, after its "upgrade complete" as well,
    // and comes back as a new device this many milliseconds later.
    bool reboots = false;
    bool upgrade_reboots = false;
    uint32_t reboot_ms = 2000;
    std::string pcap;    // empty: no capture
    std::string replay;  // a capture to serve the first module from
    bool replay_fast = false;
    bool replay_strict = false;
    std::string write_script;          // with replay: the exchange as a script, to this file
    std::vector<std::string> command;  // the program to run and its arguments
    std::vector<std::string> words;    // the options as given, up to but without "--"
    bool help = false;
    bool version = false;
};

// The device --keyboard adds: a development board's boot keyboard, of the
// vendor whose every HID interface discovery lists, that is no module.
ModuleDescription keyboard_description();

// `description` with the fields the command line gave replaced.
ModuleDescription with_overrides(const Options &options, ModuleDescription description);

// What a host says of itself in the usage text: how COMMAND reaches the
// modules and how it ends (after "Runs COMMAND against virtual recognition
// modules"), and where module i appears. Each ends with a line end.
struct HostWords {
    const char *serving;
    const char *placement;
};

// The usage text, for --help and after a mistake.
std::string usage(const HostWords &host);

// The line --version prints: qlhid-sim's version.
std::string version_line();

// The line --version prints: qlhid-sim's version.
std::string version_line();

// Parses argv. False with *error set when the line is not understood.
bool parse_options(int argc, char **argv, Options *options, std::string *error);

// What qlhid-sim does with its command line on every host: after a mistake
// it prints it in one line, with a pointer to --help, on standard error and
// gives kUsageError; for --help or
// --version it prints the usage or the version line and gives 0. Otherwise
// it gives kRunCommand, with the options in *options.
constexpr int kRunCommand = -1;

// A mistake on the command line (EX_USAGE, as qlhidctl gives it).
constexpr int kUsageError = 64;
// The script language, for the usage text (sim/script/script.h has it in full).
extern const char *const kScriptHelp;
// qlhid-sim's own failure, as env(1) and umockdev-run give it.
constexpr int kSetupFailed = 125;
// Prints "qlhid-sim: `message`" on standard error and gives kSetupFailed.
int setup_failed(const std::string &message);
int read_command_line(int argc, char **argv, const HostWords &host, Options *options);

}  // namespace qlhid::sim::port

#endif

// SPDX-License-Identifier: MIT
// Runs the program under test as a child of qlhid-sim, with umockdev's preload
// library, and waits for it.
#ifndef QLHID_SIM_UMOCKDEV_CHILD_PROCESS_H
#define QLHID_SIM_UMOCKDEV_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace qlhid::sim::umockdev {

// The path of qlhid-sim's own preload library (fd_table_lock.c): beside this
// program in the build tree, or in LIBDIR/qlhid-sim when installed. Empty, with
// *error set, when it is in neither place.
std::string preload_helper(std::string *error);

// The environment for the child: this process's, with `helper` and then
// umockdev's preload library added after whatever LD_PRELOAD already holds (a
// sanitizer runtime must stay first; `helper` must come before umockdev's
// library, whose calls it wraps), and, since the preload library then precedes a sanitized
// program's own runtime, ASAN_OPTIONS told not to insist on being first
// unless it already says otherwise. USB_DEVFS_PATH names the emulated
// /dev/bus/usb, so that a setting meant for another bench cannot hide it.
std::vector<std::string> child_environment(char **environment, const std::string &helper);

// Starts `command` (looked up on PATH) with `environment`, forwards SIGINT,
// SIGTERM and SIGHUP to it, and waits for it to end. Gives its exit status, or
// 128 + the signal that killed it; -1 with *error set when it cannot start.
int run_child(const std::vector<std::string> &command, const std::vector<std::string> &environment,
              std::string *error);

// Sends `signal_number` to the command run_child runs (a module's scripted
// signal); nothing when none runs. Any thread.
void signal_child(int signal_number);

}  // namespace qlhid::sim::umockdev

#endif

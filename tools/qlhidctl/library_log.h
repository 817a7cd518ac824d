// SPDX-License-Identifier: MIT
// Where the library's own lines go while the tool runs: standard output
// carries only results, so the lines go to standard error, or with --json into
// the results as "log".
#ifndef QLHIDCTL_LIBRARY_LOG_H
#define QLHIDCTL_LIBRARY_LOG_H

#include <nlohmann/json.hpp>

#include "console.h"

namespace qlhidctl {

// Takes the library's lines from now on (QLHID_SetLogHandler). As text, its
// standard-output lines go to the console's error stream, and its
// debugger-channel lines too when `debug_lines`; with JSON both are kept for
// the next result.
void route_library_log(const Console &console, bool debug_lines);

// While one lives, the library's lines made on its thread are kept for that
// thread's results alone: with --all, each module's result holds the lines of
// its own calls. One per thread, on the stack.
class ModuleLog {
  public:
    ModuleLog();
    ~ModuleLog();
    ModuleLog(const ModuleLog &) = delete;
    ModuleLog &operator=(const ModuleLog &) = delete;

  private:
    nlohmann::json lines_ = nlohmann::json::array();
    nlohmann::json *previous_;
};

// The lines kept since the last call, oldest first: {"channel": "output" or
// "debugger", "line": ...} each. Those of threads without a ModuleLog (the
// walk of the bus before any module is asked) go to the first result, then
// those of the calling thread's ModuleLog.
nlohmann::json take_library_log();

}  // namespace qlhidctl

#endif

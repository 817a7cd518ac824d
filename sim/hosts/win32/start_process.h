// SPDX-License-Identifier: MIT
// Starts a program with CreateProcessA, and again, at most twice, when the
// start is refused for a reason other than the program itself (Wine on a
// loaded machine has been seen to refuse a start once): the rule that
// cmake/wine-run applies to the programs it runs. Shared by qlhid-sim.exe,
// which starts the program under test, and the tool's tests.
#ifndef QLHID_SIM_WIN32_START_PROCESS_H
#define QLHID_SIM_WIN32_START_PROCESS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace qlhid::sim::win32 {

constexpr int kStartAttempts = 3;

// Errors that say the program cannot be started at all: not tried again.
inline bool program_cannot_start(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_NAME:
            return true;
        default:
            return false;
    }
}

// CreateProcessA with handles inherited; `who` names the caller in the line
// that says it starts again. On failure GetLastError() is the last start's.
inline bool start_process(std::string &command_line, STARTUPINFOA &startup,
                          PROCESS_INFORMATION &process, const char *who) {
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &process)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (attempt == kStartAttempts || program_cannot_start(error)) {
            SetLastError(error);
            return false;
        }
        std::fprintf(stderr, "%s: CreateProcessA: error %lu, starting it again (%d of %d)\n", who,
                     error, attempt + 1, kStartAttempts);
        Sleep(50 * attempt);
    }
}

}  // namespace qlhid::sim::win32

#endif

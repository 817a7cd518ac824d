// SPDX-License-Identifier: MIT
// A Windows command line for CreateProcessA: each argument quoted so that the
// C runtime's parser of the started program reads it back unchanged. Shared by
// qlhid-sim.exe, which starts the program under test, and the tool's tests.
#ifndef QLHID_SIM_WIN32_COMMAND_LINE_H
#define QLHID_SIM_WIN32_COMMAND_LINE_H

#include <cstddef>
#include <string>
#include <vector>

namespace qlhid::sim::win32 {

// One argument as the C runtime's command-line parser reads it back.
inline std::string quoted_argument(const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string text = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

// The arguments, quoted, joined by spaces.
inline std::string command_line(const std::vector<std::string> &arguments) {
    std::string line;
    for (const std::string &argument : arguments) {
        line += (line.empty() ? "" : " ") + quoted_argument(argument);
    }
    return line;
}

}  // namespace qlhid::sim::win32

#endif

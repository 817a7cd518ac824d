// SPDX-License-Identifier: MIT
// How the Windows qlhid-sim hands its options to the virtual libusb0.dll in
// the program it starts: through the environment.
#ifndef QLHID_SIM_WIN32_LAUNCH_OPTIONS_H
#define QLHID_SIM_WIN32_LAUNCH_OPTIONS_H

#include <string>

#include "program/options.h"

namespace qlhid::sim::win32 {

// The name of the environment variable through which the launcher hands its
// options (one a line, up to but without "--") to the virtual libusb0.dll.
constexpr const char *kOptionsVariable = "QLHID_VUSB_SIM_OPTIONS";

// The options as the environment variable carries them, and back. Reading
// gives false with *error set when the text is not a valid option list.
std::string options_text(const port::Options &options);
bool options_from_text(const std::string &text, port::Options *options, std::string *error);

}  // namespace qlhid::sim::win32

#endif

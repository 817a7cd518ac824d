// SPDX-License-Identifier: MIT
// The virtual libusb0.dll inside a program that the Windows qlhid-sim started:
// the launcher's options arrive in the environment (launch_options.h).
#ifndef QLHID_SIM_WIN32_SIM_ENVIRONMENT_H
#define QLHID_SIM_WIN32_SIM_ENVIRONMENT_H

namespace qlhid::sim::win32 {

// On the first call, when the options are there: serves their modules and,
// when a state folder is named, writes what each module saw into it as the
// DLL is unloaded (the program ends). Later calls do nothing.
void configure_from_environment();

}  // namespace qlhid::sim::win32

#endif

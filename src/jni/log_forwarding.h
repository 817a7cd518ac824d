// SPDX-License-Identifier: MIT
// The library's lines, handed to Java: installed when the virtual machine loads
// the library, a log handler that passes each line to QLHIDManager.logLine,
// which gives it to System.Logger "qlhid". Nothing then reaches the program's
// standard output, and the USB library's own lines are turned off (level 0).
#ifndef QLHID_JNI_LOG_FORWARDING_H
#define QLHID_JNI_LOG_FORWARDING_H

#include <jni.h>

namespace qlhid::jni {

// From JNI_OnLoad: false (and nothing installed) without a virtual machine, or
// when the class or its method cannot be found.
bool install_log_forwarding(JavaVM *vm);

}  // namespace qlhid::jni

#endif

// SPDX-License-Identifier: MIT
// A com.velmora.qlhidservice.QLHIDDeviceInfo made from the library's record.
#ifndef QLHID_JNI_DEVICE_INFO_OBJECT_H
#define QLHID_JNI_DEVICE_INFO_OBJECT_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "qlhid.h"

namespace qlhid::jni {

// The bytes of a zero-terminated text in a field of `size` bytes (read no
// further than the field), as a new array; null with an exception pending
// when the VM has no memory.
jbyteArray text_bytes(JNIEnv *env, const char *text, size_t size);

// The object; null with an exception pending when it could not be made.
jobject device_info_object(JNIEnv *env, int32_t index, const QLHID_DeviceInfo &info,
                           const QLHID_DeviceStrings &strings);

}  // namespace qlhid::jni

#endif

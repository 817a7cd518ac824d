// SPDX-License-Identifier: MIT
// The `list` result: every discovered module with what discovery saw of it.
#ifndef QLHIDCTL_MODULE_LIST_H
#define QLHIDCTL_MODULE_LIST_H

#include <cstdint>
#include <string>

#include "device_choice.h"
#include "qlhid.h"
#include "result.h"

namespace qlhidctl {

// "2c7a:0504"
std::string usb_id(const QLHID_DeviceInfo &info);

// What the library tells of one module: discovery's record and the module's strings.
struct ModuleRecord {
    QLHID_DeviceInfo info;
    QLHID_DeviceStrings strings;
};

// Reads both records of module `index`; the status of the first that failed.
int32_t read_module(int32_t index, ModuleRecord *record);

// What choosing a module looks at.
ModuleIdentity identity_of(int index, const ModuleRecord &record);

// The modules 0 to count - 1: a table as the summary, and "count" and
// "modules" in the JSON fields.
Result list_modules(int32_t count);

}  // namespace qlhidctl

#endif

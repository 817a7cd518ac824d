// SPDX-License-Identifier: MIT
// Whether a HID interface that discovery listed is shaped like a module's:
// an interrupt IN and an interrupt OUT endpoint, and no boot keyboard or mouse.
// Discovery lists every HID interface of the accepted vendors (development
// boards among them, whose other functions may be a keyboard); Open touches
// only the module-shaped ones, so a foreign device keeps its kernel driver.
#ifndef QLHID_USB_MODULE_SHAPE_H
#define QLHID_USB_MODULE_SHAPE_H

#include <cstdint>

#include "usb/discovery.h"

namespace qlhid {

constexpr uint8_t kTransferTypeMask = 0x03;  // bits 0-1 of an endpoint's bmAttributes
constexpr uint8_t kInterruptTransfer = 0x03;
constexpr uint8_t kBootInterfaceSubclass = 1;  // HID: a boot keyboard or mouse

// True when the entry at `index` is shaped like a module; otherwise false with
// the failure detail saying what it is instead.
bool module_shaped(const DeviceSlot &slot, int32_t index);

}  // namespace qlhid

#endif

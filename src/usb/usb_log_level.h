// SPDX-License-Identifier: MIT
// The log level the library hands to the USB library (QLHID_SetUsbLogLevel).
#ifndef QLHID_USB_USB_LOG_LEVEL_H
#define QLHID_USB_USB_LOG_LEVEL_H

#include <cstdint>

namespace qlhid {

// The library's own level, for programs that do not ask for another.
constexpr int32_t kDefaultUsbLogLevel = 3;
constexpr int32_t kHighestUsbLogLevel = 4;

// The level set last (kDefaultUsbLogLevel until then): libusb-0.1 gets it
// through usb_set_debug at every walk of the bus, libusb-1.0 as its log level.
int32_t usb_log_level();

}  // namespace qlhid

#endif

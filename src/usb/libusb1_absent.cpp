// SPDX-License-Identifier: MIT
// Hosts without libusb-1.0 (Windows, where libusb-win32 gives libusb-0.1 only).
#include "usb/usb_backend.h"

namespace qlhid {

bool bind_libusb10(UsbExtras *) {
    return false;
}

void forget_libusb10() {}

}  // namespace qlhid

// SPDX-License-Identifier: MIT
// The USB library's public records (bus, device, descriptors). Include only
// where the records are read: discovery and device information.
#ifndef QLHID_USB_USB_RECORDS_H
#define QLHID_USB_USB_RECORDS_H

#if defined(_WIN32)
#include "usb/usb_records_win32.h"
#else
#include "usb/usb_records_linux.h"
#endif

#endif

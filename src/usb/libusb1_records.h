// SPDX-License-Identifier: MIT
// libusb-0.1's bus and device records, built from what libusb-1.0 lists, so
// that discovery and device information read the same records on both
// backends: busses "001", "002" and devices "001", ... named by number as
// Linux's libusb-0.1 names their folders and files, in the order libusb-0.1
// finds them (the order the device folder lists them).
#ifndef QLHID_USB_LIBUSB1_RECORDS_H
#define QLHID_USB_LIBUSB1_RECORDS_H

#include <libusb-1.0/libusb.h>

#include "usb/usb_records.h"

namespace qlhid {

// Lists the devices again and builds new records; the earlier records are
// freed, as libusb-0.1's usb_find_devices frees those of devices that went.
// The number of devices listed (0 when listing fails).
int rebuild_records(libusb_context *context);

// The first bus of the last listing, or null.
usb_bus *current_busses();

// The libusb-1.0 device a record of the last listing stands for; null for any
// other pointer.
libusb_device *record_device(const struct usb_device *record);

// Drops the records without telling libusb-1.0 (the bench's reset, after
// which the devices they name no longer exist).
void forget_records();

}  // namespace qlhid

#endif

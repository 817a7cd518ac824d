// SPDX-License-Identifier: MIT
// A module's string descriptors (manufacturer, product, serial number), read
// through a handle of the USB library's own that claims nothing, so it works
// beside an open session of the module.
#ifndef QLHID_USB_DEVICE_STRINGS_H
#define QLHID_USB_DEVICE_STRINGS_H

#include <cstddef>
#include <cstring>

struct usb_device;

namespace qlhid {

// Copies a name, cut to fit and always terminated. `source_size` bounds the
// read, so a record without a terminator stays harmless.
template <size_t N>
void copy_name(char (&target)[N], const char *source, size_t source_size) {
    size_t length = 0;
    if (source != nullptr) {
        length = strnlen(source, source_size);
        if (length > N - 1) {
            length = N - 1;
        }
        std::memcpy(target, source, length);
    }
    target[length] = '\0';
}

constexpr size_t kDeviceStringSize = 128;

// The three strings of a device; each empty when the module gives none or it
// cannot be read.
struct DeviceStrings {
    char manufacturer[kDeviceStringSize];
    char product[kDeviceStringSize];
    char serial_number[kDeviceStringSize];
};

void read_device_strings(struct usb_device *device, DeviceStrings &strings);

// The serial number alone; empty when there is none or it cannot be read.
// False when the device has one that could not be read (it may be read later:
// a device just plugged in may not answer yet).
bool read_serial_number(struct usb_device *device, char (&serial)[kDeviceStringSize]);

}  // namespace qlhid

#endif

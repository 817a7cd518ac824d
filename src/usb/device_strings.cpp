// SPDX-License-Identifier: MIT
#include "usb/device_strings.h"

#include "usb/usb_api.h"
#include "usb/usb_records.h"

namespace qlhid {

namespace {

// Reads string descriptor `string_index` into `target`; empty when the module
// has none or it cannot be read. Whatever the USB library does with the
// buffer, the text ends inside it.
// False when the module has the string but it could not be read.
bool read_string(usb_dev_handle *handle, uint8_t string_index, char (&target)[kDeviceStringSize]) {
    target[0] = '\0';
    auto get_string = usb_entry<kUsbGetStringSimple>();
    if (string_index == 0) {
        return true;
    }
    if (handle == nullptr || get_string == nullptr) {
        return false;
    }
    char text[kDeviceStringSize + 1] = {0};
    if (get_string(handle, string_index, text, kDeviceStringSize) <= 0) {
        return false;
    }
    copy_name(target, text, kDeviceStringSize);
    return true;
}

// Opens a handle for reading strings; null when there is nothing to read or
// the device cannot be opened.
usb_dev_handle *open_for_strings(struct usb_device *device, bool any_string) {
    auto open = usb_entry<kUsbOpen>();
    if (device == nullptr || open == nullptr || usb_entry<kUsbClose>() == nullptr ||
        usb_entry<kUsbGetStringSimple>() == nullptr || !any_string) {
        return nullptr;
    }
    return open(device);
}

}  // namespace

void read_device_strings(struct usb_device *device, DeviceStrings &strings) {
    strings.manufacturer[0] = strings.product[0] = strings.serial_number[0] = '\0';
    if (device == nullptr) {
        return;
    }
    const usb_device_descriptor &descriptor = device->descriptor;
    usb_dev_handle *handle =
        open_for_strings(device, descriptor.iManufacturer != 0 || descriptor.iProduct != 0 ||
                                     descriptor.iSerialNumber != 0);
    if (handle == nullptr) {
        return;
    }
    read_string(handle, descriptor.iManufacturer, strings.manufacturer);
    read_string(handle, descriptor.iProduct, strings.product);
    read_string(handle, descriptor.iSerialNumber, strings.serial_number);
    usb_entry<kUsbClose>()(handle);
}

bool read_serial_number(struct usb_device *device, char (&serial)[kDeviceStringSize]) {
    serial[0] = '\0';
    if (device == nullptr) {
        return false;
    }
    const uint8_t index = device->descriptor.iSerialNumber;
    if (index == 0) {
        return true;
    }
    usb_dev_handle *handle = open_for_strings(device, true);
    if (handle == nullptr) {
        return false;
    }
    const bool read = read_string(handle, index, serial);
    usb_entry<kUsbClose>()(handle);
    return read;
}

}  // namespace qlhid

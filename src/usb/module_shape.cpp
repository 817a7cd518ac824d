// SPDX-License-Identifier: MIT
#include "usb/module_shape.h"

#include "common/last_error.h"

namespace qlhid {

namespace {

const char *transfer_name(uint8_t type) {
    static const char *const kNames[] = {"control", "isochronous", "bulk", "interrupt"};
    return kNames[type & kTransferTypeMask];
}

const char *boot_device_name(uint8_t protocol) {
    return protocol == 1 ? "keyboard" : protocol == 2 ? "mouse" : "device";
}

// False, with the detail, when the direction's stored endpoint is missing or
// not an interrupt endpoint.
bool interrupt_endpoint(const char *direction, uint8_t address, uint8_t type, int32_t index,
                        uint8_t interface_number) {
    if (address == 0) {
        set_detail("interface %u at index %d has no %s endpoint: not a module's, left untouched",
                   interface_number, static_cast<int>(index), direction);
        return false;
    }
    if (type != kInterruptTransfer) {
        set_detail(
            "interface %u at index %d: its %s endpoint 0x%02x is a %s endpoint, not an interrupt "
            "one: not a module's, left untouched",
            interface_number, static_cast<int>(index), direction, address, transfer_name(type));
        return false;
    }
    return true;
}

}  // namespace

bool module_shaped(const DeviceSlot &slot, int32_t index) {
    if (slot.interface_subclass == kBootInterfaceSubclass) {
        set_detail(
            "interface %u at index %d is a boot %s (HID subclass 1, protocol %u), not a module: "
            "left untouched",
            slot.interface_number, static_cast<int>(index),
            boot_device_name(slot.interface_protocol), slot.interface_protocol);
        return false;
    }
    return interrupt_endpoint("IN", slot.in_endpoint, slot.in_transfer_type, index,
                              slot.interface_number) &&
           interrupt_endpoint("OUT", slot.out_endpoint, slot.out_transfer_type, index,
                              slot.interface_number);
}

}  // namespace qlhid

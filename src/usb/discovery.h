// SPDX-License-Identifier: MIT
// The process-wide device table filled by discovery.
#ifndef QLHID_USB_DISCOVERY_H
#define QLHID_USB_DISCOVERY_H

#include <cstdint>

#include "usb/frame_sizes.h"

struct usb_device;
struct usb_dev_handle;

namespace qlhid {

struct DeviceSlot {
    uint8_t in_endpoint;
    uint8_t out_endpoint;
    uint16_t in_packet_size;
    uint16_t out_packet_size;
    uint8_t slot_index;
    uint8_t interface_number;
    uint8_t configuration_value;
    // What tells a module's interface from another device's (usb/module_shape.h):
    // the found setting's bInterfaceSubClass and bInterfaceProtocol, and whether
    // the stored endpoints are interrupt endpoints.
    uint8_t interface_subclass;
    uint8_t interface_protocol;
    uint8_t in_transfer_type;   // bits 0-1 of the stored IN endpoint's bmAttributes
    uint8_t out_transfer_type;  // of the stored OUT endpoint's
    struct usb_device *device;
    usb_dev_handle *handle;
};

constexpr int kMaxDevices = 16;

// What names an entry across walks of the bus: the USB library's bus and
// device names with the interface number, copied when the entry was made, so
// they outlive the USB library's record. The serial number is read once, by a
// walk that asks for it, and carried over while the entry stays.
struct SlotIdentity {
    char bus_name[64];
    char device_name[64];
    uint16_t vendor_id;
    uint16_t product_id;
    uint8_t interface_number;
    bool serial_read;
    char serial_number[128];
};

// Written by discovery only, under TableWrite (usb/table_lock.h); read under
// TableRead by opening, device information and the count.
extern DeviceSlot device_table[kMaxDevices];
extern SlotIdentity slot_identity[kMaxDevices];
extern uint8_t table_count;
extern int32_t reported_count;

// How a walk binds the USB library: again each time (QLHID_Init), or only
// while it is not bound yet (a walk beside open sessions, which read the
// entry points meanwhile).
enum class Binding { kAlways, kOnce };

// Binds the USB library, walks its busses and rebuilds the table; gives the
// entry count. Entries that were there before keep their identity (and serial
// number); with `read_serials`, the serial number of every other entry is read.
// The caller holds TableWrite.
int discover_devices(Binding binding, bool read_serials);

// True when two identities name the same interface of the same device.
bool same_entry(const SlotIdentity &a, const SlotIdentity &b);

}  // namespace qlhid

#endif

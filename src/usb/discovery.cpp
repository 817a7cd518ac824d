// SPDX-License-Identifier: MIT
#include "usb/discovery.h"

#include <cstring>

#include "common/last_error.h"
#include "qlhid.h"
#include "usb/device_strings.h"
#include "usb/hotplug.h"
#include "usb/module_shape.h"
#include "usb/table_lock.h"
#include "usb/usb_api.h"
#include "usb/usb_log_level.h"
#include "usb/usb_records.h"

namespace qlhid {

DeviceSlot device_table[kMaxDevices] = {};
SlotIdentity slot_identity[kMaxDevices] = {};
uint8_t table_count = 0;
int32_t reported_count = 0;

namespace {

constexpr uint8_t kHidClass = 3;

bool accepted(const usb_device_descriptor &descriptor) {
    if (descriptor.idVendor == 0x2C7A) {
        return descriptor.idProduct == 0x0504 || descriptor.idProduct == 0x0505 ||
               descriptor.idProduct == 0x0103;
    }
    return descriptor.idVendor == 0x1D6B;
}

const usb_interface_descriptor *find_hid_setting(const usb_interface &interface) {
    if (interface.altsetting == nullptr) {
        return nullptr;
    }
    for (int a = 0; a < interface.num_altsetting; ++a) {
        if (interface.altsetting[a].bInterfaceClass == kHidClass) {
            return &interface.altsetting[a];
        }
    }
    return nullptr;
}

void fill_slot(DeviceSlot &slot, struct usb_device *device, const usb_config_descriptor &config,
               const usb_interface_descriptor &setting) {
    slot = DeviceSlot{};
    slot.device = device;
    slot.configuration_value = config.bConfigurationValue;
    slot.interface_number = setting.bInterfaceNumber;
    slot.interface_subclass = setting.bInterfaceSubClass;
    slot.interface_protocol = setting.bInterfaceProtocol;
    if (setting.endpoint == nullptr) {
        return;
    }
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const usb_endpoint_descriptor &endpoint = setting.endpoint[e];
        if (endpoint.bEndpointAddress == 0) {
            continue;
        }
        const uint16_t size = session_packet_size(endpoint.wMaxPacketSize);
        const uint8_t type = endpoint.bmAttributes & kTransferTypeMask;
        if ((endpoint.bEndpointAddress & 0x80) != 0) {
            slot.in_endpoint = endpoint.bEndpointAddress;
            slot.in_packet_size = size;
            slot.in_transfer_type = type;
        } else {
            slot.out_endpoint = endpoint.bEndpointAddress;
            slot.out_packet_size = size;
            slot.out_transfer_type = type;
        }
    }
}

void name_slot(SlotIdentity &identity, const struct usb_device &device, uint8_t interface_number) {
    identity = SlotIdentity{};
    if (device.bus != nullptr) {
        copy_name(identity.bus_name, device.bus->dirname, sizeof device.bus->dirname);
    }
    copy_name(identity.device_name, device.filename, sizeof device.filename);
    identity.vendor_id = device.descriptor.idVendor;
    identity.product_id = device.descriptor.idProduct;
    identity.interface_number = interface_number;
}

// Adds an entry for every HID interface of the device; false once the table is full.
bool add_device(struct usb_device *device) {
    if (device->config == nullptr) {
        return true;
    }
    for (int c = 0; c < device->descriptor.bNumConfigurations; ++c) {
        const usb_config_descriptor &config = device->config[c];
        if (config.interface == nullptr) {
            continue;
        }
        for (int i = 0; i < config.bNumInterfaces; ++i) {
            const usb_interface_descriptor *setting = find_hid_setting(config.interface[i]);
            if (setting == nullptr) {
                continue;
            }
            if (table_count >= kMaxDevices) {
                return false;
            }
            fill_slot(device_table[table_count], device, config, *setting);
            name_slot(slot_identity[table_count], *device, setting->bInterfaceNumber);
            ++table_count;
        }
    }
    return true;
}

int walk_busses() {
    table_count = 0;
    auto get_busses = usb_entry<kUsbGetBusses>();
    if (get_busses == nullptr) {
        return 0;
    }
    for (usb_bus *bus = get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device *device = bus->devices; device != nullptr; device = device->next) {
            if (table_count >= kMaxDevices) {
                return table_count;
            }
            if (accepted(device->descriptor) && !add_device(device)) {
                return table_count;
            }
        }
    }
    return table_count;
}

}  // namespace

bool same_entry(const SlotIdentity &a, const SlotIdentity &b) {
    return a.interface_number == b.interface_number && a.vendor_id == b.vendor_id &&
           a.product_id == b.product_id && std::strcmp(a.bus_name, b.bus_name) == 0 &&
           std::strcmp(a.device_name, b.device_name) == 0;
}

int discover_devices(Binding binding, bool read_serials) {
    // Bound: the entry point discovery needs first is there.
    if (binding == Binding::kAlways || usb_entry<kUsbGetBusses>() == nullptr) {
        bind_usb_library();
    }
    // The USB library frees the records of devices that left while it looks
    // again: only the identities, copies of their names, are kept across it.
    SlotIdentity before[kMaxDevices];
    const int before_count = table_count;
    std::memcpy(before, slot_identity, sizeof before);

    if (auto find_busses = usb_entry<kUsbFindBusses>()) {
        find_busses();
    }
    if (auto find_devices = usb_entry<kUsbFindDevices>()) {
        find_devices();
    }
    if (auto set_debug = usb_entry<kUsbSetDebug>()) {
        set_debug(static_cast<int>(usb_log_level()));
    }
    const int count = walk_busses();

    bool seen_before[kMaxDevices] = {};
    for (int i = 0; i < count; ++i) {
        SlotIdentity &now = slot_identity[i];
        for (int b = 0; b < before_count; ++b) {
            if (!seen_before[b] && same_entry(before[b], now)) {
                seen_before[b] = true;
                now.serial_read = before[b].serial_read;
                std::memcpy(now.serial_number, before[b].serial_number, sizeof now.serial_number);
                break;
            }
        }
        if (read_serials && !now.serial_read) {
            // One that could not be read is tried again at the next walk.
            now.serial_read = read_serial_number(device_table[i].device, now.serial_number);
        }
    }
    note_changes(before, before_count, seen_before, slot_identity, count);
    return count;
}

}  // namespace qlhid

using namespace qlhid;

extern "C" {

QLHID_API int32_t QLHID_Init(void) {
    const TableWrite table;
    reported_count = discover_devices(Binding::kAlways, false);
    return QLHID_SUCCESS;
}

QLHID_API int32_t QLHID_GetCount(int32_t *count) {
    if (count == nullptr) {
        set_detail("the count out-pointer is null");
        return QLHID_ERROR_INVALID_PARAM;
    }
    const TableRead table;
    *count = reported_count;
    return QLHID_SUCCESS;
}

QLHID_API int32_t QLHID_Terminate(void) {
    const TableWrite table;
    reported_count = 0;
    return QLHID_SUCCESS;
}

}  // extern "C"

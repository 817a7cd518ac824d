// SPDX-License-Identifier: MIT
#include "device/record_store.h"

#include <cstdio>

namespace qlhid::sim::port {

// Builds libusb-0.1 records from layouts, top down: add_device() fills the device,
// build_configuration() its configurations and interfaces, build_setting() the settings and
// endpoints. new_array() supplies the arrays, keeping ownership in the store and handing out raw
// pointers, so callers must neither free the records nor use them after the store is gone. A
// non-zero null count writes that count beside a null array and skips what lies below.
// link_devices() then chains finished device records onto a bus and owns nothing.
template <typename T>
T *RecordStore::new_array(std::vector<std::unique_ptr<T[]>> &owner, size_t count) {
    // An empty list becomes a null pointer, not an array of no elements.
    if (count == 0) {
        return nullptr;
    }
    owner.push_back(std::make_unique<T[]>(count));  // value-initialised: all zero
    // Growing the vector moves the unique_ptrs but not the arrays they own, so pointers handed out
    // earlier stay valid.
    return owner.back().get();
}

void RecordStore::build_setting(const SettingLayout &wanted, usb_interface_descriptor &record) {
    record.bLength = kInterfaceDescriptorSize;
    record.bDescriptorType = kInterfaceDescriptorType;
    record.bInterfaceNumber = wanted.interface_number;
    record.bAlternateSetting = wanted.alternate_setting;
    record.bInterfaceClass = wanted.interface_class;
    record.bInterfaceSubClass = wanted.interface_subclass;
    record.bInterfaceProtocol = wanted.interface_protocol;
    // The null count wins over the vector: with 2 here the record claims two endpoints and has no
    // array, whatever wanted.endpoints holds.
    if (wanted.null_endpoints_count != 0) {
        record.bNumEndpoints = wanted.null_endpoints_count;
        record.endpoint = nullptr;
        return;
    }
    record.bNumEndpoints = static_cast<uint8_t>(wanted.endpoints.size());
    record.endpoint = new_array(endpoints_, wanted.endpoints.size());
    for (size_t e = 0; e < wanted.endpoints.size(); ++e) {
        usb_endpoint_descriptor &endpoint = record.endpoint[e];
        endpoint.bLength = kEndpointDescriptorSize;
        endpoint.bDescriptorType = kEndpointDescriptorType;
        endpoint.bEndpointAddress = wanted.endpoints[e].address;
        endpoint.bmAttributes = wanted.endpoints[e].attributes;
        // Stored as a plain number in the host's byte order, unlike in descriptor_bytes(), which
        // writes the low byte first.
        endpoint.wMaxPacketSize = wanted.endpoints[e].max_packet_size;
        endpoint.bInterval = kPollInterval;
    }
}

void RecordStore::build_configuration(const ConfigurationLayout &wanted,
                                      usb_config_descriptor &record) {
    record.bLength = kConfigurationDescriptorSize;
    record.bDescriptorType = kConfigurationDescriptorType;
    // Counted from the vectors and not from the null counts: a configuration with
    // null_interfaces_count 2 and no interfaces still says 9.
    record.wTotalLength = configuration_total_length(wanted);
    record.bConfigurationValue = wanted.value;
    record.bmAttributes = kBusPowered;
    record.MaxPower = kMaxPower;
    if (wanted.null_interfaces_count != 0) {
        record.bNumInterfaces = wanted.null_interfaces_count;
        record.interface = nullptr;
        return;
    }
    record.bNumInterfaces = static_cast<uint8_t>(wanted.interfaces.size());
    record.interface = new_array(interfaces_, wanted.interfaces.size());
    for (size_t i = 0; i < wanted.interfaces.size(); ++i) {
        const InterfaceLayout &interface = wanted.interfaces[i];
        usb_interface &entry = record.interface[i];
        if (interface.null_settings_count != 0) {
            entry.num_altsetting = interface.null_settings_count;
            entry.altsetting = nullptr;
            // Only this interface goes without settings; the ones after it are still built.
            continue;
        }
        entry.num_altsetting = static_cast<int>(interface.settings.size());
        entry.altsetting = new_array(settings_, interface.settings.size());
        for (size_t a = 0; a < interface.settings.size(); ++a) {
            build_setting(interface.settings[a], entry.altsetting[a]);
        }
    }
}

usb_bus *RecordStore::add_bus(unsigned number) {
    busses_.push_back(std::make_unique<usb_bus>());  // all zero
    usb_bus *bus = busses_.back().get();
    // Padded to three digits: bus 1 is named "001". The size given keeps a longer name inside the
    // field and terminated.
    std::snprintf(bus->dirname, sizeof bus->dirname, "%03u", number);
    bus->location = number;
    return bus;
}

struct usb_device *RecordStore::add_device(const DeviceLayout &layout, uint8_t number) {
    // Each record has its own allocation, so the pointer returned stays valid when more devices
    // are added. Its bus, prev and next links are null until link_devices() sets them.
    devices_.push_back(std::make_unique<struct usb_device>());  // all zero
    struct usb_device &record = *devices_.back();
    std::snprintf(record.filename, sizeof record.filename, "%03u", static_cast<unsigned>(number));
    record.devnum = number;
    // Fields not set here, such as the device class, stay 0 and so match the zeros
    // descriptor_bytes() writes.
    record.descriptor.bLength = kDeviceDescriptorSize;
    record.descriptor.bDescriptorType = kDeviceDescriptorType;
    record.descriptor.bcdUSB = kUsbRelease;
    record.descriptor.bMaxPacketSize0 = kControlPacketSize;
    record.descriptor.idVendor = layout.vendor_id;
    record.descriptor.idProduct = layout.product_id;
    record.descriptor.bcdDevice = kDeviceRelease;
    const StringIndexes strings = string_indexes(layout);
    record.descriptor.iManufacturer = strings.manufacturer;
    record.descriptor.iProduct = strings.product;
    record.descriptor.iSerialNumber = strings.serial_number;
    if (layout.null_configurations_count != 0) {
        record.descriptor.bNumConfigurations = layout.null_configurations_count;
        record.config = nullptr;
        return &record;
    }
    record.descriptor.bNumConfigurations = static_cast<uint8_t>(layout.configurations.size());
    record.config = new_array(configurations_, layout.configurations.size());
    for (size_t c = 0; c < layout.configurations.size(); ++c) {
        build_configuration(layout.configurations[c], record.config[c]);
    }
    return &record;
}

void link_devices(usb_bus *bus, const std::vector<struct usb_device *> &devices) {
    // The list is built afresh, so an empty vector leaves the bus without devices. A record that
    // was on the bus before but is not in the vector keeps its old links.
    bus->devices = nullptr;
    struct usb_device *previous = nullptr;
    for (struct usb_device *device : devices) {
        device->bus = bus;
        device->prev = previous;
        // Ends the list for now; the next round overwrites it. For devices A and B, A becomes the
        // head with next B, and B has prev A and next null.
        device->next = nullptr;
        if (previous != nullptr) {
            previous->next = device;
        } else {
            bus->devices = device;
        }
        previous = device;
    }
}

}  // namespace qlhid::sim::port

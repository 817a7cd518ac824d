// SPDX-License-Identifier: MIT
// What a device presents: its configurations, interfaces, alternate settings
// and endpoints. One layout gives both what a host reads from a device node
// (the descriptors as bytes) and what a USB library hands its caller (the
// records, record_store.h). A module's layout follows from its description;
// tests may describe others, down to arrays the records leave null.
#ifndef QLHID_SIM_PORT_LAYOUT_H
#define QLHID_SIM_PORT_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/module.h"

namespace qlhid::sim::port {

// Descriptor types, sizes and codes of the USB standard and the HID class.
constexpr uint8_t kDeviceDescriptorType = 0x01;
constexpr uint8_t kConfigurationDescriptorType = 0x02;
constexpr uint8_t kInterfaceDescriptorType = 0x04;
constexpr uint8_t kEndpointDescriptorType = 0x05;
constexpr uint8_t kHidDescriptorType = 0x21;
constexpr uint8_t kReportDescriptorType = 0x22;
constexpr uint8_t kDeviceDescriptorSize = 18;
constexpr uint8_t kConfigurationDescriptorSize = 9;
constexpr uint8_t kInterfaceDescriptorSize = 9;
constexpr uint8_t kHidDescriptorSize = 9;
constexpr uint8_t kEndpointDescriptorSize = 7;
constexpr uint8_t kHidClass = 0x03;
constexpr uint8_t kInterruptTransfer = 0x03;

// What every virtual device says alike.
constexpr uint16_t kUsbRelease = 0x0200;     // bcdUSB
constexpr uint16_t kDeviceRelease = 0x0100;  // bcdDevice
constexpr uint8_t kControlPacketSize = 64;   // bMaxPacketSize0
constexpr uint8_t kBusPowered = 0x80;        // bmAttributes of a configuration
constexpr uint8_t kMaxPower = 50;            // in 2 mA units: 100 mA
constexpr uint8_t kPollInterval = 1;         // bInterval of an endpoint
constexpr uint16_t kHidRelease = 0x0111;     // bcdHID
constexpr uint8_t kStringDescriptorType = 0x03;
constexpr uint16_t kEnglishUs = 0x0409;  // the one language of the strings
// The length of the report descriptor (report_descriptor()) that the HID
// descriptor announces.
constexpr uint16_t kReportDescriptorLength = 29;

struct EndpointLayout {
    uint8_t address = 0;
    uint16_t max_packet_size = 0;
    uint8_t attributes = kInterruptTransfer;
};

struct SettingLayout {
    uint8_t interface_number = 0;
    uint8_t interface_class = kHidClass;
    uint8_t interface_subclass = 0;
    uint8_t interface_protocol = 0;
    std::vector<EndpointLayout> endpoints;
    // When non-zero, the record's endpoint array is null and bNumEndpoints says this.
    uint8_t null_endpoints_count = 0;
    uint8_t alternate_setting = 0;
};

struct InterfaceLayout {
    std::vector<SettingLayout> settings;
    // When non-zero, altsetting is null and num_altsetting says this.
    int null_settings_count = 0;
};

struct ConfigurationLayout {
    uint8_t value = 1;
    std::vector<InterfaceLayout> interfaces;
    // When non-zero, the interface array is null and bNumInterfaces says this.
    uint8_t null_interfaces_count = 0;
};

struct DeviceLayout {
    uint16_t vendor_id = 0x2C7A;
    uint16_t product_id = 0x0504;
    // String descriptors; an empty one is absent (its index in the device
    // descriptor is 0). Present ones are numbered 1, 2, 3 in this order.
    std::string manufacturer;
    std::string product;
    std::string serial_number;
    std::vector<ConfigurationLayout> configurations;
    // When non-zero, config is null and bNumConfigurations says this.
    uint8_t null_configurations_count = 0;
};

// The module's device: one configuration holding one HID interface with the
// IN and OUT interrupt endpoints of its description (those of address 0 left
// out), its subclass and protocol.
DeviceLayout device_layout(const ModuleDescription &description);

// wTotalLength of a configuration: itself and all it holds (a HID class
// descriptor after each HID setting).
uint16_t configuration_total_length(const ConfigurationLayout &configuration);

// The device descriptor followed by each full configuration, little-endian as
// on the wire. Null arrays of a layout count as empty here.
std::vector<uint8_t> descriptor_bytes(const DeviceLayout &layout);

// The layout's strings by descriptor index: [0] is index 1.
std::vector<std::string> string_table(const DeviceLayout &layout);
// The indexes iManufacturer, iProduct and iSerialNumber (0 for an absent string).
struct StringIndexes {
    uint8_t manufacturer = 0;
    uint8_t product = 0;
    uint8_t serial_number = 0;
};
StringIndexes string_indexes(const DeviceLayout &layout);
// String descriptor `index` as a device sends it: index 0 lists the languages
// (US English only); others are UTF-16LE. Empty when there is no such string.
std::vector<uint8_t> string_descriptor(const DeviceLayout &layout, uint8_t index);

// The HID report descriptor of the module's interface: one vendor-defined
// input report and one output report of a packet's size each.
std::vector<uint8_t> report_descriptor(uint16_t in_packet_size, uint16_t out_packet_size);

}  // namespace qlhid::sim::port

#endif

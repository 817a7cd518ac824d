// SPDX-License-Identifier: MIT
#include "device/layout.h"

#include <algorithm>
#include <utility>

namespace qlhid::sim::port {

namespace {

// Turns a module description into a device layout and encodes layouts as descriptor bytes.
// device_layout() builds the layout; descriptor_bytes() walks its configurations, interfaces and
// settings in order and leaves each setting to put_setting(). A configuration's length is computed
// apart from its bytes, so configuration_total_length() and put_setting() must agree on what a
// setting contains. string_indexes() and string_table() must likewise skip the same empty strings
// in the same order. put16() appends the low byte first: 0x0409 becomes 09 04.
void put16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_setting(std::vector<uint8_t> &out, const SettingLayout &setting) {
    out.insert(out.end(),
               {kInterfaceDescriptorSize, kInterfaceDescriptorType, setting.interface_number,
                setting.alternate_setting, static_cast<uint8_t>(setting.endpoints.size()),
                setting.interface_class, setting.interface_subclass, setting.interface_protocol,
                0});  // no string
    // Goes between the interface descriptor and its endpoints, where the HID class wants it. The
    // pieces make up the 9 bytes of kHidDescriptorSize: 2 for size and type, 2 for the release, 3
    // for country, count and type, 2 for the length.
    if (setting.interface_class == kHidClass) {
        out.insert(out.end(), {kHidDescriptorSize, kHidDescriptorType});
        put16(out, kHidRelease);
        out.insert(out.end(), {0, 1, kReportDescriptorType});  // no country; one report descriptor
        put16(out, kReportDescriptorLength);
    }
    for (const EndpointLayout &endpoint : setting.endpoints) {
        out.insert(out.end(), {kEndpointDescriptorSize, kEndpointDescriptorType, endpoint.address,
                               endpoint.attributes});
        put16(out, endpoint.max_packet_size);
        out.push_back(kPollInterval);
    }
}

}  // namespace

StringIndexes string_indexes(const DeviceLayout &layout) {
    StringIndexes indexes;
    uint8_t next = 1;
    for (auto [text, index] : {std::pair{&layout.manufacturer, &indexes.manufacturer},
                               std::pair{&layout.product, &indexes.product},
                               std::pair{&layout.serial_number, &indexes.serial_number}}) {
        // An empty string uses up no number: with a manufacturer and a serial number but no
        // product, the indexes are 1, 0 and 2.
        if (!text->empty()) {
            *index = next++;
        }
    }
    return indexes;
}

std::vector<std::string> string_table(const DeviceLayout &layout) {
    std::vector<std::string> table;
    for (const std::string *text : {&layout.manufacturer, &layout.product, &layout.serial_number}) {
        if (!text->empty()) {
            table.push_back(*text);
        }
    }
    return table;
}

std::vector<uint8_t> string_descriptor(const DeviceLayout &layout, uint8_t index) {
    if (index == 0) {
        std::vector<uint8_t> languages = {4, kStringDescriptorType};
        put16(languages, kEnglishUs);
        return languages;
    }
    const std::vector<std::string> table = string_table(layout);
    // index is at least 1 from here on, so once this check has passed, index - 1 lies inside the
    // table.
    if (index > table.size()) {
        return {};
    }
    const std::string &text = table[index - 1u];
    // bLength is one byte: at most 126 characters.
    const size_t characters = std::min<size_t>(text.size(), 126);
    // 126 characters give 2 + 252 = 254, which still fits the byte; 127 would give 256 and wrap to
    // 0.
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * characters),
                                       kStringDescriptorType};
    for (size_t i = 0; i < characters; ++i) {
        put16(descriptor, static_cast<uint8_t>(text[i]));  // the strings are ASCII
    }
    return descriptor;
}

// The pieces are 17 + 2 + 5 + 2 + 3 = 29 bytes, the length kReportDescriptorLength announces. The
// packet sizes do not change it, as each count takes two bytes. Adding or removing an item here
// means changing that constant too.
std::vector<uint8_t> report_descriptor(uint16_t in_packet_size, uint16_t out_packet_size) {
    std::vector<uint8_t> out = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor-defined 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x09, 0x02,        //   Usage (2)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x96,              //   Report Count (the IN packet size)
    };
    put16(out, in_packet_size);
    // The usage page, logical range and report size are global items and still hold for the output
    // report. A usage is local and used up by the Input item, so the output report needs its own.
    out.insert(out.end(), {
                              0x81, 0x02,  //   Input (Data, Variable, Absolute)
                              0x09, 0x03,  //   Usage (3)
                              0x96,        //   Report Count (the OUT packet size)
                          });
    put16(out, out_packet_size);
    out.insert(out.end(), {
                              0x91, 0x02,  //   Output (Data, Variable, Absolute)
                              0xC0,        // End Collection
                          });
    return out;
}

DeviceLayout device_layout(const ModuleDescription &description) {
    // The class, the alternate setting and the null counts keep their defaults, so the result is a
    // HID setting numbered 0 in a layout without null arrays.
    SettingLayout setting;
    setting.interface_number = description.interface_number;
    setting.interface_subclass = description.interface_subclass;
    setting.interface_protocol = description.interface_protocol;
    // IN comes before OUT, and this order carries over to the endpoint descriptors and records.
    // Both keep the default attributes, interrupt transfer.
    for (const EndpointLayout &endpoint :
         {EndpointLayout{description.in_endpoint, description.in_max_packet_size},
          EndpointLayout{description.out_endpoint, description.out_max_packet_size}}) {
        if (endpoint.address != 0) {
            setting.endpoints.push_back(endpoint);
        }
    }
    DeviceLayout layout;
    layout.vendor_id = description.vendor_id;
    layout.product_id = description.product_id;
    layout.manufacturer = description.manufacturer;
    layout.product = description.product;
    layout.serial_number = description.serial_number;
    layout.configurations = {
        ConfigurationLayout{description.configuration_value, {InterfaceLayout{{setting}}}}};
    return layout;
}

// A HID setting with two endpoints gives 9 for the configuration, 9 for the interface, 2 * 7 for
// the endpoints and 9 for the HID descriptor: 41 in all.
uint16_t configuration_total_length(const ConfigurationLayout &configuration) {
    size_t length = kConfigurationDescriptorSize;
    for (const InterfaceLayout &interface : configuration.interfaces) {
        for (const SettingLayout &setting : interface.settings) {
            length += kInterfaceDescriptorSize + kEndpointDescriptorSize * setting.endpoints.size();
            if (setting.interface_class == kHidClass) {
                length += kHidDescriptorSize;
            }
        }
    }
    return static_cast<uint16_t>(length);
}

std::vector<uint8_t> descriptor_bytes(const DeviceLayout &layout) {
    std::vector<uint8_t> out;
    // The device descriptor's pieces must add up to 18 bytes: 2 + 2 + 4 for the head, 6 for the
    // three ids and releases, 4 for the string indexes and the number of configurations.
    out.insert(out.end(), {kDeviceDescriptorSize, kDeviceDescriptorType});
    put16(out, kUsbRelease);
    out.insert(out.end(), {0, 0, 0, kControlPacketSize});  // class, subclass, protocol
    put16(out, layout.vendor_id);
    put16(out, layout.product_id);
    put16(out, kDeviceRelease);
    const StringIndexes strings = string_indexes(layout);
    out.insert(out.end(), {strings.manufacturer, strings.product, strings.serial_number,
                           static_cast<uint8_t>(layout.configurations.size())});
    for (const ConfigurationLayout &configuration : layout.configurations) {
        out.insert(out.end(), {kConfigurationDescriptorSize, kConfigurationDescriptorType});
        // The total stands ahead of the contents it counts, so it is worked out from the layout
        // and not from the bytes written.
        put16(out, configuration_total_length(configuration));
        // The 0 after the value is the configuration's string index: it has no string.
        out.insert(out.end(), {static_cast<uint8_t>(configuration.interfaces.size()),
                               configuration.value, 0, kBusPowered, kMaxPower});
        for (const InterfaceLayout &interface : configuration.interfaces) {
            for (const SettingLayout &setting : interface.settings) {
                put_setting(out, setting);
            }
        }
    }
    return out;
}

}  // namespace qlhid::sim::port

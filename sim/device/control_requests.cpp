// SPDX-License-Identifier: MIT
#include "device/control_requests.h"

#include <algorithm>

#include "device/layout.h"

namespace qlhid::sim::port {

namespace {

constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kTypeMask = 0x60;  // standard, class, vendor
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kRecipientDevice = 0;
constexpr uint8_t kRecipientInterface = 1;
constexpr uint8_t kRecipientEndpoint = 2;

constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kGetInterface = 0x0A;

constexpr uint8_t kDeviceQualifierType = 0x06;
constexpr uint8_t kOtherSpeedConfigurationType = 0x07;
constexpr uint8_t kFullSpeedPacket = 64;

uint16_t get16(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

ControlAnswer stall() {
    ControlAnswer answer;
    answer.stall = true;
    return answer;
}

ControlAnswer data(std::vector<uint8_t> bytes, uint16_t length) {
    ControlAnswer answer;
    if (bytes.size() > length) {
        bytes.resize(length);
    }
    answer.bytes = std::move(bytes);
    return answer;
}

// The device descriptor's fields a device qualifier repeats: the other speed's
// view of the same device.
std::vector<uint8_t> device_qualifier(const std::vector<uint8_t> &device) {
    return {10,        kDeviceQualifierType, device[2], device[3], device[4], device[5], device[6],
            device[7], device[17],           0};
}

ControlAnswer device_descriptor_request(const ModuleDescription &description,
                                        const ControlSetup &setup) {
    const DeviceLayout layout = device_layout(description);
    const std::vector<uint8_t> all = descriptor_bytes(layout);
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.value & 0xFF);
    const std::vector<uint8_t> device(all.begin(), all.begin() + kDeviceDescriptorSize);
    const std::vector<uint8_t> configuration(all.begin() + kDeviceDescriptorSize, all.end());
    switch (type) {
        case kDeviceDescriptorType:
            return data(device, setup.length);
        case kConfigurationDescriptorType:
            return index == 0 ? data(configuration, setup.length) : stall();
        case kStringDescriptorType: {
            std::vector<uint8_t> string = string_descriptor(layout, index);
            return string.empty() ? stall() : data(std::move(string), setup.length);
        }
        case kDeviceQualifierType:
            return high_speed(description) ? data(device_qualifier(device), setup.length) : stall();
        case kOtherSpeedConfigurationType:
            if (!high_speed(description) || index != 0) {
                return stall();
            }
            {
                std::vector<uint8_t> other = configuration;
                other[1] = kOtherSpeedConfigurationType;
                return data(std::move(other), setup.length);
            }
        default:
            return stall();  // debug, BOS and the rest: none
    }
}

ControlAnswer interface_descriptor_request(const ModuleDescription &description,
                                           const ControlSetup &setup) {
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    if ((setup.index & 0xFF) != description.interface_number) {
        return stall();
    }
    if (type == kReportDescriptorType) {
        return data(
            report_descriptor(description.in_max_packet_size, description.out_max_packet_size),
            setup.length);
    }
    if (type == kHidDescriptorType) {
        return data(
            {kHidDescriptorSize, kHidDescriptorType, kHidRelease & 0xFF, kHidRelease >> 8, 0, 1,
             kReportDescriptorType, kReportDescriptorLength & 0xFF, kReportDescriptorLength >> 8},
            setup.length);
    }
    return stall();
}

}  // namespace

ControlSetup decode_setup(const uint8_t *bytes) {
    ControlSetup setup;
    setup.request_type = bytes[0];
    setup.request = bytes[1];
    setup.value = get16(bytes + 2);
    setup.index = get16(bytes + 4);
    setup.length = get16(bytes + 6);
    return setup;
}

bool high_speed(const ModuleDescription &description) {
    return description.in_max_packet_size > kFullSpeedPacket ||
           description.out_max_packet_size > kFullSpeedPacket;
}

ControlAnswer answer_control(const ModuleDescription &description, const ControlSetup &setup) {
    const uint8_t recipient = setup.request_type & kRecipientMask;
    const bool in = (setup.request_type & kDirectionIn) != 0;
    ControlAnswer answer;
    if ((setup.request_type & kTypeMask) != 0 || !in) {
        answer = stall();  // no class, vendor or SET request is known
    } else if (setup.request == kGetStatus) {
        // Bus powered, no remote wake-up; the interface has no status bits and
        // no endpoint is halted.
        answer = data({0, 0}, setup.length);
    } else if (setup.request == kGetDescriptor && recipient == kRecipientDevice) {
        answer = device_descriptor_request(description, setup);
    } else if (setup.request == kGetDescriptor && recipient == kRecipientInterface) {
        answer = interface_descriptor_request(description, setup);
    } else if (setup.request == kGetConfiguration && recipient == kRecipientDevice) {
        answer = data({description.configuration_value}, setup.length);
    } else if (setup.request == kGetInterface && recipient == kRecipientInterface) {
        answer = data({0}, setup.length);
    } else {
        answer = stall();
    }
    answer.to_interface = recipient == kRecipientInterface ||
                          (recipient == kRecipientEndpoint && (setup.index & 0x7F) != 0);
    return answer;
}

}  // namespace qlhid::sim::port

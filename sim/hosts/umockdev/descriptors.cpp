// SPDX-License-Identifier: MIT
#include "hosts/umockdev/descriptors.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "device/control_requests.h"
#include "device/layout.h"

namespace qlhid::sim::umockdev {
namespace {

// umockdev reads upper-case hexadecimal only.
std::string hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

std::string format(const char *pattern, int a, int b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

std::string device_node(const BusAddress &address) {
    return format("/dev/bus/usb/%03d/%03d", address.bus, address.device);
}

int device_minor(const BusAddress &address) {
    return (address.bus - 1) * 128 + address.device - 1;
}

std::string testbed_record(const ModuleDescription &d, const BusAddress &address) {
    const std::string node = device_node(address);
    const std::string descriptors = hex(port::descriptor_bytes(port::device_layout(d)));
    std::string r;
    r += format("P: /devices/pci0000:00/0000:00:14.0/usb%d/%d-", address.bus, address.bus);
    r += format("%d\n", address.device);
    r += "N: " + node.substr(5) + "=" + descriptors + "\n";
    r += "E: SUBSYSTEM=usb\n";
    r += "E: DEVTYPE=usb_device\n";
    r += "E: DEVNAME=" + node + "\n";
    r += format("E: BUSNUM=%03d\n", address.bus);
    r += format("E: DEVNUM=%03d\n", address.device);
    // Each attribute ends with a line end, as sysfs prints them.
    r += format("A: idVendor=%04x\\n\n", d.vendor_id);
    r += format("A: idProduct=%04x\\n\n", d.product_id);
    r += format("A: busnum=%d\\n\n", address.bus);
    r += format("A: devnum=%d\\n\n", address.device);
    // What sysfs shows of a device beside its descriptors.
    r += port::high_speed(d) ? "A: speed=480\\n\n" : "A: speed=12\\n\n";
    r += format("A: bcdDevice=%04x\\n\n", port::kDeviceRelease);
    r += "A: bNumConfigurations=1\\n\n";
    r += format("A: bConfigurationValue=%d\\n\n", d.configuration_value);
    for (const auto &[name, text] :
         {std::pair{"manufacturer", &d.manufacturer}, std::pair{"product", &d.product},
          std::pair{"serial", &d.serial_number}}) {
        // A text that the record format cannot hold is left out of sysfs;
        // libusb-0.1 reads the string descriptors, never these.
        const bool plain = std::all_of(text->begin(), text->end(),
                                       [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
        if (!text->empty() && plain) {
            r +=
                std::string("A: ") + name + "=" + *text + "\\n\n";  // sysfs ends it with a line end
        }
    }
    r += format("A: dev=%d:%d\\n\n", kUsbDeviceMajor, device_minor(address));
    r += "H: descriptors=" + descriptors + "\n";
    return r;
}

}  // namespace qlhid::sim::umockdev

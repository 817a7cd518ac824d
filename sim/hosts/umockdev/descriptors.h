// SPDX-License-Identifier: MIT
// The testbed record of one virtual module: the device node's content (the
// descriptors of the module's layout) and what sysfs shows about the device.
#ifndef QLHID_SIM_UMOCKDEV_DESCRIPTORS_H
#define QLHID_SIM_UMOCKDEV_DESCRIPTORS_H

#include <string>

#include "model/module.h"

namespace qlhid::sim::umockdev {

// Where a module sits on the virtual bus.
struct BusAddress {
    int bus = 1;     // BBB in /dev/bus/usb/BBB/DDD
    int device = 2;  // DDD
};

// "/dev/bus/usb/BBB/DDD".
std::string device_node(const BusAddress &address);

// The node's device number, as the kernel gives USB devices: major 189, the
// minor counting 128 a bus.
constexpr int kUsbDeviceMajor = 189;
int device_minor(const BusAddress &address);

// The text that umockdev_testbed_add_from_string() takes: sysfs path, node
// content (the descriptors), udev properties and sysfs attributes.
std::string testbed_record(const ModuleDescription &description, const BusAddress &address);

}  // namespace qlhid::sim::umockdev

#endif

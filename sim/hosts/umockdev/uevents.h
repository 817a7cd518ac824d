// SPDX-License-Identifier: MIT
// Device events for the programs on the testbed, as udevd sends them on a
// real host: every program that watches for devices through libudev (as
// libusb-1.0 does, which keeps its device list from these events and never
// walks /dev/bus/usb again) hears a module come and go. umockdev turns such a
// program's netlink socket into a local socket named event<N> in the
// testbed's root folder; each event is one datagram to each of those, in the
// form libudev's monitor takes from udevd.
#ifndef QLHID_SIM_UMOCKDEV_UEVENTS_H
#define QLHID_SIM_UMOCKDEV_UEVENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace qlhid::sim::umockdev {

// One USB device's event.
struct DeviceEvent {
    std::string action;   // "add" or "remove"
    std::string devpath;  // the sysfs path without "/sys": /devices/.../usb1/1-3
    int bus = 0;
    int device = 0;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t release = 0;   // bcdDevice
    uint64_t sequence = 0;  // the event's number, counting from 1 for each testbed
};

// The datagram libudev's monitor reads for `event`: its header, then the
// properties as NUL-ended KEY=value texts.
std::vector<uint8_t> event_message(const DeviceEvent &event);

// The hash libudev's monitor filters a subsystem or device type by
// (MurmurHash2, 32 bits, seeded with the length).
uint32_t filter_hash(const std::string &text);

// Sends `event` to every monitor listening in `root`. A socket nobody listens
// on any longer is passed over; a monitor that takes nothing for two seconds
// is reported in *warning (appended) and passed over. Returns how many
// monitors took it.
int announce(const std::string &root, const DeviceEvent &event, std::string *warning);

}  // namespace qlhid::sim::umockdev

#endif

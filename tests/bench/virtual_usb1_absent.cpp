// SPDX-License-Identifier: MIT
// The bench without a virtual libusb-1.0, for hosts whose build has no
// libusb-1.0 (Windows): the library there has no libusb-1.0 backend to test.
#include <string>
#include <vector>

#include "bench_state.h"

namespace qlhid::bench::detail {

void *virtual_usb1_entry_point(const std::string &) {
    return nullptr;
}

void reset_usb1() {}

void note_hotplug(UsbState &, const std::vector<std::vector<struct usb_device *>> &) {}

size_t transfers_in_flight() {
    return 0;
}

}  // namespace qlhid::bench::detail

namespace qlhid::bench {

void set_usb1_hotplug(bool) {}

}  // namespace qlhid::bench

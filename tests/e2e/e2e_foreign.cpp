// SPDX-License-Identifier: MIT
// Devices that are not modules, through the real libusb-0.1 (and libusb-1.0):
// a keyboard interface under the module's ids and a development board's boot
// keyboard are listed, Open refuses both without touching them, their kernel
// driver stays bound (asked of usbfs directly, not through the library), and
// the module beside them works.
//
//   e2e_foreign run                 inside qlhid-sim --keyboard --script foreign.script
//   e2e_foreign check STATE_DIR     afterwards: the foreign devices saw no
//                                   set-up request; the module its own
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

// The kernel driver bound to interface 0 of the device at `index`, asked of
// usbfs with USBDEVFS_GETDRIVER ("" for none).
std::string bound_driver(int32_t index) {
    QLHID_DeviceInfo info;
    if (QLHID_GetDeviceInfo(index, &info) != QLHID_SUCCESS) {
        return "(no information)";
    }
    const std::string node = std::string("/dev/bus/usb/") + info.bus_name + "/" + info.device_name;
    const int fd = open(node.c_str(), O_RDWR);
    if (fd < 0) {
        return "(cannot open " + node + ")";
    }
    usbdevfs_getdriver query;
    std::memset(&query, 0, sizeof query);
    query.interface = info.interface_number;
    const int result = ioctl(fd, USBDEVFS_GETDRIVER, &query);
    close(fd);
    return result == 0 ? std::string(query.driver) : std::string();
}

struct Foreign {
    int32_t index;
    uint16_t vendor;
    uint16_t product;
    const char *detail;
};

const Foreign kForeign[] = {
    {1, 0x2C7A, 0x0504,
     "interface 0 at index 1 is a boot keyboard (HID subclass 1, protocol 1), not a module: left "
     "untouched"},
    {2, 0x1D6B, 0x0104,
     "interface 0 at index 2 is a boot keyboard (HID subclass 1, protocol 1), not a module: left "
     "untouched"},
};

void run() {
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    int32_t count = 0;
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, 3);  // listed, as discovery lists every HID interface of these vendors
    for (const Foreign &device : kForeign) {
        QLHID_DeviceInfo info;
        E2E_EQ(QLHID_GetDeviceInfo(device.index, &info), QLHID_SUCCESS);
        E2E_EQ(info.vendor_id, device.vendor);
        E2E_EQ(info.product_id, device.product);
        E2E_EQ(bound_driver(device.index), std::string("usbhid"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            QLHID_Session *session = nullptr;
            E2E_EQ(QLHID_Open(device.index, &session), QLHID_ERROR_OPEN_FAILED);
            E2E_CHECK(session == nullptr);
            E2E_EQ(std::string(QLHID_LastError()), std::string(device.detail));
        }
        E2E_EQ(bound_driver(device.index), std::string("usbhid"));
    }
    // The module beside them: its driver detached, its session working.
    E2E_EQ(bound_driver(0), std::string("usbhid"));
    QLHID_Session *session = nullptr;
    E2E_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
    uint8_t answer[256];
    uint32_t length = sizeof answer;
    E2E_EQ(QLHID_GetConfig(session, 5, answer, &length), QLHID_SUCCESS);
    E2E_EQ(bound_driver(0), std::string("usbfs"));
    E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
    for (const Foreign &device : kForeign) {
        E2E_EQ(bound_driver(device.index), std::string("usbhid"));
    }
    E2E_EQ(QLHID_Terminate(), QLHID_SUCCESS);
}

void check(const std::string &state_dir) {
    for (const Foreign &device : kForeign) {
        // Served and written, though empty.
        E2E_CHECK(std::ifstream(e2e::module_dir(state_dir, device.index) + "/events.log").good());
        E2E_CHECK(
            e2e::read_lines(e2e::module_dir(state_dir, device.index) + "/events.log").empty());
        E2E_CHECK(
            e2e::read_lines(e2e::module_dir(state_dir, device.index) + "/transfers.tsv").empty());
    }
    std::vector<std::string> module = {"detach 0", "setconfiguration 1", "claim 0", "release 0"};
    if (const char *usb = std::getenv("QLHID_USB");
        usb != nullptr && std::string(usb) == "libusb-1.0") {
        module.push_back("attach 0");  // libusb-1.0 gives the interface back at Close
    }
    E2E_CHECK(e2e::read_lines(e2e::module_dir(state_dir, 0) + "/events.log") == module);
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"", [](char **) { run(); }},
                        {"STATE_DIR", [](char **a) { check(a[0]); }});
}

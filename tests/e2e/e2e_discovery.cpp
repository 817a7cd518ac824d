// SPDX-License-Identifier: MIT
// Discovery, open, claim and close through the real libusb-0.1.
//
//   e2e_discovery run COUNT PRODUCT IN_SIZE OUT_SIZE
//       inside qlhid-sim: QLHID_Init must find COUNT modules with that product
//       number and those endpoint sizes; each is opened and closed.
//   e2e_discovery check STATE_DIR MODULES COUNT
//       afterwards: each of the MODULES modules saw its kernel driver detached,
//       its configuration selected, its interface claimed and released (none
//       when COUNT is 0), and nothing else: opening sends nothing to a module.
#include <cstdio>
#include <cstring>
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

std::set<std::string> device_names(int32_t count) {
    std::set<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        QLHID_DeviceInfo info;
        E2E_EQ(QLHID_GetDeviceInfo(i, &info), QLHID_SUCCESS);
        names.insert(info.device_name);
    }
    return names;
}

void run(int32_t expected, uint16_t product, uint16_t in_size, uint16_t out_size) {
    int32_t count = -1;
    QLHID_Session *session = nullptr;
    // Nothing is known before the first discovery.
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, 0);
    E2E_EQ(QLHID_Open(0, &session), QLHID_ERROR_INVALID_PARAM);

    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, expected);
    if (count != expected) {
        return;
    }

    // The walk may meet the modules in any order.
    std::set<std::string> wanted;
    for (int32_t i = 0; i < expected; ++i) {
        wanted.insert(e2e::module_device_name(static_cast<int>(i), 0x2C7A, product));
    }
    for (int32_t i = 0; i < count; ++i) {
        QLHID_DeviceInfo info;
        std::memset(&info, 0xEE, sizeof info);
        E2E_EQ(QLHID_GetDeviceInfo(i, &info), QLHID_SUCCESS);
        E2E_EQ(info.vendor_id, 0x2C7A);
        E2E_EQ(info.product_id, product);
        E2E_EQ(std::string(info.bus_name), e2e::module_bus_name());
        // The module's strings; qlhid-sim's module i has serial number i + 1.
        char serial[16];
        std::snprintf(serial, sizeof serial, "%08d", static_cast<int>(i + 1));
        QLHID_DeviceStrings strings;
        std::memset(&strings, 0xEE, sizeof strings);
        strings.size = sizeof strings;
        E2E_EQ(QLHID_GetDeviceStrings(i, &strings), QLHID_SUCCESS);
        E2E_EQ(strings.size, uint32_t(sizeof strings));
        E2E_EQ(std::string(strings.manufacturer), std::string("Velmora"));
        E2E_EQ(std::string(strings.product), std::string("Face and palm recognition module"));
        E2E_EQ(std::string(strings.serial_number), std::string(serial));
        E2E_EQ(int(info.configuration_value), 1);
        E2E_EQ(int(info.interface_number), 0);
        E2E_EQ(int(info.in_endpoint), 0x81);
        E2E_EQ(int(info.out_endpoint), 0x01);
        E2E_EQ(uint32_t(info.in_packet_size), e2e::frame_size(in_size));
        E2E_EQ(uint32_t(info.out_packet_size), e2e::frame_size(out_size));
    }
    E2E_CHECK(device_names(count) == wanted);

    // A second discovery finds the same modules again from position 0.
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, expected);
    E2E_CHECK(device_names(count) == wanted);

    // All open at once, each its own session.
    std::vector<QLHID_Session *> sessions(static_cast<size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        E2E_EQ(QLHID_Open(i, &sessions[static_cast<size_t>(i)]), QLHID_SUCCESS);
        E2E_CHECK(sessions[static_cast<size_t>(i)] != nullptr);
    }
    session = nullptr;
    E2E_EQ(QLHID_Open(count, &session), QLHID_ERROR_INVALID_PARAM);
    E2E_EQ(QLHID_Open(-1, &session), QLHID_ERROR_INVALID_PARAM);
    E2E_CHECK(session == nullptr);
    for (QLHID_Session *open : sessions) {
        E2E_EQ(QLHID_Close(open), QLHID_SUCCESS);
    }
    E2E_EQ(QLHID_Close(nullptr), QLHID_ERROR_INVALID_PARAM);

    // After Terminate the library reports and opens nothing.
    E2E_EQ(QLHID_Terminate(), QLHID_SUCCESS);
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, 0);
    E2E_EQ(QLHID_Open(0, &session), QLHID_ERROR_INVALID_PARAM);
}

void check(const std::string &state_dir, int modules, int opened) {
#if defined(_WIN32)
    const std::vector<std::string> open_and_close = {"setconfiguration 1", "claim 0", "release 0"};
#else
    // The kernel's HID driver held each interface until Open detached it.
    // libusb-1.0 (QLHID_USB; the tests always name one) gives it back at Close.
    const char *usb = std::getenv("QLHID_USB");
    std::vector<std::string> open_and_close = {"detach 0", "setconfiguration 1", "claim 0",
                                               "release 0"};
    if (usb != nullptr && std::string(usb) == "libusb-1.0") {
        open_and_close.push_back("attach 0");
    }
#endif
    for (int m = 0; m < modules; ++m) {
        const std::string dir = e2e::module_dir(state_dir, m);
        const std::vector<std::string> events = e2e::read_lines(dir + "/events.log");
        E2E_CHECK(events == (opened != 0 ? open_and_close : std::vector<std::string>()));
        E2E_CHECK(e2e::read_lines(dir + "/transfers.tsv").empty());
        E2E_CHECK(e2e::read_lines(dir + "/messages.tsv").empty());
        // The folder must exist: the empty listings of a missing one prove nothing.
        std::FILE *marker = std::fopen((dir + "/faults.log").c_str(), "r");
        E2E_CHECK(marker != nullptr);
        if (marker != nullptr) {
            std::fclose(marker);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(
        argc, argv,
        {"COUNT PRODUCT IN_SIZE OUT_SIZE",
         [](char **a) {
             run(static_cast<int32_t>(e2e::number(a[0])), static_cast<uint16_t>(e2e::number(a[1])),
                 static_cast<uint16_t>(e2e::number(a[2])),
                 static_cast<uint16_t>(e2e::number(a[3])));
         }},
        {"STATE_DIR MODULES COUNT", [](char **a) {
             check(a[0], static_cast<int>(e2e::number(a[1])), static_cast<int>(e2e::number(a[2])));
         }});
}

// SPDX-License-Identifier: MIT
// QLHID_GetDeviceInfo: what discovery saw of each module, under the index
// rules of QLHID_Open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bench_test.h"
#include "qlhid.h"
#include "usb/usb_records.h"

namespace qlhid::bench {
namespace {

using DeviceInfoTest = BenchTest;

// A pattern that a failed call must leave alone.
QLHID_DeviceInfo poisoned_info() {
    QLHID_DeviceInfo info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
}

bool untouched(const QLHID_DeviceInfo &info) {
    const QLHID_DeviceInfo pattern = poisoned_info();
    return std::memcmp(&info, &pattern, sizeof info) == 0;
}

// Bus 1: a foreign device, then 0x2C7A:0x0505 in configuration 3 on interface
// 2 with an oversized OUT endpoint. Bus 2: 0x1D6B:0x0002 with two HID
// interfaces, the second found in its second alternate setting.
void attach_mixed_busses() {
    Device foreign = hid_device(0x1234, 0x5678);

    Device module;
    module.vendor_id = 0x2C7A;
    module.product_id = 0x0505;
    AltSetting setting;
    setting.interface_number = 2;
    setting.endpoints = {{0x83, 64}, {0x04, 1025}};
    module.configurations = {Configuration{3, {Interface{{setting}}}}};

    Device hub = hid_device(0x1D6B, 0x0002, 1024, 512);
    AltSetting not_hid;
    not_hid.interface_number = 1;
    not_hid.interface_class = 8;
    AltSetting hid_second;
    hid_second.interface_number = 1;
    hid_second.alternate_setting = 1;
    hid_second.endpoints = {{0x82, 32}, {0x02, 16}};
    hub.configurations[0].interfaces.push_back(Interface{{not_hid, hid_second}});

    set_busses({Bus{{foreign, module}}, Bus{{hub}}});
}

struct ExpectedInfo {
    uint16_t vendor_id;
    uint16_t product_id;
    size_t bus;
    size_t device;
    uint8_t configuration_value;
    uint8_t interface_number;
    uint8_t in_endpoint;
    uint16_t in_packet_size;
    uint8_t out_endpoint;
    uint16_t out_packet_size;
};

TEST_F(DeviceInfoTest, DescribesEveryEntryInTableOrder) {
    attach_mixed_busses();
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    int32_t count = 0;
    ASSERT_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    ASSERT_EQ(count, 3);

    const ExpectedInfo expected[] = {
        {0x2C7A, 0x0505, 0, 1, 3, 2, 0x83, 64, 0x04, 2048},
        {0x1D6B, 0x0002, 1, 0, 1, 0, 0x81, 1024, 0x01, 512},
        {0x1D6B, 0x0002, 1, 0, 1, 1, 0x82, 32, 0x02, 16},
    };
    for (int32_t index = 0; index < count; ++index) {
        SCOPED_TRACE(index);
        const ExpectedInfo &want = expected[index];
        QLHID_DeviceInfo info = poisoned_info();
        ASSERT_EQ(QLHID_GetDeviceInfo(index, &info), QLHID_SUCCESS);
        const struct usb_device *record = device_record(want.bus, want.device);
        EXPECT_EQ(info.vendor_id, want.vendor_id);
        EXPECT_EQ(info.product_id, want.product_id);
        EXPECT_STREQ(info.bus_name, record->bus->dirname);
        EXPECT_STREQ(info.device_name, record->filename);
        EXPECT_EQ(info.configuration_value, want.configuration_value);
        EXPECT_EQ(info.interface_number, want.interface_number);
        EXPECT_EQ(info.in_endpoint, want.in_endpoint);
        EXPECT_EQ(info.in_packet_size, want.in_packet_size);
        EXPECT_EQ(info.out_endpoint, want.out_endpoint);
        EXPECT_EQ(info.out_packet_size, want.out_packet_size);
    }
    // The bench names busses and devices by number, as Linux does.
    QLHID_DeviceInfo first{};
    ASSERT_EQ(QLHID_GetDeviceInfo(0, &first), QLHID_SUCCESS);
    EXPECT_STREQ(first.bus_name, "001");
    EXPECT_STREQ(first.device_name, "002");
}

TEST_F(DeviceInfoTest, RefusesWhatOpenRefuses) {
    set_busses({Bus{{hid_device(0x2C7A, 0x0504), hid_device(0x2C7A, 0x0103)}}});

    struct Stage {
        const char *name;
        void (*enter)();
    };
    const Stage stages[] = {
        {"before QLHID_Init", [] {}},
        {"after QLHID_Init", [] { QLHID_Init(); }},
        {"after QLHID_Terminate", [] { QLHID_Terminate(); }},
        {"after a second QLHID_Init", [] { QLHID_Init(); }},
    };
    for (const Stage &stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.enter();
        int32_t count = -1;
        ASSERT_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
        for (int32_t index : {-1, 0, 1, 2, 16, INT32_MIN, INT32_MAX}) {
            SCOPED_TRACE(index);
            ScopedSession session;
            const int32_t open_status = QLHID_Open(index, session.out());
            QLHID_DeviceInfo info = poisoned_info();
            const int32_t info_status = QLHID_GetDeviceInfo(index, &info);
            const bool in_range = index >= 0 && index < count;
            EXPECT_EQ(info_status, in_range ? QLHID_SUCCESS : QLHID_ERROR_INVALID_PARAM);
            EXPECT_EQ(open_status == QLHID_ERROR_INVALID_PARAM,
                      info_status == QLHID_ERROR_INVALID_PARAM);
            if (info_status != QLHID_SUCCESS) {
                EXPECT_TRUE(untouched(info));
            }
        }
        if (count > 0) {
            EXPECT_EQ(QLHID_GetDeviceInfo(0, nullptr), QLHID_ERROR_INVALID_PARAM);
        }
    }
}

TEST_F(DeviceInfoTest, FollowsTheTableOfTheLatestDiscovery) {
    set_busses({Bus{{hid_device(0x2C7A, 0x0504), hid_device(0x2C7A, 0x0505)}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    set_busses({Bus{{hid_device(0x2C7A, 0x0103)}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);

    QLHID_DeviceInfo info{};
    ASSERT_EQ(QLHID_GetDeviceInfo(0, &info), QLHID_SUCCESS);
    EXPECT_EQ(info.product_id, 0x0103);
    // The second entry of the earlier walk is still in the table, but no longer counted.
    EXPECT_EQ(QLHID_GetDeviceInfo(1, &info), QLHID_ERROR_INVALID_PARAM);
}

TEST_F(DeviceInfoTest, NamesAreCutToFitEvenWithoutTerminator) {
    QLHID_BENCH_LIBUSB01_ONLY();
    set_busses({Bus{{hid_device(0x2C7A, 0x0504), hid_device(0x2C7A, 0x0505)}}});
    struct usb_device *first = device_record(0, 0);
    struct usb_device *second = device_record(0, 1);
    // A long name, and a name whose whole field holds no terminating zero.
    const std::string long_name(100, 'x');
    std::snprintf(first->filename, sizeof first->filename, "%s", long_name.c_str());
    std::memset(second->filename, 'y', sizeof second->filename);
    std::memset(second->bus->dirname, 'z', sizeof second->bus->dirname);
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);

    QLHID_DeviceInfo info{};
    ASSERT_EQ(QLHID_GetDeviceInfo(0, &info), QLHID_SUCCESS);
    EXPECT_EQ(std::string(info.device_name), long_name.substr(0, sizeof info.device_name - 1));
    ASSERT_EQ(QLHID_GetDeviceInfo(1, &info), QLHID_SUCCESS);
    EXPECT_EQ(std::string(info.device_name), std::string(sizeof info.device_name - 1, 'y'));
    EXPECT_EQ(std::string(info.bus_name), std::string(sizeof info.bus_name - 1, 'z'));
}

TEST_F(DeviceInfoTest, ADeviceWithoutBusRecordHasAnEmptyBusName) {
    QLHID_BENCH_LIBUSB01_ONLY();
    set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    device_record(0, 0)->bus = nullptr;

    QLHID_DeviceInfo info = poisoned_info();
    ASSERT_EQ(QLHID_GetDeviceInfo(0, &info), QLHID_SUCCESS);
    EXPECT_STREQ(info.bus_name, "");
    EXPECT_STREQ(info.device_name, "001");
}

// The strings come from the module itself, through a handle opened for the
// call and closed again, with nothing claimed.
TEST_F(DeviceInfoTest, TheModuleStringsAreReadThroughAShortLivedHandle) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const std::string long_text(200, 's');
    struct Case {
        const char *name;
        std::string manufacturer, product, serial;
        void (*arrange)();
        std::string want_manufacturer, want_product, want_serial;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> three_strings = {"usb_open", "usb_get_string_simple",
                                                    "usb_get_string_simple",
                                                    "usb_get_string_simple", "usb_close"};
    const std::vector<Case> cases = {
        {"all three", "Velmora", "Face module", "0042", [] {}, "Velmora", "Face module", "0042",
         three_strings},
        {"only a serial",
         "",
         "",
         "17",
         [] {},
         "",
         "",
         "17",
         {"usb_open", "usb_get_string_simple", "usb_close"}},
        {"none: nothing is opened", "", "", "", [] {}, "", "", "", {}},
        {"a string longer than the field", long_text, "p", "s", [] {}, long_text.substr(0, 127),
         "p", "s", three_strings},
        {"usb_open gives no handle",
         "m",
         "p",
         "s",
         [] { set_open_fails(true); },
         "",
         "",
         "",
         {"usb_open"}},
        {"unplugged since discovery",
         "m",
         "p",
         "s",
         [] { unplug(0, 0); },
         "",
         "",
         "",
         {"usb_open"}},
        {"no usb_get_string_simple",
         "m",
         "p",
         "s",
         [] {
             remove_entry_point("usb_get_string_simple");
             QLHID_Init();
             clear_calls();
         },
         "",
         "",
         "",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Device device = hid_device(0x2C7A, 0x0504);
        device.manufacturer = c.manufacturer;
        device.product = c.product;
        device.serial_number = c.serial;
        set_busses({Bus{{device}}});
        ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
        clear_calls();
        c.arrange();
        QLHID_DeviceStrings strings;
        std::memset(&strings, 0xA5, sizeof strings);
        strings.size = sizeof strings;
        ASSERT_EQ(QLHID_GetDeviceStrings(0, &strings), QLHID_SUCCESS);
        EXPECT_EQ(strings.size, sizeof strings);
        EXPECT_EQ(std::string(strings.manufacturer), c.want_manufacturer);
        EXPECT_EQ(std::string(strings.product), c.want_product);
        EXPECT_EQ(std::string(strings.serial_number), c.want_serial);
        EXPECT_EQ(call_names(), c.calls);
        EXPECT_EQ(open_handles(), 0u);
    }
}

// A character beyond ASCII below U+0100 comes as its byte (ISO 8859-1)
// through either USB library.
TEST_F(DeviceInfoTest, CharactersBeyondAsciiComeAsTheirBytesThroughEitherLibrary) {
    Device device = hid_device(0x2C7A, 0x0504);
    device.product =
        "Cam\x9b"
        "31m";
    device.serial_number = "\xe9t\xe9";
    set_busses({Bus{{device}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    QLHID_DeviceStrings strings;
    strings.size = sizeof strings;
    ASSERT_EQ(QLHID_GetDeviceStrings(0, &strings), QLHID_SUCCESS);
    EXPECT_EQ(std::string(strings.product),
              "Cam\x9b"
              "31m");
    EXPECT_EQ(std::string(strings.serial_number), "\xe9t\xe9");
}

// Reading the strings beside an open session leaves the session working.
TEST_F(DeviceInfoTest, TheStringsCanBeReadWhileTheModuleIsOpen) {
    QLHID_BENCH_LIBUSB01_ONLY();
    Device device = hid_device(0x2C7A, 0x0504);
    device.serial_number = "0007";
    set_busses({Bus{{device}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    ScopedSession session;
    ASSERT_EQ(QLHID_Open(0, session.out()), QLHID_SUCCESS);
    QLHID_DeviceStrings strings{};
    strings.size = sizeof strings;
    ASSERT_EQ(QLHID_GetDeviceStrings(0, &strings), QLHID_SUCCESS);
    EXPECT_STREQ(strings.serial_number, "0007");
    EXPECT_EQ(open_handles(), 1u);
    EXPECT_EQ(call_count("usb_claim_interface"), 1u);  // the session's only
    EXPECT_EQ(session.close(), QLHID_SUCCESS);
    EXPECT_EQ(stale_handle_calls(), 0u);
}

// The 0.1.0 record is filled exactly, with no handle opened for it; the
// strings' record is filled in whole fields up to the size the caller gives,
// never a byte beyond, as a program built with an older or newer header needs.
TEST_F(DeviceInfoTest, EachRecordIsFilledExactlyAsFarAsItsCallerHoldsIt) {
    Device device = hid_device(0x2C7A, 0x0504);
    device.manufacturer = "Velmora";
    device.product = "Face module";
    device.serial_number = "0042";
    set_busses({Bus{{device}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);

    constexpr uint8_t kGuard = 0x5A;
    std::vector<uint8_t> room(140 + 64, kGuard);
    clear_calls();
    ASSERT_EQ(QLHID_GetDeviceInfo(0, reinterpret_cast<QLHID_DeviceInfo *>(room.data())),
              QLHID_SUCCESS);
    EXPECT_EQ(sizeof(QLHID_DeviceInfo), 140u) << "the layout of 0.1.0";
    EXPECT_EQ(std::count(room.begin() + 140, room.end(), kGuard), 64) << "a byte past the record";
    EXPECT_TRUE(call_names().empty()) << "the record needs no handle";

    struct Case {
        uint32_t size;    // what the caller's size field says
        uint32_t filled;  // what the library fills and reports
        const char *manufacturer, *product, *serial;
    } const cases[] = {
        {4, 4, nullptr, nullptr, nullptr},
        {100, 4, nullptr, nullptr, nullptr},  // part of a string is no field
        {132, 132, "Velmora", nullptr, nullptr},
        {260, 260, "Velmora", "Face module", nullptr},
        {388, 388, "Velmora", "Face module", "0042"},
        {4096, 388, "Velmora", "Face module", "0042"},  // a newer header's larger record
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> bytes(4096 + 64, kGuard);
        std::memcpy(bytes.data(), &c.size, sizeof c.size);
        auto *strings = reinterpret_cast<QLHID_DeviceStrings *>(bytes.data());
        ASSERT_EQ(QLHID_GetDeviceStrings(0, strings), QLHID_SUCCESS);
        EXPECT_EQ(strings->size, c.filled);
        EXPECT_EQ(std::count(bytes.begin() + c.filled, bytes.end(), kGuard),
                  static_cast<std::ptrdiff_t>(bytes.size() - c.filled))
            << "a byte past what was filled";
        const char *fields[] = {strings->manufacturer, strings->product, strings->serial_number};
        const char *wanted[] = {c.manufacturer, c.product, c.serial};
        for (size_t k = 0; k < 3; ++k) {
            if (wanted[k] != nullptr) {
                EXPECT_STREQ(fields[k], wanted[k]);
            }
        }
    }

    for (uint32_t size : {0u, 3u}) {
        QLHID_DeviceStrings strings;
        std::memset(&strings, kGuard, sizeof strings);
        strings.size = size;
        EXPECT_EQ(QLHID_GetDeviceStrings(0, &strings), QLHID_ERROR_INVALID_PARAM) << size;
        EXPECT_EQ(strings.size, size);
        EXPECT_EQ(static_cast<uint8_t>(strings.manufacturer[0]), kGuard);
    }
    EXPECT_EQ(QLHID_GetDeviceStrings(0, nullptr), QLHID_ERROR_INVALID_PARAM);
    QLHID_DeviceStrings strings{};
    strings.size = sizeof strings;
    EXPECT_EQ(QLHID_GetDeviceStrings(1, &strings), QLHID_ERROR_INVALID_PARAM);
    EXPECT_EQ(QLHID_GetDeviceStrings(-1, &strings), QLHID_ERROR_INVALID_PARAM);
}

}  // namespace
}  // namespace qlhid::bench

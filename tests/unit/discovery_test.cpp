// SPDX-License-Identifier: MIT
// Discovery: which devices and interfaces become table entries, what an entry
// holds, the 16-entry limit, and the count that Init publishes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "qlhid.h"
#include "usb/discovery.h"

namespace qlhid::bench {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using DiscoveryTest = BenchTest;

int32_t published_count() {
    int32_t count = -1;
    EXPECT_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    return count;
}

int32_t init_and_count() {
    EXPECT_EQ(QLHID_Init(), QLHID_SUCCESS);
    return published_count();
}

Device device_with(uint16_t vendor_id, uint16_t product_id, std::vector<Configuration> configs) {
    Device device;
    device.vendor_id = vendor_id;
    device.product_id = product_id;
    device.configurations = std::move(configs);
    return device;
}

AltSetting setting(uint8_t number, uint8_t interface_class, std::vector<Endpoint> endpoints) {
    AltSetting result;
    result.interface_number = number;
    result.interface_class = interface_class;
    result.endpoints = std::move(endpoints);
    return result;
}

// A device with `count` HID interfaces numbered from 0 in one configuration.
Device device_with_interfaces(int count) {
    Configuration config{1, {}};
    for (int i = 0; i < count; ++i) {
        config.interfaces.push_back(hid_interface(static_cast<uint8_t>(i)));
    }
    return device_with(0x2C7A, 0x0504, {config});
}

TEST_F(DiscoveryTest, AcceptsTheModuleProductsAndAnyProductOfTheSecondVendor) {
    struct Case {
        uint16_t vendor_id;
        uint16_t product_id;
        int32_t count;
    };
    const Case cases[] = {
        {0x2C7A, 0x0504, 1}, {0x2C7A, 0x0505, 1}, {0x2C7A, 0x0103, 1}, {0x2C7A, 0x0506, 0},
        {0x2C7A, 0x0000, 0}, {0x2C7A, 0x0104, 0}, {0x1D6B, 0x0001, 1}, {0x1D6B, 0xFFFF, 1},
        {0x1D6C, 0x0504, 0}, {0x0504, 0x2C7A, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.vendor_id << ":" << c.product_id);
        reset();
        set_busses({Bus{{hid_device(c.vendor_id, c.product_id)}}});
        EXPECT_EQ(init_and_count(), c.count);
        EXPECT_EQ(table_count, c.count);
        if (c.count == 1) {
            EXPECT_EQ(listed(device_table[0].device), device_record(0, 0));
        }
    }
}

TEST_F(DiscoveryTest, OnlyHidInterfacesMakeEntries) {
    Configuration config{
        1,
        {Interface{{setting(0, 8, {{0x82, 64}, {0x02, 64}})}},             // mass storage
         hid_interface(1), Interface{{setting(2, 0xFF, {{0x83, 64}})}}}};  // vendor-specific
    set_busses({Bus{{device_with(0x1D6B, 0x0002, {config}),
                     device_with(0x1D6B, 0x0003,
                                 {Configuration{1, {Interface{{setting(0, 9, {{0x81, 4}})}}}}})}}});

    EXPECT_EQ(init_and_count(), 1);
    EXPECT_EQ(listed(device_table[0].device), device_record(0, 0));
    EXPECT_EQ(device_table[0].interface_number, 1);
}

TEST_F(DiscoveryTest, CallsTheUsbLibraryInOrderWithDebugLevelThree) {
    QLHID_BENCH_LIBUSB01_ONLY();
    set_busses({});
    EXPECT_EQ(init_and_count(), 0);
    const std::vector<UsbCall> seen = calls();
    EXPECT_THAT(call_names(), ElementsAre("usb_init", "usb_find_busses", "usb_find_devices",
                                          "usb_set_debug", "usb_get_busses"));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_THAT(seen[3].args, ElementsAre(3));
}

TEST_F(DiscoveryTest, EveryHidInterfaceOfEveryConfigurationIsAnEntry) {
    Device two_interfaces = device_with(0x2C7A, 0x0504,
                                        {Configuration{
                                            1,
                                            {hid_interface(0), hid_interface(3)},
                                        }});
    Device two_configurations =
        device_with(0x2C7A, 0x0505,
                    {Configuration{1, {hid_interface(0)}}, Configuration{7, {hid_interface(0)}}});
    set_busses({Bus{{two_interfaces, two_configurations}}});

    ASSERT_EQ(init_and_count(), 4);
    struct Expected {
        struct usb_device *device;
        uint8_t configuration_value;
        uint8_t interface_number;
    };
    const Expected expected[] = {{device_record(0, 0), 1, 0},
                                 {device_record(0, 0), 1, 3},
                                 {device_record(0, 1), 1, 0},
                                 {device_record(0, 1), 7, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed(device_table[i].device), expected[i].device);
        EXPECT_EQ(device_table[i].configuration_value, expected[i].configuration_value);
        EXPECT_EQ(device_table[i].interface_number, expected[i].interface_number);
        EXPECT_EQ(device_table[i].slot_index, 0);
        EXPECT_EQ(device_table[i].handle, nullptr);
    }
}

TEST_F(DiscoveryTest, EntriesFollowBusThenDeviceOrderAndPassOverOtherDevices) {
    set_busses({Bus{{hid_device(0x1234, 0x0001), hid_device(0x2C7A, 0x0103)}}, Bus{},
                Bus{{hid_device(0x1D6B, 0x0042), hid_device(0x2C7A, 0x0999),
                     hid_device(0x2C7A, 0x0504)}}});

    ASSERT_EQ(init_and_count(), 3);
    EXPECT_EQ(listed(device_table[0].device), device_record(0, 1));
    EXPECT_EQ(listed(device_table[1].device), device_record(2, 0));
    EXPECT_EQ(listed(device_table[2].device), device_record(2, 2));
}

TEST_F(DiscoveryTest, TheFirstHidAlternateSettingGivesTheEntry) {
    Interface interface {
        {
            setting(4, 0xFF, {{0x85, 512}, {0x05, 512}}), setting(5, 3, {{0x86, 128}, {0x06, 256}}),
                setting(6, 3, {{0x87, 64}, {0x07, 64}})
        }
    };
    set_busses({Bus{{device_with(0x2C7A, 0x0504, {Configuration{2, {interface}}})}}});

    ASSERT_EQ(init_and_count(), 1);
    const DeviceSlot &entry = device_table[0];
    EXPECT_EQ(entry.interface_number, 5);
    EXPECT_EQ(entry.configuration_value, 2);
    EXPECT_EQ(entry.in_endpoint, 0x86);
    EXPECT_EQ(entry.in_packet_size, 128);
    EXPECT_EQ(entry.out_endpoint, 0x06);
    EXPECT_EQ(entry.out_packet_size, 256);
}

TEST_F(DiscoveryTest, PacketSizesAboveKilobyteBecomeTwoKilobytes) {
    struct Case {
        uint16_t max_packet_size;
        uint16_t stored;
    };
    const Case cases[] = {{0, 0},       {8, 8},       {64, 64},       {1023, 1023},  {1024, 1024},
                          {1025, 2048}, {2048, 2048}, {0x1400, 2048}, {0xFFFF, 2048}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max_packet_size);
        reset();
        set_busses({Bus{{hid_device(0x2C7A, 0x0504, c.max_packet_size, c.max_packet_size)}}});
        ASSERT_EQ(init_and_count(), 1);
        EXPECT_EQ(device_table[0].in_packet_size, c.stored);
        EXPECT_EQ(device_table[0].out_packet_size, c.stored);
    }
}

TEST_F(DiscoveryTest, TheLastEndpointOfEachDirectionWinsAndAddressZeroIsPassedOver) {
    Endpoint bulk_out{0x03, 512, 2};  // the transfer type is not looked at
    Interface interface {
        { setting(0, 3, {{0x81, 64}, {0x02, 32}, {0x84, 1025}, bulk_out, {0x00, 16}}) }
    };
    set_busses({Bus{{device_with(0x2C7A, 0x0504, {Configuration{1, {interface}}})}}});

    ASSERT_EQ(init_and_count(), 1);
    EXPECT_EQ(device_table[0].in_endpoint, 0x84);
    EXPECT_EQ(device_table[0].in_packet_size, 2048);
    EXPECT_EQ(device_table[0].out_endpoint, 0x03);
    EXPECT_EQ(device_table[0].out_packet_size, 512);
}

TEST_F(DiscoveryTest, TheTableStopsAtSixteenEntries) {
    struct Case {
        const char *name;
        std::vector<Bus> busses;
        // The last entry: the bus and device it comes from and its interface.
        size_t last_bus;
        size_t last_device;
        uint8_t last_interface;
    };
    const std::vector<Case> cases = {
        {"seventeen devices", {Bus{std::vector<Device>(17, hid_device(0x2C7A, 0x0504))}}, 0, 15, 0},
        {"sixteenth in the middle of a device",
         {Bus{{device_with_interfaces(14), device_with_interfaces(3), hid_device(0x1D6B, 1)}}},
         0,
         1,
         1},
        {"full on the first bus",
         {Bus{{device_with_interfaces(16)}}, Bus{{hid_device(0x2C7A, 0x0504)}}},
         0,
         0,
         15},
        {"over two busses",
         {Bus{{device_with_interfaces(10)}}, Bus{{device_with_interfaces(10)}}},
         1,
         0,
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        set_busses(c.busses);
        EXPECT_EQ(init_and_count(), 16);
        EXPECT_EQ(table_count, 16);
        EXPECT_EQ(listed(device_table[15].device), device_record(c.last_bus, c.last_device));
        EXPECT_EQ(device_table[15].interface_number, c.last_interface);
    }
}

TEST_F(DiscoveryTest, ExactlySixteenEntriesAreAllKept) {
    set_busses({Bus{{device_with_interfaces(15), hid_device(0x2C7A, 0x0505)}}});
    EXPECT_EQ(init_and_count(), 16);
    EXPECT_EQ(listed(device_table[15].device), device_record(0, 1));
}

TEST_F(DiscoveryTest, GetCountWithoutAPointerIsRefused) {
    set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});
    QLHID_Init();
    EXPECT_EQ(QLHID_GetCount(nullptr), QLHID_ERROR_INVALID_PARAM);
}

TEST_F(DiscoveryTest, TerminateWithdrawsTheCountOnlyAndInitPublishesItAgain) {
    QLHID_BENCH_LIBUSB01_ONLY();
    set_busses({Bus{{hid_device(0x2C7A, 0x0504), hid_device(0x2C7A, 0x0505)}}});
    ASSERT_EQ(init_and_count(), 2);
    const DeviceSlot second = device_table[1];
    clear_calls();

    EXPECT_EQ(QLHID_Terminate(), QLHID_SUCCESS);
    EXPECT_EQ(published_count(), 0);
    EXPECT_EQ(QLHID_Terminate(), QLHID_SUCCESS);
    EXPECT_EQ(published_count(), 0);
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(table_count, 2);
    EXPECT_EQ(listed(device_table[1].device), second.device);
    EXPECT_EQ(device_table[1].in_endpoint, second.in_endpoint);

    EXPECT_EQ(init_and_count(), 2);
}

TEST_F(DiscoveryTest, ASecondInitRebuildsTheTableFromTheStart) {
    set_busses({Bus{{hid_device(0x2C7A, 0x0504), hid_device(0x2C7A, 0x0505)}}});
    EXPECT_EQ(init_and_count(), 2);
    EXPECT_EQ(init_and_count(), 2);
    EXPECT_EQ(listed(device_table[0].device), device_record(0, 0));
    EXPECT_EQ(listed(device_table[1].device), device_record(0, 1));

    set_busses({Bus{{hid_device(0x1D6B, 0x0104, 512, 256)}}});
    EXPECT_EQ(init_and_count(), 1);
    EXPECT_EQ(table_count, 1);
    EXPECT_EQ(listed(device_table[0].device), device_record(0, 0));
    EXPECT_EQ(device_table[0].in_packet_size, 512);

    set_busses({});
    EXPECT_EQ(init_and_count(), 0);
    EXPECT_EQ(table_count, 0);
}

TEST_F(DiscoveryTest, AnEntryKeepsNothingOfAnEarlierDiscovery) {
    set_busses({Bus{{hid_device(0x2C7A, 0x0504, 64, 64)}}});
    ASSERT_EQ(init_and_count(), 1);
    ASSERT_EQ(device_table[0].out_endpoint, 0x01);

    // The same position, now filled from an interface with an IN endpoint only.
    set_busses({Bus{{device_with(
        0x2C7A, 0x0504, {Configuration{1, {Interface{{setting(2, 3, {{0x82, 32}})}}}}})}}});
    ASSERT_EQ(init_and_count(), 1);
    EXPECT_EQ(device_table[0].in_endpoint, 0x82);
    EXPECT_EQ(device_table[0].in_packet_size, 32);
    EXPECT_EQ(device_table[0].out_endpoint, 0);
    EXPECT_EQ(device_table[0].out_packet_size, 0);
    EXPECT_EQ(device_table[0].interface_number, 2);
}

TEST_F(DiscoveryTest, NullRecordArraysAreEmptyListsWhateverTheirCounts) {
    Device null_configs = hid_device(0x2C7A, 0x0504);
    null_configs.configurations.clear();
    null_configs.null_configurations_count = 3;

    Configuration null_interfaces{1, {}};
    null_interfaces.null_interfaces_count = 4;

    Interface null_settings;
    null_settings.null_settings_count = 2;

    AltSetting null_endpoints = setting(5, 3, {});
    null_endpoints.null_endpoints_count = 2;

    set_busses(
        {Bus{{null_configs, device_with(0x2C7A, 0x0505, {null_interfaces}),
              device_with(0x2C7A, 0x0504,
                          {Configuration{
                              1, {null_settings, Interface{{null_endpoints}}, hid_interface(6)}}}),
              hid_device(0x1D6B, 0x0001)}}});

    ASSERT_EQ(init_and_count(), 3);
    // A HID setting without endpoints still makes an entry, with no endpoints.
    EXPECT_EQ(listed(device_table[0].device), device_record(0, 2));
    EXPECT_EQ(device_table[0].interface_number, 5);
    EXPECT_EQ(device_table[0].in_endpoint, 0);
    EXPECT_EQ(device_table[0].out_endpoint, 0);
    EXPECT_EQ(device_table[1].interface_number, 6);
    EXPECT_EQ(listed(device_table[2].device), device_record(0, 3));
}

TEST_F(DiscoveryTest, DiscoveryPrintsNothing) {
    set_busses({Bus{std::vector<Device>(20, hid_device(0x2C7A, 0x0504))}});
    QLHID_Init();
    QLHID_Terminate();
    EXPECT_EQ(standard_output_text(), "");
    EXPECT_THAT(debug_lines(), IsEmpty());
}

}  // namespace
}  // namespace qlhid::bench

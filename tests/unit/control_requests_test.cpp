// SPDX-License-Identifier: MIT
// The standard requests a virtual module's device answers, and the kernel
// driver that a Linux host puts in the way of a configuration and a claim.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/module.h"
#include "device/control_requests.h"
#include "device/kernel_driver.h"
#include "device/layout.h"

namespace qlhid::sim::port {
namespace {

using Bytes = std::vector<uint8_t>;

ModuleDescription module_with_packets(uint16_t size) {
    ModuleDescription description;
    description.in_max_packet_size = size;
    description.out_max_packet_size = size;
    description.serial_number = "00000007";
    return description;
}

// UTF-16LE string descriptor of an ASCII text.
Bytes string_descriptor_of(const std::string &text) {
    Bytes bytes = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

TEST(ControlRequests, AStandardRequestGetsWhatARealDeviceAnswers) {
    struct Case {
        const char *name;
        uint16_t packets;
        ControlSetup setup;
        bool stall;
        Bytes bytes;  // compared when not stalled; empty: only the size is checked
        size_t size;
        bool to_interface;
    };
    const Case cases[] = {
        {"languages", 64, {0x80, 6, 0x0300, 0, 255}, false, {4, 3, 0x09, 0x04}, 4, false},
        {"manufacturer",
         64,
         {0x80, 6, 0x0301, 0x409, 255},
         false,
         string_descriptor_of("Velmora"),
         16,
         false},
        {"serial",
         64,
         {0x80, 6, 0x0303, 0x409, 255},
         false,
         string_descriptor_of("00000007"),
         18,
         false},
        {"a string cut to wLength", 64, {0x80, 6, 0x0302, 0x409, 2}, false, {66, 3}, 2, false},
        {"no fourth string", 64, {0x80, 6, 0x0304, 0x409, 255}, true, {}, 0, false},
        {"device", 64, {0x80, 6, 0x0100, 0, 18}, false, {}, 18, false},
        {"configuration", 64, {0x80, 6, 0x0200, 0, 255}, false, {}, 41, false},
        {"qualifier at full speed", 64, {0x80, 6, 0x0600, 0, 10}, true, {}, 0, false},
        {"qualifier at high speed",
         1024,
         {0x80, 6, 0x0600, 0, 10},
         false,
         {10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0},
         10,
         false},
        {"other speed at full speed", 64, {0x80, 6, 0x0700, 0, 255}, true, {}, 0, false},
        {"debug", 1024, {0x80, 6, 0x0A00, 0, 4}, true, {}, 0, false},
        {"BOS", 1024, {0x80, 6, 0x0F00, 0, 5}, true, {}, 0, false},
        {"device status", 64, {0x80, 0, 0, 0, 2}, false, {0, 0}, 2, false},
        {"endpoint status", 64, {0x82, 0, 0, 0x81, 2}, false, {0, 0}, 2, true},
        {"report descriptor", 64, {0x81, 6, 0x2200, 0, 255}, false, {}, 29, true},
        {"report descriptor of another interface",
         64,
         {0x81, 6, 0x2200, 1, 255},
         true,
         {},
         0,
         true},
        {"HID descriptor",
         64,
         {0x81, 6, 0x2100, 0, 9},
         false,
         {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 29, 0},
         9,
         true},
        {"a class request (GET_REPORT)", 64, {0xA1, 1, 0x0100, 0, 64}, true, {}, 0, true},
        {"a SET request", 64, {0x00, 9, 1, 0, 0}, true, {}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ControlAnswer answer = answer_control(module_with_packets(c.packets), c.setup);
        EXPECT_EQ(answer.stall, c.stall);
        EXPECT_EQ(answer.to_interface, c.to_interface);
        if (c.stall) {
            continue;
        }
        EXPECT_EQ(answer.bytes.size(), c.size);
        if (!c.bytes.empty()) {
            EXPECT_EQ(answer.bytes, c.bytes);
        }
    }
}

// The report descriptor describes one report each way of a packet's size, and
// is as long as the HID descriptor announces.
TEST(ControlRequests, TheReportDescriptorIsAsLongAsAnnouncedForEveryPacketSize) {
    for (uint16_t size : {uint16_t{37}, uint16_t{64}, uint16_t{1024}, uint16_t{65535}}) {
        const Bytes report = report_descriptor(size, 48);
        ASSERT_EQ(report.size(), kReportDescriptorLength) << size;
        EXPECT_EQ(report[17] | (report[18] << 8), size);  // Report Count of the input report
        EXPECT_EQ(report[24] | (report[25] << 8), 48);    // and of the output report
    }
}

TEST(KernelDriver, StandsInTheWayOfAConfigurationAndAClaimUntilDetached) {
    KernelDriver driver(kHidDriver);
    EXPECT_EQ(driver.refusal(SetupCall::kSetConfiguration), kErrBusy);
    EXPECT_EQ(driver.refusal(SetupCall::kClaim), kErrBusy);
    EXPECT_EQ(driver.refusal(SetupCall::kRelease), 0);
    EXPECT_EQ(driver.detach(), 0);
    EXPECT_FALSE(driver.bound());
    EXPECT_EQ(driver.refusal(SetupCall::kSetConfiguration), 0);
    EXPECT_EQ(driver.refusal(SetupCall::kClaim), 0);
    EXPECT_EQ(driver.detach(), kErrNoData);  // nothing left to detach
}

}  // namespace
}  // namespace qlhid::sim::port

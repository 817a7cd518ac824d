// SPDX-License-Identifier: MIT
// Finding modules again beside open sessions: a walk of the bus replaces the
// table (and what the count, the information and Open see), leaves open
// sessions working, and the waits for a serial number and for hot-plug events
// run on the virtual clock, walking every QLHID_RESCAN_INTERVAL_MS.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "qlhid.h"
#include "sim/model/module.h"
#include "standard_module.h"

namespace qlhid::bench {
namespace {

using RescanTest = BenchTest;

std::shared_ptr<sim::Module> module_with_serial(const std::string &serial) {
    sim::ModuleDescription description = standard_description();
    description.serial_number = serial;
    return std::make_shared<sim::Module>(description);
}

// A module on the bus at a device number; one that is plugged in again gets
// a new number, as on Linux.
struct Plugged {
    std::shared_ptr<sim::Module> module;
    uint8_t address;
};

// One bus holding these modules, in this order.
void plug(const std::vector<Plugged> &modules) {
    Bus bus;
    for (const Plugged &plugged : modules) {
        bus.devices.push_back(module_device(plugged.module));
        bus.devices.back().address = plugged.address;
    }
    set_busses({bus});
}

std::string serial_at(int32_t index) {
    QLHID_DeviceStrings strings{};
    strings.size = sizeof strings;
    if (QLHID_GetDeviceStrings(index, &strings) != QLHID_SUCCESS) {
        return "<none>";
    }
    return strings.serial_number;
}

int32_t count_now() {
    int32_t count = -1;
    EXPECT_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    return count;
}

// The module's information text over a session: a request that works.
int32_t ask_information(QLHID_Session *session) {
    uint8_t text[512];
    uint32_t length = sizeof text;
    return QLHID_GetConfig(session, 5, text, &length);
}

TEST_F(RescanTest, ReplacesTheTableWhileOpenSessionsKeepWorking) {
    auto a = module_with_serial("A");
    auto b = module_with_serial("B");
    plug({{a, 1}, {b, 2}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    ScopedSession on_a;
    ScopedSession on_b;
    ASSERT_EQ(QLHID_Open(0, on_a.out()), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_Open(1, on_b.out()), QLHID_SUCCESS);

    // A is pulled; C comes; B stays, now listed after C.
    const int device_of_b = device_id(0, 1);
    unplug(0, 0);
    auto c = module_with_serial("C");
    plug({{c, 3}, {b, 2}});
    int32_t count = -1;
    ASSERT_EQ(QLHID_Rescan(&count), QLHID_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(count_now(), 2);
    EXPECT_EQ(serial_at(0), "C");
    EXPECT_EQ(serial_at(1), "B");
    EXPECT_EQ(serial_at(2), "<none>");

    // B stayed: the same device, which its session holds (a second is refused).
    EXPECT_EQ(device_id(0, 1), device_of_b);
    ScopedSession second_on_b;
    EXPECT_EQ(QLHID_Open(1, second_on_b.out()), QLHID_ERROR_OPEN_FAILED);
    EXPECT_EQ(ask_information(on_b.get()), QLHID_SUCCESS);  // untouched by the walk
    EXPECT_NE(ask_information(on_a.get()), QLHID_SUCCESS);  // its module is gone
    EXPECT_NE(std::string(QLHID_LastError()).find("No such device"), std::string::npos)
        << QLHID_LastError();
    EXPECT_EQ(on_a.close(), QLHID_SUCCESS);

    // Open follows the new table.
    ScopedSession on_c;
    ASSERT_EQ(QLHID_Open(0, on_c.out()), QLHID_SUCCESS);
    EXPECT_EQ(ask_information(on_c.get()), QLHID_SUCCESS);
    EXPECT_EQ(c->messages().size(), 1u);  // the query reached C, not A
}

TEST_F(RescanTest, PublishesAgainAfterTerminateAndBindsTheLibraryOnce) {
    QLHID_BENCH_LIBUSB01_ONLY();
    plug({{module_with_serial("A"), 1}});
    EXPECT_EQ(QLHID_Rescan(nullptr), QLHID_SUCCESS);  // no Init before: it binds
    EXPECT_EQ(count_now(), 1);
    EXPECT_EQ(QLHID_Terminate(), QLHID_SUCCESS);
    EXPECT_EQ(count_now(), 0);
    EXPECT_EQ(QLHID_Rescan(nullptr), QLHID_SUCCESS);
    EXPECT_EQ(count_now(), 1);
    // Sessions read the entry points while walks run: only the first binds.
    EXPECT_EQ(call_count("usb_init"), 1u);
    const std::vector<std::string> loads = library_loads();
    EXPECT_EQ(std::count(loads.begin(), loads.end(), kVirtualUsbLibraryName), 1);
}

TEST_F(RescanTest, InitReadsNoSerialNumbersAndRescanReadsEachNewModuleOnce) {
    QLHID_BENCH_LIBUSB01_ONLY();
    plug({{module_with_serial("A"), 1}, {module_with_serial("B"), 2}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    EXPECT_EQ(call_count("usb_open"), 0u);  // Init sends the modules nothing
    ASSERT_EQ(QLHID_Rescan(nullptr), QLHID_SUCCESS);
    EXPECT_EQ(call_count("usb_open"), 2u);
    EXPECT_EQ(call_count("usb_close"), 2u);
    clear_calls();
    ASSERT_EQ(QLHID_Rescan(nullptr), QLHID_SUCCESS);  // the same devices: nothing new
    EXPECT_EQ(call_count("usb_open"), 0u);
}

TEST_F(RescanTest, ASerialNumberThatCannotBeReadYetIsReadAtALaterWalk) {
    plug({{module_with_serial("A"), 1}});
    set_open_fails(true);  // just plugged in: it does not answer yet
    int32_t index = -1;
    EXPECT_EQ(QLHID_WaitForModule("A", 1, 0, &index), QLHID_ERROR_TIMEOUT);
    set_open_fails(false);
    EXPECT_EQ(QLHID_WaitForModule("A", 1, 0, &index), QLHID_SUCCESS);
    EXPECT_EQ(index, 0);
}

TEST_F(RescanTest, WaitsForAModuleToLeaveAndComeBackOnTheVirtualClock) {
    auto b = module_with_serial("B");
    plug({{b, 1}, {module_with_serial("A"), 2}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);

    // A reboots: it leaves at 250 ms and is back at 1730 ms as a new device.
    at_find_devices(250, [b] {
        unplug(0, 1);
        plug({{b, 1}});
    });
    at_find_devices(1730, [b] { plug({{module_with_serial("A"), 3}, {b, 1}}); });

    ASSERT_EQ(QLHID_WaitForModule("A", 0, 10000, nullptr), QLHID_SUCCESS);
    EXPECT_EQ(clock_ms(), 300u);  // the first walk after 250
    int32_t index = -1;
    ASSERT_EQ(QLHID_WaitForModule("A", 1, 10000, &index), QLHID_SUCCESS);
    EXPECT_EQ(clock_ms(), 1800u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(serial_at(index), "A");

    // Attached already: one walk, no sleep.
    const uint32_t sleeps = sleep_calls();
    ASSERT_EQ(QLHID_WaitForModule("A", 1, 10000, &index), QLHID_SUCCESS);
    EXPECT_EQ(sleep_calls(), sleeps);
}

TEST_F(RescanTest, AWaitEndsAtItsLimitAfterAWalkEveryInterval) {
    QLHID_BENCH_LIBUSB01_ONLY();
    plug({{module_with_serial("B"), 1}});
    struct Case {
        uint32_t timeout_ms;
        size_t walks;
    };
    for (const Case c : {Case{0, 1}, Case{50, 2}, Case{100, 2}, Case{1050, 12}}) {
        SCOPED_TRACE(c.timeout_ms);
        set_clock_ms(7000);
        clear_calls();
        int32_t index = 99;
        EXPECT_EQ(QLHID_WaitForModule("A", 1, c.timeout_ms, &index), QLHID_ERROR_TIMEOUT);
        EXPECT_EQ(index, 99);
        EXPECT_EQ(clock_ms(), 7000u + c.timeout_ms);
        EXPECT_EQ(call_count("usb_find_devices"), c.walks);
        EXPECT_NE(std::string(QLHID_LastError()).find("\"A\" was attached"), std::string::npos)
            << QLHID_LastError();
    }
    // A module that never leaves.
    set_clock_ms(0);
    EXPECT_EQ(QLHID_WaitForModule("B", 0, 400, nullptr), QLHID_ERROR_TIMEOUT);
    EXPECT_EQ(clock_ms(), 400u);
}

TEST_F(RescanTest, RefusesBadArgumentsWithoutWalking) {
    int32_t index = 0;
    struct Case {
        const char *serial;
        int32_t attached;
        int32_t *index;
    };
    for (const Case c : {Case{nullptr, 1, &index}, Case{"", 1, &index}, Case{"A", 2, &index},
                         Case{"A", -1, nullptr}, Case{"A", 1, nullptr}}) {
        EXPECT_EQ(QLHID_WaitForModule(c.serial, c.attached, 100, c.index),
                  QLHID_ERROR_INVALID_PARAM);
    }
    EXPECT_EQ(call_count("usb_find_devices"), 0u);
    EXPECT_EQ(QLHID_SetHotplug(2), QLHID_ERROR_INVALID_PARAM);
}

TEST_F(RescanTest, HotplugEventsAreOffByDefaultAndTellWhatChangedSinceTurnedOn) {
    QLHID_HotplugEvent event{};
    auto b = module_with_serial("B");
    plug({{module_with_serial("A"), 1}, {b, 2}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    EXPECT_EQ(QLHID_NextHotplugEvent(&event, 0), QLHID_ERROR_INVALID_PARAM);
    EXPECT_EQ(QLHID_NextHotplugEvent(nullptr, 0), QLHID_ERROR_INVALID_PARAM);

    ASSERT_EQ(QLHID_SetHotplug(1), QLHID_SUCCESS);
    EXPECT_EQ(QLHID_NextHotplugEvent(&event, 0), QLHID_ERROR_TIMEOUT);  // none for what is there

    // At 420 ms A leaves and C comes in its place.
    at_find_devices(420, [b] {
        unplug(0, 0);
        plug({{module_with_serial("C"), 3}, {b, 2}});
    });
    ASSERT_EQ(QLHID_NextHotplugEvent(&event, 5000), QLHID_SUCCESS);
    // libusb-1.0 reports the change when it comes; libusb-0.1's walks, every
    // 100 ms, find it at the next.
    const uint32_t seen_at = on_libusb1() ? 420u : 500u;
    EXPECT_EQ(clock_ms(), seen_at);
    EXPECT_EQ(event.kind, QLHID_HOTPLUG_LEFT);
    EXPECT_EQ(event.index, -1);
    EXPECT_STREQ(event.serial_number, "A");
    EXPECT_EQ(event.vendor_id, 0x2C7A);
    EXPECT_STREQ(event.bus_name, "001");
    EXPECT_STREQ(event.device_name, "001");

    ASSERT_EQ(QLHID_NextHotplugEvent(&event, 0), QLHID_SUCCESS);  // queued by the same walk
    EXPECT_EQ(event.kind, QLHID_HOTPLUG_ARRIVED);
    EXPECT_STREQ(event.serial_number, "C");
    EXPECT_STREQ(event.device_name, "003");
    EXPECT_EQ(event.index, 0);
    // B stayed where it was: nothing for it.
    EXPECT_EQ(QLHID_NextHotplugEvent(&event, 300), QLHID_ERROR_TIMEOUT);
    EXPECT_EQ(clock_ms(), seen_at + 300);

    // Events from any walk wait for the collector; turning off drops them.
    at_find_devices(900, [] { set_busses({}); });
    set_clock_ms(900);
    ASSERT_EQ(QLHID_Rescan(nullptr), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_SetHotplug(0), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_SetHotplug(1), QLHID_SUCCESS);
    EXPECT_EQ(QLHID_NextHotplugEvent(&event, 0), QLHID_ERROR_TIMEOUT);
}

// On libusb-1.0 a wait for events handles its events and walks once at each
// change its hot-plug callback reports: none while nothing changes. Without
// hot-plug there (libusb_has_capability says no), walks every interval.
TEST_F(RescanTest, OnLibusb1AWaitForEventsWalksOnlyWhenItsHotplugCallbackReports) {
    if (!on_libusb1()) {
        GTEST_SKIP() << "libusb-1.0's hot-plug callbacks";
    }
    struct Case {
        bool hotplug;
        uint32_t seen_at;
        size_t walks_to_arrival;  // the first walk at once, then at each report or interval
        size_t walks_idle;        // in 1000 ms without a change
    };
    for (const Case c : {Case{true, 7650, 2, 0}, Case{false, 7700, 8, 11}}) {
        SCOPED_TRACE(c.hotplug ? "hot-plug" : "no hot-plug");
        reset();
        set_usb1_hotplug(c.hotplug);
        auto a = module_with_serial("A");
        auto b = module_with_serial("B");
        plug({{a, 1}});
        set_clock_ms(7000);
        ASSERT_EQ(QLHID_SetHotplug(1), QLHID_SUCCESS);
        EXPECT_EQ(call_count("libusb_hotplug_register_callback"), c.hotplug ? 1u : 0u);
        clear_calls();
        at_find_devices(7650, [a, b] { plug({{a, 1}, {b, 2}}); });

        QLHID_HotplugEvent event{};
        ASSERT_EQ(QLHID_NextHotplugEvent(&event, 5000), QLHID_SUCCESS);
        EXPECT_EQ(event.kind, QLHID_HOTPLUG_ARRIVED);
        EXPECT_STREQ(event.serial_number, "B");
        EXPECT_EQ(event.index, 1);
        EXPECT_EQ(clock_ms(), c.seen_at);
        EXPECT_EQ(call_count("libusb_get_device_list"), c.walks_to_arrival);

        clear_calls();
        EXPECT_EQ(QLHID_NextHotplugEvent(&event, 1000), QLHID_ERROR_TIMEOUT);
        EXPECT_EQ(clock_ms(), c.seen_at + 1000);
        EXPECT_EQ(call_count("libusb_get_device_list"), c.walks_idle);

        ASSERT_EQ(QLHID_SetHotplug(0), QLHID_SUCCESS);
        EXPECT_EQ(call_count("libusb_hotplug_deregister_callback"), c.hotplug ? 1u : 0u);
    }
}

TEST_F(RescanTest, KeepsTheNewestEventsWhenNobodyCollects) {
    ASSERT_EQ(QLHID_SetHotplug(1), QLHID_SUCCESS);
    // 16 modules come and go 9 times: 288 events, 32 more than the queue holds.
    for (int round = 0; round < 9; ++round) {
        std::vector<Plugged> modules;
        for (int m = 0; m < 16; ++m) {
            modules.push_back(
                {module_with_serial("R" + std::to_string(round) + "-" + std::to_string(m)),
                 static_cast<uint8_t>(1 + round * 16 + m)});
        }
        plug(modules);
        ASSERT_EQ(QLHID_Rescan(nullptr), QLHID_SUCCESS);
        set_busses({});
        ASSERT_EQ(QLHID_Rescan(nullptr), QLHID_SUCCESS);
    }
    QLHID_HotplugEvent event{};
    std::vector<std::string> got;
    while (QLHID_NextHotplugEvent(&event, 0) == QLHID_SUCCESS) {
        got.push_back(std::to_string(event.kind) + event.serial_number);
    }
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got.front(), "1R1-0");  // round 0 (32) is gone
    EXPECT_EQ(got.back(), "2R8-15");
}

// Sessions on four modules work on their own threads while a fifth module
// comes and goes and other threads walk, wait, read the information and
// open and close by index. Under TSan this is the check of the thread rules.
// An index read before a walk can name another module after it: the reader's
// Open of a module a session holds must then be refused by the bus (as usbfs
// does), never served beside that session.
TEST_F(RescanTest, ModulesComeAndGoWhileSessionsOnOthersWork) {
    std::vector<Plugged> stable;
    for (int m = 0; m < 4; ++m) {
        stable.push_back(
            {module_with_serial("S" + std::to_string(m)), static_cast<uint8_t>(m + 1)});
    }
    plug(stable);
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_SetHotplug(1), QLHID_SUCCESS);
    std::vector<ScopedSession> sessions(stable.size());
    for (size_t m = 0; m < stable.size(); ++m) {
        ASSERT_EQ(QLHID_Open(static_cast<int32_t>(m), sessions[m].out()), QLHID_SUCCESS);
    }

    constexpr int kRequests = 40;
    std::atomic<bool> done{false};
    std::vector<int> failures(stable.size(), 0);
    std::vector<std::thread> threads;
    for (size_t m = 0; m < stable.size(); ++m) {
        threads.emplace_back([&, m] {
            for (int r = 0; r < kRequests; ++r) {
                failures[m] += ask_information(sessions[m].get()) != QLHID_SUCCESS;
            }
        });
    }
    std::thread plugger([&] {
        for (int round = 0; !done.load(); ++round) {
            std::vector<Plugged> now = stable;
            if (round % 2 == 0) {
                now.insert(now.begin() + round % 5,
                           {module_with_serial("X"), static_cast<uint8_t>(10 + round % 200)});
            }
            plug(now);
            QLHID_Rescan(nullptr);
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            int32_t count = 0;
            QLHID_GetCount(&count);
            for (int32_t i = 0; i < count; ++i) {
                QLHID_DeviceStrings strings{};
                strings.size = sizeof strings;
                QLHID_GetDeviceStrings(i, &strings);
                ScopedSession brief;
                if (QLHID_Open(i, brief.out()) == QLHID_SUCCESS &&
                    std::strcmp(strings.serial_number, "X") == 0) {
                    ask_information(brief.get());
                }
            }
        }
    });
    // Walks without sleeping: a sleep moves the one virtual clock under the
    // other threads' requests, which would see their time run out.
    int32_t index = -1;
    int32_t waited = QLHID_ERROR_TIMEOUT;
    while (waited == QLHID_ERROR_TIMEOUT) {
        waited = QLHID_WaitForModule("X", 1, 0, &index);
        std::this_thread::yield();
    }
    QLHID_HotplugEvent event{};
    int32_t collected = QLHID_ERROR_TIMEOUT;
    while (collected == QLHID_ERROR_TIMEOUT) {
        collected = QLHID_NextHotplugEvent(&event, 0);
        std::this_thread::yield();
    }
    for (auto &thread : threads) {
        thread.join();
    }
    done.store(true);
    plugger.join();
    reader.join();

    EXPECT_EQ(waited, QLHID_SUCCESS);
    EXPECT_EQ(collected, QLHID_SUCCESS);
    for (size_t m = 0; m < stable.size(); ++m) {
        EXPECT_EQ(failures[m], 0) << "module " << m;
    }
}

}  // namespace
}  // namespace qlhid::bench

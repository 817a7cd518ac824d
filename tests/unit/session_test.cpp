// SPDX-License-Identifier: MIT
// Sessions: the arguments Open refuses, the USB calls of opening and closing,
// the failures of each step, frame sizes, the lock, and a session's
// independence from the device table and from the other sessions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "qlhid.h"
#include "standard_module.h"
#include "usb/discovery.h"
#include "usb/session.h"

namespace qlhid::bench {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using SessionTest = BenchTest;

QLHID_Session *const kUntouched = reinterpret_cast<QLHID_Session *>(0x5E55);

Device device_with_setting(uint8_t configuration_value, uint8_t interface_number,
                           std::vector<Endpoint> endpoints) {
    AltSetting setting;
    setting.interface_number = interface_number;
    setting.endpoints = std::move(endpoints);
    Device device;
    device.configurations = {Configuration{configuration_value, {Interface{{setting}}}}};
    return device;
}

void attach_and_init(const std::vector<Device> &devices) {
    set_busses({Bus{devices}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    clear_calls();
    clear_output();
}

TEST_F(SessionTest, OpenBeforeAnyInitRefusesEveryIndex) {
    set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});
    for (int32_t index : {-1, 0, 1, 15, 16}) {
        QLHID_Session *session = kUntouched;
        EXPECT_EQ(QLHID_Open(index, &session), QLHID_ERROR_INVALID_PARAM) << index;
        EXPECT_EQ(session, kUntouched);
    }
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(SessionTest, OpenAfterTerminateRefusesEveryIndexThoughTheTableIsFilled) {
    attach_and_init({hid_device(0x2C7A, 0x0504), hid_device(0x2C7A, 0x0505)});
    QLHID_Terminate();
    ASSERT_EQ(table_count, 2);
    for (int32_t index : {0, 1, 2}) {
        QLHID_Session *session = kUntouched;
        EXPECT_EQ(QLHID_Open(index, &session), QLHID_ERROR_INVALID_PARAM) << index;
        EXPECT_EQ(session, kUntouched);
    }
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(SessionTest, OpenRefusesBadArgumentsBeforeAnyUsbCall) {
    attach_and_init({hid_device(0x2C7A, 0x0504), hid_device(0x2C7A, 0x0505)});
    struct Case {
        int32_t index;
        bool null_out;
    };
    for (const Case &c : {Case{2, false}, Case{3, false}, Case{-1, false}, Case{INT32_MIN, false},
                          Case{0, true}, Case{1, true}}) {
        SCOPED_TRACE(::testing::Message() << c.index << (c.null_out ? " null" : ""));
        QLHID_Session *session = kUntouched;
        EXPECT_EQ(QLHID_Open(c.index, c.null_out ? nullptr : &session), QLHID_ERROR_INVALID_PARAM);
        EXPECT_EQ(session, kUntouched);
    }
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(lock_counters().created, 0u);
}

TEST_F(SessionTest, OpenConfiguresAndClaimsAndCloseReleasesUnderTheLock) {
    QLHID_BENCH_LIBUSB01_ONLY();
    attach_and_init(
        {hid_device(0x1D6B, 0x0001), device_with_setting(3, 2, {{0x82, 512}, {0x03, 1024}})});
    const int device = device_id(0, 1);

    QLHID_Session *session = nullptr;
    ASSERT_EQ(QLHID_Open(1, &session), QLHID_SUCCESS);
    ASSERT_NE(session, nullptr);
    const DeviceSession &opened = *session_of(session);
    ASSERT_NE(opened.slot, nullptr);
    EXPECT_NE(opened.slot, &device_table[1]);
    EXPECT_NE(opened.slot->handle, nullptr);
    EXPECT_EQ(opened.slot->slot_index, 1);
    EXPECT_EQ(opened.slot->device, device_record(0, 1));
    EXPECT_EQ(opened.slot->in_endpoint, 0x82);
    EXPECT_EQ(opened.slot->out_endpoint, 0x03);
    EXPECT_EQ(opened.read_frame_size, 512);
    EXPECT_EQ(opened.write_frame_size, 1024);
    EXPECT_EQ(device_table[1].handle, nullptr);  // the table entry itself is not touched
    EXPECT_EQ(open_handles(), 1u);
    EXPECT_EQ(lock_counters().created, 1u);
    EXPECT_EQ(lock_counters().held, 0u);
    EXPECT_EQ(standard_output_text(), "");

    EXPECT_EQ(QLHID_Close(session), QLHID_SUCCESS);
    const std::vector<UsbCall> seen = calls();
    EXPECT_THAT(call_names(),
                ElementsAre("usb_open", "usb_get_driver_np", "usb_set_configuration",
                            "usb_claim_interface", "usb_release_interface", "usb_close"));
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_THAT(seen[0].args, ElementsAre(device));
    EXPECT_THAT(seen[1].args, ElementsAre(1, 2, 63));  // the claimed interface's driver
    EXPECT_THAT(seen[2].args, ElementsAre(1, 3));
    EXPECT_THAT(seen[3].args, ElementsAre(1, 2));
    EXPECT_THAT(seen[4].args, ElementsAre(1, 2));
    EXPECT_THAT(seen[5].args, ElementsAre(1));
    EXPECT_FALSE(seen[0].lock_held);  // Open takes no lock
    EXPECT_FALSE(seen[3].lock_held);
    EXPECT_TRUE(seen[4].lock_held);  // Close holds the session's lock around both
    EXPECT_TRUE(seen[5].lock_held);

    const LockCounters locks = lock_counters();
    EXPECT_EQ(locks.takes, 1u);
    EXPECT_EQ(locks.releases, 1u);
    EXPECT_EQ(locks.held, 0u);
    EXPECT_EQ(locks.destroyed, 1u);
    EXPECT_EQ(open_handles(), 0u);
    EXPECT_EQ(stale_handle_calls(), 0u);
    EXPECT_EQ(standard_output_text(), "");
}

TEST_F(SessionTest, FrameSizesAreTheStoredPacketSizes) {
    struct Case {
        uint16_t in_max;
        uint16_t out_max;
        int32_t read_size;
        int32_t write_size;
    };
    const Case cases[] = {{64, 64, 64, 64}, {1024, 1024, 1024, 1024}, {1025, 1025, 2048, 2048},
                          {37, 48, 37, 48}, {0xFFFF, 64, 2048, 64},   {64, 2000, 64, 2048}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in_max << "/" << c.out_max);
        reset();
        attach_and_init({hid_device(0x2C7A, 0x0504, c.in_max, c.out_max)});
        ScopedSession session;
        ASSERT_EQ(QLHID_Open(0, session.out()), QLHID_SUCCESS);
        EXPECT_EQ(session_of(session.get())->read_frame_size, c.read_size);
        EXPECT_EQ(session_of(session.get())->write_frame_size, c.write_size);
    }
}

// Open refuses an entry no frame could travel on, before opening anything.
TEST_F(SessionTest, OpenRefusesAnEntryWithoutRoomForFramesBeforeOpening) {
    struct Case {
        const char *name;
        std::vector<Endpoint> endpoints;
    };
    const std::vector<Case> cases = {
        {"no endpoints", {}},
        {"no OUT endpoint", {{0x81, 64}}},
        {"no IN endpoint", {{0x01, 64}}},
        {"IN packets of 36 bytes", {{0x81, 36}, {0x01, 64}}},
        {"IN packets of 0 bytes", {{0x81, 0}, {0x01, 64}}},
        {"OUT packets of 47 bytes", {{0x81, 64}, {0x01, 47}}},
        {"OUT packets of 0 bytes", {{0x81, 64}, {0x01, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        attach_and_init({device_with_setting(1, 0, c.endpoints)});
        ASSERT_EQ(table_count, 1);
        QLHID_Session *session = kUntouched;
        EXPECT_EQ(QLHID_Open(0, &session), QLHID_ERROR_OPEN_FAILED);
        EXPECT_EQ(session, kUntouched);
        EXPECT_THAT(calls(), IsEmpty());
        EXPECT_EQ(standard_output_text(), "");
        EXPECT_EQ(lock_counters().created, 0u);
    }
}

// Discovery lists every HID interface of the accepted vendors, a development
// board's keyboard among them; Open touches only an interface shaped like a
// module's, so another device is never opened and its driver stays bound.
TEST_F(SessionTest, OpenLeavesAnInterfaceThatIsNoModulesAndItsDriverAlone) {
    constexpr uint8_t kBulk = 0x02;
    struct Case {
        const char *name;
        uint8_t subclass;
        uint8_t protocol;
        std::vector<Endpoint> endpoints;
        const char *detail;  // null: the interface is a module's and opens
    };
    const std::vector<Case> cases = {
        {"a boot keyboard with its LED report endpoint",
         1,
         1,
         {{0x81, 64}, {0x01, 64}},
         "interface 3 at index 0 is a boot keyboard (HID subclass 1, protocol 1), not a module: "
         "left untouched"},
        {"a boot mouse",
         1,
         2,
         {{0x81, 64}, {0x01, 64}},
         "interface 3 at index 0 is a boot mouse (HID subclass 1, protocol 2), not a module: left "
         "untouched"},
        {"a keyboard of one IN endpoint",
         0,
         1,
         {{0x81, 8}},
         "interface 3 at index 0 has no OUT endpoint: not a module's, left untouched"},
        {"bulk IN",
         0,
         0,
         {{0x81, 64, kBulk}, {0x01, 64}},
         "interface 3 at index 0: its IN endpoint 0x81 is a bulk endpoint, not an interrupt one: "
         "not a module's, left untouched"},
        {"bulk OUT after an interrupt one: the later endpoint counts",
         0,
         0,
         {{0x81, 64}, {0x02, 64}, {0x01, 64, kBulk}},
         "interface 3 at index 0: its OUT endpoint 0x01 is a bulk endpoint, not an interrupt one: "
         "not a module's, left untouched"},
        // HID gives the protocol a meaning only in the boot subclass.
        {"protocol 1 outside the boot subclass", 0, 1, {{0x81, 64}, {0x01, 64}}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Device device = device_with_setting(1, 3, c.endpoints);
        device.configurations[0].interfaces[0].settings[0].interface_subclass = c.subclass;
        device.configurations[0].interfaces[0].settings[0].interface_protocol = c.protocol;
        device.kernel_driver = "usbhid";
        attach_and_init({device});
        ASSERT_EQ(table_count, 1);
        QLHID_Session *session = kUntouched;
        const int32_t status = QLHID_Open(0, &session);
        if (c.detail == nullptr) {
            ASSERT_EQ(status, QLHID_SUCCESS);
            EXPECT_EQ(kernel_driver(0, 0), "");
            EXPECT_EQ(QLHID_Close(session), QLHID_SUCCESS);
            continue;
        }
        EXPECT_EQ(status, QLHID_ERROR_OPEN_FAILED);
        EXPECT_EQ(session, kUntouched);
        EXPECT_STREQ(QLHID_LastError(), c.detail);
        EXPECT_THAT(calls(), IsEmpty());  // not even opened
        EXPECT_EQ(kernel_driver(0, 0), "usbhid");
        EXPECT_EQ(standard_output_text(), "");
        EXPECT_EQ(open_handles(), 0u);
    }
}

// Each step of opening that can fail, what is printed, what the detail says and
// what is undone.
TEST_F(SessionTest, AFailedOpenPrintsItsLineClosesTheHandleAndStoresNothing) {
    QLHID_BENCH_LIBUSB01_ONLY();
    struct Case {
        const char *name;
        void (*arrange)();
        const char *printed;
        std::vector<std::string> calls;
        size_t handles_left;
        const char *detail;
    };
    const std::vector<Case> cases = {
        {"usb_open gives no handle",
         [] { set_open_fails(true); },
         "",
         {"usb_open"},
         0,
         "usb_open gave no handle: -13 Permission denied"},
        {"no usb_open",
         [] { remove_entry_point("usb_open"); },
         "",
         {},
         0,
         "the USB library lacks usb_open"},
        {"configuration refused",
         [] { set_result("usb_set_configuration", -1); },
         "usb_set_configuration bConfigurationValue: 9, ret: -1\n",
         {"usb_open", "usb_get_driver_np", "usb_set_configuration", "usb_close"},
         0,
         "usb_set_configuration(9) failed: -1 Operation not permitted"},
        {"no usb_set_configuration",
         [] { remove_entry_point("usb_set_configuration"); },
         "usb_set_configuration bConfigurationValue: 9, ret: -2\n",
         {"usb_open", "usb_get_driver_np", "usb_close"},
         0,
         "the USB library lacks usb_set_configuration"},
        {"claim refused",
         [] { set_result("usb_claim_interface", -16); },
         "usb_claim_interface ret: -16\n",
         {"usb_open", "usb_get_driver_np", "usb_set_configuration", "usb_claim_interface",
          "usb_close"},
         0,
         "usb_claim_interface(4) failed: -16 Device or resource busy"},
        {"no usb_claim_interface",
         [] { remove_entry_point("usb_claim_interface"); },
         "usb_claim_interface ret: -2\n",
         {"usb_open", "usb_get_driver_np", "usb_set_configuration", "usb_close"},
         0,
         "the USB library lacks usb_claim_interface"},
        {"claim refused and no usb_close",
         [] {
             set_result("usb_claim_interface", -110);
             remove_entry_point("usb_close");
         },
         "usb_claim_interface ret: -110\n",
         {"usb_open", "usb_get_driver_np", "usb_set_configuration", "usb_claim_interface"},
         1,
         "usb_claim_interface(4) failed: -110 Connection timed out"},
        {"positive results are success",
         [] {
             set_result("usb_set_configuration", 5);
             set_result("usb_claim_interface", 1);
         },
         nullptr,
         {"usb_open", "usb_get_driver_np", "usb_set_configuration", "usb_claim_interface"},
         1,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.arrange();
        attach_and_init({device_with_setting(9, 4, {{0x81, 64}, {0x01, 64}})});
        ScopedSession session;
        *session.out() = kUntouched;
        const int32_t status = QLHID_Open(0, session.out());
        EXPECT_EQ(call_names(), c.calls);
        EXPECT_EQ(open_handles(), c.handles_left);
        if (c.printed == nullptr) {
            EXPECT_EQ(status, QLHID_SUCCESS);
            EXPECT_EQ(standard_output_text(), "");
            continue;
        }
        EXPECT_EQ(status, QLHID_ERROR_OPEN_FAILED);
        EXPECT_EQ(session.release(), kUntouched);
        EXPECT_EQ(standard_output_text(), c.printed);
        EXPECT_STREQ(QLHID_LastError(), c.detail);
        EXPECT_EQ(lock_counters().created, 0u);
    }
}

// A kernel driver on the interface: Open detaches it when the USB library can,
// and a session then works as on an unbound module; a driver that cannot be
// detached fails the open with its own line.
TEST_F(SessionTest, OpenDetachesAKernelDriverFromTheInterfaceItClaims) {
    QLHID_BENCH_LIBUSB01_ONLY();
    struct Case {
        const char *name;
        const char *driver;
        void (*arrange)();
        int32_t status;
        std::vector<std::string> calls;
        const char *printed;
        const char *detail;      // null: not looked at
        const char *left_bound;  // the driver on the interface afterwards
    };
    const std::vector<Case> cases = {
        {"usbhid bound",
         "usbhid",
         [] {},
         QLHID_SUCCESS,
         {"usb_open", "usb_get_driver_np", "usb_detach_kernel_driver_np", "usb_set_configuration",
          "usb_claim_interface"},
         "",
         nullptr,
         ""},
        {"already detached",
         "",
         [] {},
         QLHID_SUCCESS,
         {"usb_open", "usb_get_driver_np", "usb_set_configuration", "usb_claim_interface"},
         "",
         nullptr,
         ""},
        {"the detach is refused",
         "usbhid",
         [] { set_result("usb_detach_kernel_driver_np", -1); },
         QLHID_ERROR_OPEN_FAILED,
         {"usb_open", "usb_get_driver_np", "usb_detach_kernel_driver_np", "usb_close"},
         "usb_detach_kernel_driver_np interface: 4, ret: -1\n",
         "usb_detach_kernel_driver_np(4) could not detach the kernel driver usbhid: -1 Operation "
         "not permitted",
         "usbhid"},
        {"another handle's claim is not taken away",
         "usbfs",
         [] {},
         QLHID_ERROR_OPEN_FAILED,
         {"usb_open", "usb_get_driver_np", "usb_set_configuration", "usb_close"},
         "usb_set_configuration bConfigurationValue: 9, ret: -16\n",
         "usb_set_configuration(9) failed: -16 Device or resource busy",
         "usbfs"},
        {"a library without the detach (libusb-win32)",
         "usbhid",
         [] {
             for (const char *name : kKernelDriverEntryPoints) {
                 remove_entry_point(name);
             }
         },
         QLHID_ERROR_OPEN_FAILED,
         {"usb_open", "usb_set_configuration", "usb_close"},
         "usb_set_configuration bConfigurationValue: 9, ret: -16\n",
         "usb_set_configuration(9) failed: -16 Device or resource busy",
         "usbhid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.arrange();
        Device device = device_with_setting(9, 4, {{0x81, 64}, {0x01, 64}});
        device.kernel_driver = c.driver;
        attach_and_init({device});
        ScopedSession session;
        EXPECT_EQ(QLHID_Open(0, session.out()), c.status);
        EXPECT_EQ(call_names(), c.calls);
        EXPECT_EQ(standard_output_text(), c.printed);
        if (c.detail != nullptr) {
            EXPECT_STREQ(QLHID_LastError(), c.detail);
        }
        EXPECT_EQ(kernel_driver(0, 0), c.left_bound);
        EXPECT_EQ(open_handles(), c.status == QLHID_SUCCESS ? 1u : 0u);
    }
}

TEST_F(SessionTest, ALockThatCannotBeMadeUndoesTheOpen) {
    QLHID_BENCH_LIBUSB01_ONLY();
    attach_and_init({hid_device(0x2C7A, 0x0504)});
    fail_next_lock_create();
    QLHID_Session *session = kUntouched;
    EXPECT_EQ(QLHID_Open(0, &session), QLHID_ERROR_OPEN_FAILED);
    EXPECT_EQ(session, kUntouched);
    EXPECT_THAT(call_names(),
                ElementsAre("usb_open", "usb_get_driver_np", "usb_set_configuration",
                            "usb_claim_interface", "usb_release_interface", "usb_close"));
    EXPECT_EQ(open_handles(), 0u);

    ScopedSession retry;
    EXPECT_EQ(QLHID_Open(0, retry.out()), QLHID_SUCCESS);
}

TEST_F(SessionTest, CloseWithoutASessionIsRefused) {
    EXPECT_EQ(QLHID_Close(nullptr), QLHID_ERROR_INVALID_PARAM);
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(lock_counters().takes, 0u);
}

TEST_F(SessionTest, CloseSucceedsWhateverTheUsbLibraryReports) {
    QLHID_BENCH_LIBUSB01_ONLY();
    struct Case {
        const char *name;
        void (*arrange)();
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"unplugged", [] { unplug(0, 0); }, {"usb_release_interface", "usb_close"}},
        {"release and close fail",
         [] {
             set_result("usb_release_interface", -5);
             set_result("usb_close", -5);
         },
         {"usb_release_interface", "usb_close"}},
        {"no release or close",
         [] {
             remove_entry_point("usb_release_interface");
             remove_entry_point("usb_close");
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        attach_and_init({hid_device(0x2C7A, 0x0504)});
        QLHID_Session *session = nullptr;
        ASSERT_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
        c.arrange();
        QLHID_Init();  // binds again, without the entry points the case removed
        clear_calls();

        EXPECT_EQ(QLHID_Close(session), QLHID_SUCCESS);
        EXPECT_EQ(call_names(), c.calls);
        const LockCounters locks = lock_counters();
        EXPECT_EQ(locks.destroyed, locks.created);
        EXPECT_EQ(locks.held, 0u);
        EXPECT_EQ(stale_handle_calls(), 0u);
    }
}

// Open keeps no record of the entries it opened: a second Open of an entry
// goes to the bus again with a further handle, and the bus decides. While a
// session holds the interface, usbfs names the holder "usbfs" (nothing to
// detach) and refuses the configuration: the second Open fails with its handle
// closed, the first session untouched; once that one is closed the entry opens
// again, on a handle of its own.
TEST_F(SessionTest, OpeningAnEntryASessionHoldsGoesToTheBusWhichRefusesIt) {
    QLHID_BENCH_LIBUSB01_ONLY();
    attach_and_init({hid_device(0x2C7A, 0x0504)});
    ScopedSession first;
    ScopedSession second;
    ASSERT_EQ(QLHID_Open(0, first.out()), QLHID_SUCCESS);
    clear_calls();
    clear_output();
    EXPECT_EQ(QLHID_Open(0, second.out()), QLHID_ERROR_OPEN_FAILED);
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_THAT(call_names(),
                ElementsAre("usb_open", "usb_get_driver_np", "usb_set_configuration", "usb_close"));
    const std::vector<UsbCall> seen = calls();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_THAT(seen[2].args, ElementsAre(2, 1));  // a further handle
    EXPECT_THAT(seen[3].args, ElementsAre(2));
    EXPECT_EQ(standard_output_text(), "usb_set_configuration bConfigurationValue: 1, ret: -16\n");
    EXPECT_EQ(open_handles(), 1u);

    EXPECT_EQ(first.close(), QLHID_SUCCESS);
    clear_calls();
    ASSERT_EQ(QLHID_Open(0, second.out()), QLHID_SUCCESS);
    const std::vector<UsbCall> again = calls();
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3].name, "usb_claim_interface");
    EXPECT_THAT(again[3].args, ElementsAre(3, 0));
    EXPECT_EQ(open_handles(), 1u);
}

TEST_F(SessionTest, ASessionOutlivesTerminateAndALaterInit) {
    QLHID_BENCH_LIBUSB01_ONLY();
    attach_and_init(
        {hid_device(0x2C7A, 0x0504), device_with_setting(2, 7, {{0x83, 64}, {0x04, 64}})});
    ScopedSession session;
    ASSERT_EQ(QLHID_Open(1, session.out()), QLHID_SUCCESS);

    QLHID_Terminate();
    set_busses({Bus{{hid_device(0x1D6B, 0x0001, 128, 128)}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    ASSERT_EQ(table_count, 1);
    ASSERT_EQ(listed(device_table[0].device), device_record(0, 0));
    clear_calls();

    const DeviceSession &opened = *session_of(session.get());
    EXPECT_EQ(opened.slot->interface_number, 7);
    EXPECT_EQ(opened.slot->in_endpoint, 0x83);
    EXPECT_EQ(opened.read_frame_size, 64);
    EXPECT_EQ(session.close(), QLHID_SUCCESS);
    const std::vector<UsbCall> seen = calls();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "usb_release_interface");
    EXPECT_THAT(seen[0].args, ElementsAre(1, 7));
    EXPECT_EQ(stale_handle_calls(), 0u);
}

// Sessions opened and closed between two others put them at every distance in
// the registry (and, some of the time, side by side in one of its lists):
// closing either of the two leaves the other answering, and its module is
// released when it closes in turn.
TEST_F(SessionTest, ClosingOneSessionNeverTakesAnotherWithIt) {
    for (const bool close_first_opened : {true, false}) {
        for (int between = 0; between <= 40; ++between) {
            SCOPED_TRACE(::testing::Message()
                         << between << " sessions between, the "
                         << (close_first_opened ? "first" : "second") << " opened closed");
            reset();
            const auto modules = attach_modules(
                {standard_description(), standard_description(), standard_description()});
            ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
            QLHID_Session *first = nullptr;
            QLHID_Session *second = nullptr;
            ASSERT_EQ(QLHID_Open(0, &first), QLHID_SUCCESS);
            for (int i = 0; i < between; ++i) {
                QLHID_Session *passing = nullptr;
                ASSERT_EQ(QLHID_Open(2, &passing), QLHID_SUCCESS);
                ASSERT_EQ(QLHID_Close(passing), QLHID_SUCCESS);
            }
            ASSERT_EQ(QLHID_Open(1, &second), QLHID_SUCCESS);
            QLHID_Session *const closed = close_first_opened ? first : second;
            QLHID_Session *const kept = close_first_opened ? second : first;
            const sim::Module &kept_module = *modules[close_first_opened ? 1 : 0];

            ASSERT_EQ(QLHID_Close(closed), QLHID_SUCCESS);
            uint8_t answer[64] = {};
            uint32_t length = sizeof answer;
            EXPECT_EQ(QLHID_GetConfig(kept, 2, answer, &length), QLHID_SUCCESS);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(answer)), kept_module.config_text(2));
            EXPECT_EQ(open_handles(), 1u);
            EXPECT_EQ(QLHID_Close(closed), QLHID_ERROR_INVALID_PARAM);
            EXPECT_EQ(QLHID_Close(kept), QLHID_SUCCESS);
            EXPECT_EQ(open_handles(), 0u);
            EXPECT_EQ(stale_handle_calls(), 0u);
        }
    }
}

}  // namespace
}  // namespace qlhid::bench

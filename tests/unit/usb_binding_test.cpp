// SPDX-License-Identifier: MIT
// Binding the USB library at run time: a missing library or entry point, the
// reduced library of only the called entry points, and repeated binding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "qlhid.h"
#include "usb/discovery.h"
#include "usb/usb_api.h"

namespace qlhid::bench {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using UsbBindingTest = BenchTest;

// What a caller and the USB library see of one Init, Open and Close.
struct Observed {
    int32_t init = 99;
    int32_t count = -1;
    int32_t open = 99;
    int32_t close = 99;
    std::string printed;
    std::vector<UsbCall> usb_calls;
    std::string init_detail;  // QLHID_LastError right after Init
};

Observed init_open_close() {
    Observed seen;
    seen.init = QLHID_Init();
    seen.init_detail = QLHID_LastError();
    QLHID_GetCount(&seen.count);
    QLHID_Session *session = nullptr;
    seen.open = QLHID_Open(0, &session);
    seen.close = session != nullptr ? QLHID_Close(session) : 99;
    seen.printed = standard_output_text();
    seen.usb_calls = calls();
    return seen;
}

TEST_F(UsbBindingTest, WithoutTheLibraryNothingIsFoundAndNothingOpens) {
    QLHID_BENCH_LIBUSB01_ONLY();
    set_library_present(false);
    set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});

    EXPECT_EQ(QLHID_Init(), QLHID_SUCCESS);
    // The loader's reason is kept for a caller that finds no module.
    EXPECT_STREQ(QLHID_LastError(),
                 "the USB library libusb-0.1.virtual could not be loaded: the virtual library is "
                 "absent");
    int32_t count = -1;
    EXPECT_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    EXPECT_EQ(count, 0);
    for (int32_t index : {-1, 0, 1, 15, 16}) {
        QLHID_Session *session = nullptr;
        EXPECT_EQ(QLHID_Open(index, &session), QLHID_ERROR_INVALID_PARAM) << index;
        EXPECT_EQ(session, nullptr);
    }
    EXPECT_THAT(library_loads(), ElementsAre(kVirtualUsbLibraryName));
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(standard_output_text(), "");
    for (UsbProc entry : usb_api.slot) {
        EXPECT_EQ(entry, nullptr);
    }
}

TEST_F(UsbBindingTest, EverySlotHoldsTheEntryPointOfItsName) {
    QLHID_BENCH_LIBUSB01_ONLY();
    remove_entry_point("usb_bulk_write");
    QLHID_Init();
    for (int slot = 0; slot < kUsbSlotCount; ++slot) {
        const std::string name = kUsbSlotNames[slot];
        if (name == "usb_bulk_write") {
            EXPECT_EQ(usb_api.slot[slot], nullptr);
            continue;
        }
        EXPECT_EQ(
            reinterpret_cast<void *>(usb_api.slot[slot]),
            platform::find_symbol(platform::load_library(kVirtualUsbLibraryName), name.c_str()))
            << name;
        EXPECT_NE(usb_api.slot[slot], nullptr) << name;
    }
}

TEST_F(UsbBindingTest, OnlyTheCalledEntryPointsWorkLikeTheWholeLibrary) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const std::vector<Bus> busses = {Bus{{hid_device(0x2C7A, 0x0505, 64, 1024)}}};

    set_busses(busses);
    const Observed whole = init_open_close();

    reset();
    keep_only_called_entry_points();
    set_busses(busses);
    const Observed reduced = init_open_close();

    EXPECT_EQ(whole.init, QLHID_SUCCESS);
    EXPECT_EQ(whole.count, 1);
    EXPECT_EQ(whole.open, QLHID_SUCCESS);
    EXPECT_EQ(whole.close, QLHID_SUCCESS);
    EXPECT_EQ(reduced.init, whole.init);
    EXPECT_EQ(reduced.count, whole.count);
    EXPECT_EQ(reduced.open, whole.open);
    EXPECT_EQ(reduced.close, whole.close);
    EXPECT_EQ(reduced.printed, whole.printed);
    ASSERT_EQ(reduced.usb_calls.size(), whole.usb_calls.size());
    for (size_t i = 0; i < whole.usb_calls.size(); ++i) {
        EXPECT_EQ(reduced.usb_calls[i].name, whole.usb_calls[i].name) << i;
        EXPECT_EQ(reduced.usb_calls[i].args, whole.usb_calls[i].args) << i;
    }
    // The whole library's other entry points are held but never called.
    for (const UsbCall &call : whole.usb_calls) {
        EXPECT_NE(
            std::find(std::begin(kCalledEntryPoints), std::end(kCalledEntryPoints), call.name),
            std::end(kCalledEntryPoints))
            << call.name;
    }
}

TEST_F(UsbBindingTest, EachInitBindsAgainToTheSameEntryPointsAndCallsUsbInitOnce) {
    QLHID_BENCH_LIBUSB01_ONLY();
    set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});
    QLHID_Init();
    const UsbApi first = usb_api;
    QLHID_Init();
    QLHID_Init();

    EXPECT_THAT(library_loads(), ElementsAre(kVirtualUsbLibraryName, kVirtualUsbLibraryName,
                                             kVirtualUsbLibraryName));
    EXPECT_EQ(call_count("usb_init"), 3u);
    for (int slot = 0; slot < kUsbSlotCount; ++slot) {
        EXPECT_EQ(usb_api.slot[slot], first.slot[slot]) << kUsbSlotNames[slot];
    }
    int32_t count = -1;
    QLHID_GetCount(&count);
    EXPECT_EQ(count, 1);
}

TEST_F(UsbBindingTest, ALibraryThatCannotBeLoadedAgainLeavesTheEarlierBinding) {
    QLHID_BENCH_LIBUSB01_ONLY();
    set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});
    QLHID_Init();
    set_library_present(false);
    clear_calls();

    EXPECT_EQ(QLHID_Init(), QLHID_SUCCESS);
    EXPECT_EQ(call_count("usb_init"), 0u);  // no binding, so no usb_init
    EXPECT_EQ(call_count("usb_get_busses"), 1u);
    int32_t count = -1;
    QLHID_GetCount(&count);
    EXPECT_EQ(count, 1);
}

// One missing called entry point at a time, and what Init, Open and Close do.
struct MissingCase {
    const char *name;
    int32_t count;
    int32_t open;
    const char *printed;
    std::vector<std::string> calls;  // the USB calls after usb_init
    const char *init_detail = "";    // what Init leaves in QLHID_LastError
};

TEST_F(UsbBindingTest, AMissingEntryPointIsSkippedOrCountsAsAFailure) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const std::vector<std::string> whole = {"usb_find_busses",
                                            "usb_find_devices",
                                            "usb_set_debug",
                                            "usb_get_busses",
                                            "usb_open",
                                            "usb_get_driver_np",
                                            "usb_set_configuration",
                                            "usb_claim_interface",
                                            "usb_release_interface",
                                            "usb_close"};
    auto without = [&](const std::string &name) {
        std::vector<std::string> names;
        for (const std::string &call : whole) {
            if (call != name) {
                names.push_back(call);
            }
        }
        return names;
    };
    const std::vector<MissingCase> cases = {
        {"usb_init", 1, QLHID_SUCCESS, "", whole},
        {"usb_find_busses", 1, QLHID_SUCCESS, "", without("usb_find_busses")},
        {"usb_find_devices", 1, QLHID_SUCCESS, "", without("usb_find_devices")},
        {"usb_set_debug", 1, QLHID_SUCCESS, "", without("usb_set_debug")},
        {"usb_get_busses",
         0,
         QLHID_ERROR_INVALID_PARAM,
         "",
         {"usb_find_busses", "usb_find_devices", "usb_set_debug"},
         "the USB library libusb-0.1.virtual lacks the entry point usb_get_busses"},
        {"usb_open",
         1,
         QLHID_ERROR_OPEN_FAILED,
         "",
         {"usb_find_busses", "usb_find_devices", "usb_set_debug", "usb_get_busses"},
         "the USB library libusb-0.1.virtual lacks the entry point usb_open"},
        {"usb_set_configuration",
         1,
         QLHID_ERROR_OPEN_FAILED,
         "usb_set_configuration bConfigurationValue: 1, ret: -2\n",
         {"usb_find_busses", "usb_find_devices", "usb_set_debug", "usb_get_busses", "usb_open",
          "usb_get_driver_np", "usb_close"},
         "the USB library libusb-0.1.virtual lacks the entry point usb_set_configuration"},
        {"usb_claim_interface",
         1,
         QLHID_ERROR_OPEN_FAILED,
         "usb_claim_interface ret: -2\n",
         {"usb_find_busses", "usb_find_devices", "usb_set_debug", "usb_get_busses", "usb_open",
          "usb_get_driver_np", "usb_set_configuration", "usb_close"},
         "the USB library libusb-0.1.virtual lacks the entry point usb_claim_interface"},
        {"usb_release_interface", 1, QLHID_SUCCESS, "", without("usb_release_interface")},
        {"usb_close", 1, QLHID_SUCCESS, "", without("usb_close")},
    };
    for (const MissingCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        remove_entry_point(c.name);
        set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});
        const Observed seen = init_open_close();

        EXPECT_EQ(seen.init, QLHID_SUCCESS);
        EXPECT_EQ(seen.count, c.count);
        EXPECT_EQ(seen.open, c.open);
        EXPECT_EQ(seen.printed, c.printed);
        EXPECT_EQ(seen.init_detail, c.init_detail);
        std::vector<std::string> names;
        for (const UsbCall &call : seen.usb_calls) {
            if (call.name != "usb_init") {
                names.push_back(call.name);
            }
        }
        EXPECT_EQ(names, c.calls);
        EXPECT_EQ(call_count("usb_init"), std::string(c.name) == "usb_init" ? 0u : 1u);
    }
}

}  // namespace
}  // namespace qlhid::bench

// SPDX-License-Identifier: MIT
// The choice of USB library: without one, libusb-1.0 where it loads and
// libusb-0.1 otherwise; QLHID_USB, then QLHID_SetUsbBackend, choose one; a
// chosen libusb-1.0 that does not load has no fallback; no other library
// under an open session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "bench.h"
#include "bench_test.h"
#include "qlhid.h"

namespace qlhid::bench {
namespace {

using UsbBackendTest = BenchTest;

// The library bound without a choice, when libusb-1.0 loads.
#if defined(_WIN32)
constexpr int32_t kAutomatic = QLHID_USB_LIBUSB_0_1;  // libusb-win32 only
#else
constexpr int32_t kAutomatic = QLHID_USB_LIBUSB_1_0;
#endif

// Sets QLHID_USB (unset for null) and puts back what was there.
class UsbEnvironment {
  public:
    explicit UsbEnvironment(const char *value) {
        if (const char *before = std::getenv("QLHID_USB")) {
            before_ = before;
        }
        set(value);
    }
    ~UsbEnvironment() { set(before_ ? before_->c_str() : nullptr); }
    UsbEnvironment(const UsbEnvironment &) = delete;
    UsbEnvironment &operator=(const UsbEnvironment &) = delete;

  private:
    static void set(const char *value) {
#if defined(_WIN32)
        _putenv_s("QLHID_USB", value != nullptr ? value : "");
#else
        value != nullptr ? setenv("QLHID_USB", value, 1) : unsetenv("QLHID_USB");
#endif
    }
    std::optional<std::string> before_;
};

TEST_F(UsbBackendTest, WithoutAChoiceLibusb10WhereItLoadsElseLibusb01) {
    const struct {
        const char *label;
        bool usb1_loads;
        const char *environment;  // QLHID_USB
        int32_t chosen;           // QLHID_SetUsbBackend before Init
        int32_t bound;
        int32_t modules;
        const char *detail;  // QLHID_LastError after Init
    } cases[] = {
        {"no choice", true, nullptr, QLHID_USB_AUTO, kAutomatic, 1, ""},
        // libusb-0.1's own result counts, not why libusb-1.0 did not load.
        {"no choice, no libusb-1.0", false, nullptr, QLHID_USB_AUTO, QLHID_USB_LIBUSB_0_1, 1, ""},
        {"QLHID_USB=libusb-0.1", true, "libusb-0.1", QLHID_USB_AUTO, QLHID_USB_LIBUSB_0_1, 1, ""},
        {"QLHID_USB=libusb-1.0", true, "libusb-1.0", QLHID_USB_AUTO, kAutomatic, 1, ""},
        {"QLHID_USB naming no library", true, "libusb", QLHID_USB_AUTO, kAutomatic, 1, ""},
        {"chosen over QLHID_USB", true, "libusb-1.0", QLHID_USB_LIBUSB_0_1, QLHID_USB_LIBUSB_0_1, 1,
         ""},
        {"libusb-1.0 chosen, not loading", false, nullptr, QLHID_USB_LIBUSB_1_0,
         QLHID_USB_LIBUSB_1_0, 0,
         "the USB library libusb-1.0.virtual could not be loaded: the virtual library is absent"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        UsbEnvironment environment(c.environment);
        set_usb1_present(c.usb1_loads);
        set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});
        int32_t bound = -1;
        ASSERT_EQ(QLHID_GetUsbBackend(&bound), QLHID_SUCCESS);
        EXPECT_EQ(bound, 0);  // nothing bound before the first Init
#if defined(_WIN32)
        if (c.chosen == QLHID_USB_LIBUSB_1_0) {
            EXPECT_EQ(QLHID_SetUsbBackend(c.chosen), QLHID_ERROR_INVALID_PARAM);
            EXPECT_STREQ(QLHID_LastError(), "libusb-1.0 is not a USB backend of this platform");
            continue;
        }
#endif
        ASSERT_EQ(QLHID_SetUsbBackend(c.chosen), QLHID_SUCCESS);
        EXPECT_EQ(QLHID_Init(), QLHID_SUCCESS);
        EXPECT_STREQ(QLHID_LastError(), c.detail);
        int32_t modules = -1;
        EXPECT_EQ(QLHID_GetCount(&modules), QLHID_SUCCESS);
        EXPECT_EQ(modules, c.modules);
        ASSERT_EQ(QLHID_GetUsbBackend(&bound), QLHID_SUCCESS);
        EXPECT_EQ(bound, c.bound);
        QLHID_Terminate();
    }
}

TEST_F(UsbBackendTest, NoOtherLibraryUnderAnOpenSession) {
    set_usb1_present(true);
    set_busses({Bus{{hid_device(0x2C7A, 0x0504)}}});
    ASSERT_EQ(QLHID_SetUsbBackend(QLHID_USB_AUTO), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    QLHID_Session *session = nullptr;
    ASSERT_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);

    EXPECT_EQ(QLHID_SetUsbBackend(QLHID_USB_LIBUSB_0_1), QLHID_ERROR_INVALID_PARAM);
    EXPECT_STREQ(QLHID_LastError(),
                 "sessions are open; close them before choosing the USB backend");
    EXPECT_EQ(QLHID_SetUsbBackend(7), QLHID_ERROR_INVALID_PARAM);
    EXPECT_STREQ(QLHID_LastError(), "7 names no USB backend");
    {
        // Nor through the environment: Init walks the same library again.
        UsbEnvironment environment("libusb-0.1");
        EXPECT_EQ(QLHID_Init(), QLHID_SUCCESS);
    }
    int32_t bound = -1;
    ASSERT_EQ(QLHID_GetUsbBackend(&bound), QLHID_SUCCESS);
    EXPECT_EQ(bound, kAutomatic);

    EXPECT_EQ(QLHID_Close(session), QLHID_SUCCESS);
    UsbEnvironment environment("libusb-0.1");
    EXPECT_EQ(QLHID_Init(), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_GetUsbBackend(&bound), QLHID_SUCCESS);
    EXPECT_EQ(bound, QLHID_USB_LIBUSB_0_1);  // no session open: the environment's choice
}

}  // namespace
}  // namespace qlhid::bench

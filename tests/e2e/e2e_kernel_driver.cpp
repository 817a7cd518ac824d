// SPDX-License-Identifier: MIT
// The kernel's HID driver and a module that goes away, through the real
// libusb-0.1: what Open does about the driver, and what a caller learns from
// QLHID_LastError and the log handler.
//
//   e2e_kernel_driver run bound     (qlhid-sim as it starts: usbhid holds the
//                                    interface) Open detaches it and the session works
//   e2e_kernel_driver run refused   (--detach-fails 13) Open fails with its line
//                                    and the detail, and leaves the driver
//   e2e_kernel_driver run free      (--no-kernel-driver) Open works as before
//   e2e_kernel_driver run gone      (a script whose module vanishes) the wait
//                                    ends at once with the time-out and says why
//   e2e_kernel_driver check STATE_DIR bound|refused|free|gone
//       afterwards: what the module saw of the driver and the set-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

// The run through libusb-1.0 (QLHID_USB; the tests always name one).
bool on_libusb1() {
    const char *wanted = std::getenv("QLHID_USB");
    return wanted != nullptr && std::string(wanted) == "libusb-1.0";
}

struct Lines {
    std::vector<std::string> output;
    std::vector<std::string> debugger;
};

void collect(void *user, int32_t channel, const char *line) {
    auto *lines = static_cast<Lines *>(user);
    (channel == QLHID_LOG_OUTPUT ? lines->output : lines->debugger).push_back(line);
}

const char kInfo[] = "firmware:2.1.0,hardware:1.0,serial:00000001";

// What a transfer to a module that is gone gives: ENODEV on Linux; libusb-win32
// knows no more than that the driver's request failed.
#if defined(_WIN32)
const std::string kGone = "-5 Input/output error";
#else
const std::string kGone = "-19 No such device";
#endif

int32_t info(QLHID_Session *session, std::string *text) {
    uint8_t answer[256];
    uint32_t length = sizeof answer;
    const int32_t status = QLHID_GetConfig(session, 5, answer, &length);
    text->clear();
    if (status == QLHID_SUCCESS && length >= 1 && length <= sizeof answer) {
        text->assign(reinterpret_cast<const char *>(answer), length - 1);
    }
    return status;
}

void run(const std::string &mode) {
    Lines lines;
    E2E_EQ(QLHID_SetLogHandler(collect, &lines), QLHID_SUCCESS);
    int32_t count = 0;
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    // The backend the environment chose is the one in use.
    int32_t backend = QLHID_USB_AUTO;
    E2E_EQ(QLHID_GetUsbBackend(&backend), QLHID_SUCCESS);
    E2E_EQ(backend, on_libusb1() ? QLHID_USB_LIBUSB_1_0 : QLHID_USB_LIBUSB_0_1);
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, 1);
    QLHID_Session *session = nullptr;
    std::string text;

    if (mode == "refused") {
        for (int attempt = 0; attempt < 2; ++attempt) {  // the driver stays
            E2E_EQ(QLHID_Open(0, &session), QLHID_ERROR_OPEN_FAILED);
            E2E_CHECK(session == nullptr);
            // libusb-1.0 names no driver and reports the refusal as its
            // LIBUSB_ERROR_OTHER (-5).
            E2E_EQ(std::string(QLHID_LastError()),
                   std::string(on_libusb1()
                                   ? "usb_detach_kernel_driver_np(0) could not detach the kernel "
                                     "driver: -5 Input/output error"
                                   : "usb_detach_kernel_driver_np(0) could not detach the kernel "
                                     "driver usbhid: -13 Permission denied"));
        }
        E2E_EQ(lines.output.size(), static_cast<size_t>(2));
        for (const std::string &line : lines.output) {
            E2E_EQ(line, std::string(on_libusb1()
                                         ? "usb_detach_kernel_driver_np interface: 0, ret: -5"
                                         : "usb_detach_kernel_driver_np interface: 0, ret: -13"));
        }
    } else if (mode == "gone") {
        E2E_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
        // The module vanishes instead of answering: the wait does not last
        // its second.
        const auto start = std::chrono::steady_clock::now();
        E2E_EQ(info(session, &text), QLHID_ERROR_TIMEOUT);
        const auto waited = std::chrono::steady_clock::now() - start;
        E2E_CHECK(waited < std::chrono::milliseconds(500));
        E2E_EQ(std::string(QLHID_LastError()),
               "the module is gone: usb_interrupt_read gave " + kGone);
        // The next request is not even written.
        E2E_EQ(info(session, &text), QLHID_ERROR_SEND_FAILED);
        E2E_EQ(std::string(QLHID_LastError()),
               "usb_interrupt_write of frame 1 of 1 (52 bytes) failed: " + kGone +
                   "; the module is gone");
        E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
        E2E_CHECK(lines.output.empty());
    } else {
        E2E_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
        E2E_EQ(info(session, &text), QLHID_SUCCESS);
        E2E_EQ(text, std::string(kInfo));
        E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
        // Nothing printed: a detached driver is no failure.
        E2E_CHECK(lines.output.empty());
        E2E_CHECK(lines.debugger.empty());
    }
    E2E_EQ(QLHID_SetLogHandler(nullptr, nullptr), QLHID_SUCCESS);
}

void check(const std::string &state_dir, const std::string &mode) {
    const std::vector<std::string> events =
        e2e::read_lines(e2e::module_dir(state_dir, 0) + "/events.log");
    if (mode == "bound") {
        // libusb-1.0 gives the interface back to the driver at Close.
        std::vector<std::string> expected = {"detach 0", "setconfiguration 1", "claim 0",
                                             "release 0"};
        if (on_libusb1()) {
            expected.push_back("attach 0");
        }
        E2E_CHECK(events == expected);
    } else if (mode == "gone") {
        // Nothing reaches a module that is gone, the release neither; only a
        // Linux host has a kernel driver to detach.
#if defined(_WIN32)
        // The virtual libusb0.dll notes each call it was given, the last one too.
        E2E_CHECK(events ==
                  (std::vector<std::string>{"setconfiguration 1", "claim 0", "release 0"}));
#else
        E2E_CHECK(events ==
                  (std::vector<std::string>{"detach 0", "setconfiguration 1", "claim 0"}));
#endif
    } else if (mode == "refused") {
        // Each open asked, and went no further.
        E2E_CHECK(events == (std::vector<std::string>{"detach 0", "detach 0"}));
    } else {
        E2E_CHECK(events ==
                  (std::vector<std::string>{"setconfiguration 1", "claim 0", "release 0"}));
    }
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"MODE", [](char **a) { run(a[0]); }},
                        {"STATE_DIR MODE", [](char **a) { check(a[0], a[1]); }});
}

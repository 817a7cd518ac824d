// SPDX-License-Identifier: MIT
#include "usb/usb_backend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/last_error.h"
#include "platform/platform.h"
#include "qlhid.h"
#include "usb/usb_api.h"

namespace qlhid {

namespace {

std::atomic<int32_t> forced_backend{0};
std::atomic<int32_t> bound_backend{0};
std::atomic<int32_t> live_sessions{0};
UsbExtras extras = {};

// The backend the environment names, kNone when it names none.
UsbBackend from_environment() {
    const char *name = std::getenv("QLHID_USB");
    if (name == nullptr) {
        return UsbBackend::kNone;
    }
    if (std::strcmp(name, "libusb-0.1") == 0) {
        return UsbBackend::kLibusb01;
    }
    if (std::strcmp(name, "libusb-1.0") == 0) {
        return UsbBackend::kLibusb10;
    }
    return UsbBackend::kNone;
}

void bind(UsbBackend wanted) {
    UsbExtras found = {};
    // Without a choice libusb-1.0 where the platform has it and it loads,
    // libusb-0.1 otherwise (Windows: libusb-win32 only).
    const bool automatic = wanted == UsbBackend::kNone;
    if ((automatic || wanted == UsbBackend::kLibusb10) &&
        platform::usb1_library_name() != nullptr) {
        if (bind_libusb10(&found)) {
            extras = found;
            bound_backend = static_cast<int32_t>(UsbBackend::kLibusb10);
            return;
        }
        if (!automatic) {
            bound_backend = static_cast<int32_t>(UsbBackend::kLibusb10);
            return;  // forced: no fallback, the detail says why nothing was found
        }
        clear_detail();  // libusb-0.1 is the fallback; its own result counts
    }
    extras = UsbExtras{};
    bind_libusb01();
    bound_backend = static_cast<int32_t>(UsbBackend::kLibusb01);
}

}  // namespace

UsbBackend bound_usb_backend() {
    return static_cast<UsbBackend>(bound_backend.load());
}

const char *usb_backend_name(UsbBackend backend) {
    switch (backend) {
        case UsbBackend::kLibusb01:
            return "libusb-0.1";
        case UsbBackend::kLibusb10:
            return "libusb-1.0";
        case UsbBackend::kNone:
            break;
    }
    return "";
}

const UsbExtras &usb_extras() {
    return extras;
}

void session_opened() {
    ++live_sessions;
}

void session_closed() {
    --live_sessions;
}

void bind_chosen_backend() {
    UsbBackend wanted = static_cast<UsbBackend>(forced_backend.load());
    if (wanted == UsbBackend::kNone) {
        wanted = from_environment();
    }
    const UsbBackend bound = bound_usb_backend();
    if (bound != UsbBackend::kNone && live_sessions.load() > 0) {
        if (bound == UsbBackend::kLibusb01) {
            bind_libusb01();  // as every Init has done: binds again to the same entry points
        }
        return;  // never another backend under an open session
    }
    bind(wanted);
}

void reset_usb_backend() {
    forced_backend = 0;
    bound_backend = 0;
    live_sessions = 0;
    extras = UsbExtras{};
}

void bind_usb_library() {
    bind_chosen_backend();
}

}  // namespace qlhid

using namespace qlhid;

extern "C" {

QLHID_API int32_t QLHID_SetUsbBackend(int32_t backend) {
    const DetailScope call;
    if (backend != QLHID_USB_AUTO && backend != QLHID_USB_LIBUSB_0_1 &&
        backend != QLHID_USB_LIBUSB_1_0) {
        set_detail("%d names no USB backend", static_cast<int>(backend));
        return call.finish(QLHID_ERROR_INVALID_PARAM);
    }
    if (backend == QLHID_USB_LIBUSB_1_0 && platform::usb1_library_name() == nullptr) {
        set_detail("libusb-1.0 is not a USB backend of this platform");
        return call.finish(QLHID_ERROR_INVALID_PARAM);
    }
    if (live_sessions.load() > 0) {
        set_detail("sessions are open; close them before choosing the USB backend");
        return call.finish(QLHID_ERROR_INVALID_PARAM);
    }
    forced_backend = backend;
    return QLHID_SUCCESS;
}

QLHID_API int32_t QLHID_GetUsbBackend(int32_t *backend) {
    const DetailScope call;
    if (backend == nullptr) {
        set_detail("the backend out-pointer is null");
        return call.finish(QLHID_ERROR_INVALID_PARAM);
    }
    *backend = bound_backend.load();
    return QLHID_SUCCESS;
}

}  // extern "C"

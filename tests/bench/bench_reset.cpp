// SPDX-License-Identifier: MIT
// Brings the bench and the library's process-wide state back to the state of a
// freshly loaded library.
#include "bench.h"
#include "bench_state.h"
#include "common/last_error.h"
#include "usb/discovery.h"
#include "usb/hotplug.h"
#include "usb/usb_api.h"
#include "usb/usb_backend.h"

namespace qlhid::bench {

void reset() {
    detail::reset_usb();
    detail::reset_usb1();
    qlhid::forget_libusb10();
    qlhid::reset_usb_backend();
    // The run's own library, whatever QLHID_USB in the environment says.
    QLHID_SetUsbBackend(on_libusb1() ? QLHID_USB_LIBUSB_1_0 : QLHID_USB_LIBUSB_0_1);
    detail::reset_platform();
    qlhid::usb_api = UsbApi{};
    qlhid::clear_detail();  // the calling thread's
    QLHID_SetLogHandler(nullptr, nullptr);
    for (DeviceSlot &slot : qlhid::device_table) {
        slot = DeviceSlot{};
    }
    for (SlotIdentity &identity : qlhid::slot_identity) {
        identity = SlotIdentity{};
    }
    qlhid::reset_hotplug();
    qlhid::table_count = 0;
    qlhid::reported_count = 0;
}

}  // namespace qlhid::bench

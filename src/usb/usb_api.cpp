// SPDX-License-Identifier: MIT
#include "usb/usb_api.h"

#include "common/last_error.h"
#include "platform/platform.h"

namespace qlhid {

const char *const kUsbSlotNames[kUsbSlotCount] = {
#define QLHID_USB_NAME(slot, name, result, parameters) #name,
    QLHID_USB_ENTRY_POINTS(QLHID_USB_NAME)
#undef QLHID_USB_NAME
};

UsbApi usb_api = {};

namespace {

// The entry points without which no module can be found or opened.
constexpr UsbSlot kNeededSlots[] = {kUsbGetBusses,      kUsbOpen,           kUsbSetConfiguration,
                                    kUsbClaimInterface, kUsbInterruptWrite, kUsbInterruptRead};

UsbProc find_entry(void *library, const char *name) {
    return reinterpret_cast<UsbProc>(platform::find_symbol(library, name));
}

}  // namespace

bool bind_libusb01() {
    void *library = platform::load_library(platform::usb_library_name());
    if (library == nullptr) {
        set_detail("the USB library %s could not be loaded: %s", platform::usb_library_name(),
                   platform::load_failure());
        return false;
    }
    for (int i = 0; i < kUsbSlotCount; ++i) {
        usb_api.slot[i] = find_entry(library, kUsbSlotNames[i]);
    }
    bool complete = true;
    for (UsbSlot needed : kNeededSlots) {
        if (usb_api.slot[needed] == nullptr) {
            set_detail("the USB library %s lacks the entry point %s", platform::usb_library_name(),
                       kUsbSlotNames[needed]);
            complete = false;
            break;
        }
    }
    if (auto init = usb_entry<kUsbInit>()) {
        init();
    }
    return complete;
}

}  // namespace qlhid

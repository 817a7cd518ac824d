// SPDX-License-Identifier: MIT
// Which USB library the library reaches modules through: libusb-1.0 where it
// loads (Linux), libusb-0.1 otherwise, or the one a caller forced. Both fill
// the same slots (usb/usb_api.h) with the same signatures and results, so the
// rest of the library does not know which one it talks to. What only
// libusb-1.0 can do is offered here, null on libusb-0.1.
#ifndef QLHID_USB_USB_BACKEND_H
#define QLHID_USB_USB_BACKEND_H

#include <cstdint>

struct usb_dev_handle;

namespace qlhid {

enum class UsbBackend : int32_t {
    kNone = 0,  // none bound yet (QLHID_USB_AUTO)
    kLibusb01 = 1,
    kLibusb10 = 2,
};

// What only libusb-1.0 offers. Each entry is null on libusb-0.1.
struct UsbExtras {
    // Takes a packet that already arrived: a read that does not wait when the
    // handle's IN transfer has been pending since the last read, and waits
    // until it has been pending `settle_ms` when it had to be submitted afresh
    // (the first read, or after a failure) or when `after_a_packet` says that
    // the caller just took one (the module may have more queued, and the
    // transfer submitted again after it has had no time to bring it). The
    // bytes read, 0 when nothing is waiting, or a negative errno. The same IN
    // transfer as usb_interrupt_read's, so nothing is lost.
    int (*take_waiting)(usb_dev_handle *handle, int endpoint, char *bytes, int size,
                        uint32_t settle_ms, bool after_a_packet);
    // Cancels the transfers of `handle` in flight; any thread, any time. A
    // packet that completed meanwhile is kept for the next read.
    void (*cancel_transfers)(usb_dev_handle *handle);
    // Hot-plug callbacks (where libusb-1.0 has them): watch_bus(true) has the
    // USB library report arrivals and departures, (false) stops it; true while
    // it reports. The caller holds TableWrite. Since watching began, the first
    // call of await_bus_change gives 1 at once (a change may have come between
    // the caller's last walk and the start).
    bool (*watch_bus)(bool on);
    // Handles the USB library's events for at most `limit_ms` (0: once,
    // without waiting), until it reports a change: 1 when it did since the
    // last call, 0 when the time ran out first, -1 when the bus is not
    // watched. Any thread, no lock held.
    int (*await_bus_change)(uint32_t limit_ms);
};

// The backend the slots hold now (kNone before the first binding).
UsbBackend bound_usb_backend();
// The name of a backend: "libusb-0.1", "libusb-1.0", "" for kNone.
const char *usb_backend_name(UsbBackend backend);
// libusb-1.0's additions while it is bound; all null otherwise.
const UsbExtras &usb_extras();

// Counted by Open and Close: the backend is never changed under an open session.
void session_opened();
void session_closed();

// Binds the backend a caller forced (QLHID_SetUsbBackend), else the one the
// environment's QLHID_USB names ("libusb-0.1" or "libusb-1.0"), else the
// platform's first choice; keeps the bound one while sessions are open.
void bind_chosen_backend();

// Back to the state of a freshly loaded library: nothing forced, nothing bound,
// no session counted (the bench's reset).
void reset_usb_backend();

// The libusb-1.0 backend's side (usb/libusb1_backend.cpp; false where the
// platform has no libusb-1.0): loads it, fills the slots and the extras.
// False, with the detail saying why, when it cannot be used.
bool bind_libusb10(UsbExtras *extras);
// Forgets libusb-1.0's context, entry points and records without calling it
// (the bench's reset, whose virtual libusb-1.0 starts anew).
void forget_libusb10();

}  // namespace qlhid

#endif

// SPDX-License-Identifier: MIT
// The table of libusb-0.1 entry points, looked up by name at run time.
//
// QLHID_USB_ENTRY_POINTS is the one list of them: each entry gives the slot's
// name, the entry point's name, its result type and its parameters. The slot
// order, the names and the typed accessor usb_entry<slot>() all come from it,
// so a call site cannot pair a slot with another entry point's signature.
#ifndef QLHID_USB_USB_API_H
#define QLHID_USB_USB_API_H

#include <cstddef>

struct usb_device;
struct usb_bus;
struct usb_dev_handle;

// X(Slot, name, result, (parameters)), in slot order: only the entry points the
// library calls. The signatures are the library's view of libusb-0.1. With the
// libusb-1.0 backend (usb/libusb1_backend.h) the slots hold that backend's
// functions of the same signatures instead.
#define QLHID_USB_ENTRY_POINTS(X)                                                          \
    X(Init, usb_init, void, ())                                                            \
    X(FindBusses, usb_find_busses, int, ())                                                \
    X(FindDevices, usb_find_devices, int, ())                                              \
    X(SetDebug, usb_set_debug, void, (int level))                                          \
    X(GetBusses, usb_get_busses, usb_bus *, ())                                            \
    X(Open, usb_open, usb_dev_handle *, (struct usb_device * device))                      \
    X(Close, usb_close, int, (usb_dev_handle * handle))                                    \
    X(SetConfiguration, usb_set_configuration, int, (usb_dev_handle * handle, int value))  \
    X(ClaimInterface, usb_claim_interface, int, (usb_dev_handle * handle, int number))     \
    X(ReleaseInterface, usb_release_interface, int, (usb_dev_handle * handle, int number)) \
    X(InterruptWrite, usb_interrupt_write, int,                                            \
      (usb_dev_handle * handle, int endpoint, const char *bytes, int size, int timeout))   \
    X(InterruptRead, usb_interrupt_read, int,                                              \
      (usb_dev_handle * handle, int endpoint, char *bytes, int size, int timeout))         \
    X(GetStringSimple, usb_get_string_simple, int,                                         \
      (usb_dev_handle * handle, int index, char *text, size_t size))                       \
    /* Linux's libusb-0.1 only (null elsewhere): the kernel driver of an interface */      \
    X(GetDriverNp, usb_get_driver_np, int,                                                 \
      (usb_dev_handle * handle, int interface_number, char *name, unsigned int size))      \
    X(DetachKernelDriverNp, usb_detach_kernel_driver_np, int,                              \
      (usb_dev_handle * handle, int interface_number))

namespace qlhid {

enum UsbSlot : int {
#define QLHID_USB_SLOT(slot, name, result, parameters) kUsb##slot,
    QLHID_USB_ENTRY_POINTS(QLHID_USB_SLOT)
#undef QLHID_USB_SLOT
        kUsbSlotCount
};

// Position i holds the name of the entry point of slot i.
extern const char *const kUsbSlotNames[kUsbSlotCount];

// The signature of each slot's entry point: UsbEntryFn<kUsbOpen> and so on.
template <UsbSlot kSlot>
struct UsbEntryType;
#define QLHID_USB_ENTRY_TYPE(slot, name, result, parameters) \
    template <>                                              \
    struct UsbEntryType<kUsb##slot> {                        \
        using type = result(*) parameters;                   \
    };
QLHID_USB_ENTRY_POINTS(QLHID_USB_ENTRY_TYPE)
#undef QLHID_USB_ENTRY_TYPE
template <UsbSlot kSlot>
using UsbEntryFn = typename UsbEntryType<kSlot>::type;

// A looked-up entry point as stored; usb_entry gives it its type back.
using UsbProc = void (*)();

struct UsbApi {
    UsbProc slot[kUsbSlotCount];
};

// Process-wide; all null until the first binding, never cleared.
extern UsbApi usb_api;

// Fills the slots from the loaded libusb-0.1 (looked up by name) and calls usb_init. False,
// with the calling thread's detail saying why, when the library cannot be loaded or lacks an
// entry point that discovery and sessions need (the slots it has are filled all the same).
bool bind_libusb01();

// Binds the USB library of the chosen backend (usb/usb_backend.h) and calls its usb_init.
void bind_usb_library();

// The entry point of `kSlot` with its own signature; null when the library
// does not offer it.
template <UsbSlot kSlot>
inline UsbEntryFn<kSlot> usb_entry() {
    return reinterpret_cast<UsbEntryFn<kSlot>>(usb_api.slot[kSlot]);
}

}  // namespace qlhid

#endif

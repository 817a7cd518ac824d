// SPDX-License-Identifier: MIT
// The table of libusb-1.0 entry points, looked up by name at run time: the
// same shape as the libusb-0.1 table (usb/usb_api.h), one list giving each
// slot's name, entry point, result and parameters, and a typed accessor.
//
// Adding one: a line in QLHID_USB1_ENTRY_POINTS, a place in kOptional1Slots
// (usb/libusb1_backend.cpp) when the backend works without it, and the bench's
// virtual libusb-1.0 (tests/bench/virtual_usb1.cpp) offers it with the same
// signature.
#ifndef QLHID_USB_LIBUSB1_API_H
#define QLHID_USB_LIBUSB1_API_H

#include <libusb-1.0/libusb.h>
#include <sys/types.h>

#include <cstdint>

// X(Slot, name, result, (parameters)), in slot order.
#define QLHID_USB1_ENTRY_POINTS(X)                                                                 \
    X(Init, libusb_init, int, (libusb_context * *context))                                         \
    X(SetOption, libusb_set_option, int,                                                           \
      (libusb_context * context, enum libusb_option option, ...))                                  \
    X(SetLogCb, libusb_set_log_cb, void, (libusb_context * context, libusb_log_cb cb, int mode))   \
    X(GetDeviceList, libusb_get_device_list, ssize_t,                                              \
      (libusb_context * context, libusb_device * **list))                                          \
    X(FreeDeviceList, libusb_free_device_list, void, (libusb_device * *list, int unref))           \
    X(RefDevice, libusb_ref_device, libusb_device *, (libusb_device * device))                     \
    X(UnrefDevice, libusb_unref_device, void, (libusb_device * device))                            \
    X(GetDeviceDescriptor, libusb_get_device_descriptor, int,                                      \
      (libusb_device * device, struct libusb_device_descriptor * descriptor))                      \
    X(GetConfigDescriptor, libusb_get_config_descriptor, int,                                      \
      (libusb_device * device, uint8_t index, struct libusb_config_descriptor * *config))          \
    X(FreeConfigDescriptor, libusb_free_config_descriptor, void,                                   \
      (struct libusb_config_descriptor * config))                                                  \
    X(GetBusNumber, libusb_get_bus_number, uint8_t, (libusb_device * device))                      \
    X(GetDeviceAddress, libusb_get_device_address, uint8_t, (libusb_device * device))              \
    X(Open, libusb_open, int, (libusb_device * device, libusb_device_handle * *handle))            \
    X(Close, libusb_close, void, (libusb_device_handle * handle))                                  \
    X(SetConfiguration, libusb_set_configuration, int, (libusb_device_handle * handle, int value)) \
    X(ClaimInterface, libusb_claim_interface, int, (libusb_device_handle * handle, int number))    \
    X(ReleaseInterface, libusb_release_interface, int,                                             \
      (libusb_device_handle * handle, int number))                                                 \
    X(KernelDriverActive, libusb_kernel_driver_active, int,                                        \
      (libusb_device_handle * handle, int number))                                                 \
    X(DetachKernelDriver, libusb_detach_kernel_driver, int,                                        \
      (libusb_device_handle * handle, int number))                                                 \
    X(AttachKernelDriver, libusb_attach_kernel_driver, int,                                        \
      (libusb_device_handle * handle, int number))                                                 \
    X(ControlTransfer, libusb_control_transfer, int,                                               \
      (libusb_device_handle * handle, uint8_t request_type, uint8_t request, uint16_t value,       \
       uint16_t index, unsigned char *data, uint16_t length, unsigned int timeout))                \
    X(AllocTransfer, libusb_alloc_transfer, struct libusb_transfer *, (int iso_packets))           \
    X(FreeTransfer, libusb_free_transfer, void, (struct libusb_transfer * transfer))               \
    X(SubmitTransfer, libusb_submit_transfer, int, (struct libusb_transfer * transfer))            \
    X(CancelTransfer, libusb_cancel_transfer, int, (struct libusb_transfer * transfer))            \
    X(HandleEventsTimeoutCompleted, libusb_handle_events_timeout_completed, int,                   \
      (libusb_context * context, struct timeval * timeout, int *completed))                        \
    X(HasCapability, libusb_has_capability, int, (uint32_t capability))                            \
    X(HotplugRegisterCallback, libusb_hotplug_register_callback, int,                              \
      (libusb_context * context, int events, int flags, int vendor_id, int product_id,             \
       int device_class, libusb_hotplug_callback_fn callback, void *user_data,                     \
       libusb_hotplug_callback_handle *handle))                                                    \
    X(HotplugDeregisterCallback, libusb_hotplug_deregister_callback, void,                         \
      (libusb_context * context, libusb_hotplug_callback_handle handle))

namespace qlhid {

// Turns the single entry-point list into slot numbers, a name table and one function type per
// slot, so the three cannot drift apart. Binding looks up each name by its slot number and stores
// the untyped address at the same index; usb1_entry then casts it back to that slot's type at the
// call. Values start at 0 in list order (Init is 0, SetOption 1, SetLogCb 2), and the closing
// kUsb1SlotCount is therefore the length of the list and the size of both arrays.
enum Usb1Slot : int {
#define QLHID_USB1_SLOT(slot, name, result, parameters) kUsb1##slot,
    QLHID_USB1_ENTRY_POINTS(QLHID_USB1_SLOT)
#undef QLHID_USB1_SLOT
        kUsb1SlotCount
};

// Defined in libusb1_backend.cpp from the same list, so index kUsb1Init holds "libusb_init". The
// text is passed to the symbol lookup as it stands: a misspelled name still compiles and shows
// only when binding does not find it.
extern const char *const kUsb1SlotNames[kUsb1SlotCount];

// Declared but not defined on purpose: a value without a line in the list, such as kUsb1SlotCount,
// fails to compile instead of getting a wrong type.
template <Usb1Slot kSlot>
struct Usb1EntryType;
// The parameter list arrives in its own parentheses, which keeps its commas inside one macro
// argument and lets it follow the pointer directly: Close becomes void (*)(libusb_device_handle
// *handle). The "..." of SetOption is kept too, and it matters, because a variadic function must
// be called through a variadic type.
#define QLHID_USB1_ENTRY_TYPE(slot, name, result, parameters) \
    template <>                                               \
    struct Usb1EntryType<kUsb1##slot> {                       \
        using type = result(*) parameters;                    \
    };
// These specializations have to stand before the first use of Usb1EntryFn with a slot, as the type
// must be complete by then.
QLHID_USB1_ENTRY_POINTS(QLHID_USB1_ENTRY_TYPE)
#undef QLHID_USB1_ENTRY_TYPE
template <Usb1Slot kSlot>
using Usb1EntryFn = typename Usb1EntryType<kSlot>::type;

using Usb1Proc = void (*)();

// A plain value that is copied whole. bind_libusb10 fills a local one and assigns it to usb1_api
// only once every required entry point is found, so a failed lookup leaves the earlier table as it
// was.
struct Usb1Api {
    // Indexed by Usb1Slot. After a successful bind, null can remain only in the slots listed in
    // kOptional1Slots; before the first bind every slot is null.
    Usb1Proc slot[kUsb1SlotCount];
};

// Process-wide; filled when the backend is bound, never cleared but by the bench.
extern Usb1Api usb1_api;

// The slot is a template argument, so the result has the exact signature and the compiler checks
// the arguments of each call. Test the result for null where the slot is optional, as
// backend_watch_bus does before it registers its callback. The backend calls the required ones
// untested, relying on bind_libusb10 having refused a library that lacks one.
template <Usb1Slot kSlot>
inline Usb1EntryFn<kSlot> usb1_entry() {
    // The address must be cast back to its real type before the call, since calling through
    // Usb1Proc would be undefined. Nothing compares this type with the loaded library: the
    // signature written in the list is taken at its word.
    return reinterpret_cast<Usb1EntryFn<kSlot>>(usb1_api.slot[kSlot]);
}

}  // namespace qlhid

#endif

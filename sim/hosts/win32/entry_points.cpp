// SPDX-License-Identifier: MIT
// The libusb-0.1 entry points of the virtual libusb0.dll, exported under their
// own names (libusb0.def). Discovery, sessions and interrupt transfers reach
// the virtual modules; the rest of the interface is present, as in the real
// DLL, and fails as libusb-win32 fails a request its driver refuses (EIO).
#include "sim_environment.h"
#include "virtual_bus.h"

namespace bus = qlhid::sim::win32;

namespace {
constexpr int kErrNotSupported = bus::kErrIo;
}

extern "C" {

// Discovery. A program that qlhid-sim started gets its modules at the first call.
void usb_init(void) {
    bus::configure_from_environment();
}
void usb_set_debug(int) {}
int usb_find_busses(void) {
    bus::configure_from_environment();
    bus::find_busses();
    return 0;
}
int usb_find_devices(void) {
    bus::configure_from_environment();
    bus::find_devices();
    return 0;
}
struct usb_bus *usb_get_busses(void) {
    bus::configure_from_environment();
    return bus::get_busses();
}

usb_dev_handle *usb_open(struct usb_device *dev) {
    return bus::open(dev);
}
int usb_close(usb_dev_handle *dev) {
    return bus::close(dev);
}
int usb_set_configuration(usb_dev_handle *dev, int configuration) {
    return bus::set_configuration(dev, configuration);
}
int usb_claim_interface(usb_dev_handle *dev, int interface_number) {
    return bus::claim_interface(dev, interface_number);
}
int usb_release_interface(usb_dev_handle *dev, int interface_number) {
    return bus::release_interface(dev, interface_number);
}
int usb_interrupt_write(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout) {
    return bus::interrupt_write(dev, ep, bytes, size, timeout);
}
int usb_interrupt_read(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout) {
    return bus::interrupt_read(dev, ep, bytes, size, timeout);
}
int usb_get_string_simple(usb_dev_handle *dev, int index, char *text, size_t size) {
    return bus::get_string_simple(dev, index, text, size);
}

// Present but not served by the virtual bus.
int usb_get_string(usb_dev_handle *, int, int, char *, size_t) {
    return kErrNotSupported;
}

int usb_get_descriptor_by_endpoint(usb_dev_handle *, int, unsigned char, unsigned char, void *,
                                   int) {
    return kErrNotSupported;
}
int usb_get_descriptor(usb_dev_handle *, unsigned char, unsigned char, void *, int) {
    return kErrNotSupported;
}
int usb_bulk_write(usb_dev_handle *, int, char *, int, int) {
    return kErrNotSupported;
}
int usb_bulk_read(usb_dev_handle *, int, char *, int, int) {
    return kErrNotSupported;
}
int usb_control_msg(usb_dev_handle *, int, int, int, int, char *, int, int) {
    return kErrNotSupported;
}
int usb_set_altinterface(usb_dev_handle *, int) {
    return kErrNotSupported;
}
int usb_resetep(usb_dev_handle *, unsigned int) {
    return kErrNotSupported;
}
int usb_clear_halt(usb_dev_handle *, unsigned int) {
    return kErrNotSupported;
}
int usb_reset(usb_dev_handle *) {
    return kErrNotSupported;
}
int usb_reset_ex(usb_dev_handle *, unsigned int) {
    return kErrNotSupported;
}
const char *usb_strerror(void) {
    return "not supported by the virtual USB bus";
}
// The interface names this function after the record it gives.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
struct usb_device *usb_device(usb_dev_handle *dev) {
    return bus::device_record(dev);
}
#pragma GCC diagnostic pop
int usb_install_service_np(void) {
    return kErrNotSupported;
}
int usb_uninstall_service_np(void) {
    return kErrNotSupported;
}
int usb_install_driver_np(const char *) {
    return kErrNotSupported;
}
const void *usb_get_version(void) {
    return nullptr;
}
int usb_isochronous_setup_async(usb_dev_handle *, void **, unsigned char, int) {
    return kErrNotSupported;
}
int usb_bulk_setup_async(usb_dev_handle *, void **, unsigned char) {
    return kErrNotSupported;
}
int usb_interrupt_setup_async(usb_dev_handle *, void **, unsigned char) {
    return kErrNotSupported;
}
int usb_submit_async(void *, char *, int) {
    return kErrNotSupported;
}
int usb_reap_async(void *, int) {
    return kErrNotSupported;
}
int usb_free_async(void **) {
    return kErrNotSupported;
}

}  // extern "C"

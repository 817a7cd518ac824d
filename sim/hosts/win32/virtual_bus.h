// SPDX-License-Identifier: MIT
// The virtual libusb0.dll's bus: the port core's devices (sim/device/) as
// libusb-0.1 devices with the Windows records, their handles and their
// interrupt transfers in real time. The exported entry points
// (entry_points.cpp) and the control functions for test programs (control.cpp)
// are thin layers over this.
//
// Thread safety: every function may be called from any thread. Transfers on
// different devices run in parallel; a read waits without holding any lock.
#ifndef QLHID_SIM_WIN32_VIRTUAL_BUS_H
#define QLHID_SIM_WIN32_VIRTUAL_BUS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/module.h"
#include "device/port_device.h"
#include "device/record_store.h"
#include "script/script.h"
#include "usb/usb_records.h"

namespace qlhid::sim::win32 {

// The negative error codes libusb-win32 gives: EIO for whatever its driver
// fails (a vanished device, an interface another handle holds, more data than
// the buffer takes), EINVAL for a bad argument or a handle not set up for the
// call (no configuration set, no interface claimed through it), and a code of
// its own for a transfer's time-out.
constexpr int kErrIo = -5;
constexpr int kErrInvalid = -22;
constexpr int kErrTimedOut = -116;

// Replaces every module with these, in order, as libusb-win32 lists them: all
// on bus "bus-0", named by their driver's device number from 1 with vendor
// and product ("\\.\libusb0-0001--0x2c7a-0x0504"). Records and handles of
// earlier modules stay valid memory: their handles fail with kErrIo and their
// records cannot be opened.
void set_modules(const std::vector<ModuleScript> &modules);
size_t module_count();
// The current modules record their transfers in `writer` from now on (null: none).
void capture_modules(PcapWriter *writer);
// Runs `fn` on module `index`; false when there is no such module.
bool with_module(size_t index, const std::function<void(Module &)> &fn);
// The set-up calls and unusual events module `index`'s device saw
// (port/device_events.h).
std::vector<std::string> device_events(size_t index);
// Handles opened on module `index` and not yet closed.
size_t open_handles(size_t index);

// From now on usb_set_configuration ("setconfiguration"),
// usb_claim_interface ("claim") or usb_release_interface ("release") on module
// `index` gives `result`; false for an unknown module or call.
bool force_result(size_t index, const std::string &call, int result);

// The libusb-0.1 calls.
void find_busses();
void find_devices();
struct usb_bus *get_busses();
usb_dev_handle *open(struct usb_device *device);
int close(usb_dev_handle *handle);
struct usb_device *device_record(usb_dev_handle *handle);
int set_configuration(usb_dev_handle *handle, int value);
int claim_interface(usb_dev_handle *handle, int number);
int release_interface(usb_dev_handle *handle, int number);
// The device's string descriptor `index`, as usb_get_string_simple gives it.
int get_string_simple(usb_dev_handle *handle, int index, char *text, size_t size);
int interrupt_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size,
                    int timeout_ms);
int interrupt_read(usb_dev_handle *handle, int endpoint, char *bytes, int size, int timeout_ms);

}  // namespace qlhid::sim::win32

#endif

// SPDX-License-Identifier: MIT
// The bench's shared state, for its own source files only.
#ifndef QLHID_TESTS_BENCH_BENCH_STATE_H
#define QLHID_TESTS_BENCH_BENCH_STATE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "device/kernel_driver.h"
#include "device/port_device.h"
#include "device/record_store.h"
#include "device/setup_calls.h"
#include "usb/usb_records.h"

namespace qlhid::bench::detail {

// What the bench knows of one device record.
struct DeviceState {
    int id = 0;
    bool unplugged = false;
    sim::port::KernelDriver kernel_driver;
    std::vector<std::string> strings;  // string descriptor i + 1 at [i]
    // The device's module as the port core serves it; null for a device
    // without a module.
    std::unique_ptr<sim::port::PortDevice> port;
    // Its open handles (closed ones go at the next open), for the claims.
    std::vector<struct HandleState *> handles;
};

struct HandleState {
    int id = 0;
    DeviceState *device = nullptr;
    bool open = true;
    uint32_t claimed = 0;  // interfaces this handle holds (bit n: interface n)
};

struct UsbState {
    // Where the transfers of devices are recorded (capture_transfers); null: nowhere.
    sim::PcapWriter *capture = nullptr;
    uint64_t transfers = 0;  // numbers them for the capture
    std::mutex mutex;
    bool library_present = true;
    bool usb1_present = false;  // the virtual libusb-1.0
    std::set<std::string> removed;
    std::vector<std::string> loads;

    std::vector<std::unique_ptr<sim::port::RecordStore>> stores;  // every description since reset
    usb_bus *head = nullptr;                                // the last description's first bus
    std::vector<std::vector<struct usb_device *>> current;  // the last description's records
    // Every record of a description since reset; a module that stayed on the
    // bus from one description to the next has one state under both records.
    std::map<const struct usb_device *, std::shared_ptr<DeviceState>> devices;
    int next_device_id = 0;

    std::vector<std::unique_ptr<HandleState>> handles;  // index = id - 1
    std::set<const HandleState *> known_handles;        // those of `handles`, to look up
    // Handles of earlier tests, kept so their addresses are never handed out
    // again: a session a test forgot to close stays stale for good.
    std::vector<std::unique_ptr<HandleState>> retired_handles;
    // Reads in a row that found the virtual clock where the previous one left it.
    uint32_t reads_without_time = 0;
    uint32_t last_read_clock = 0;
    std::vector<UsbCall> calls;
    size_t stale_calls = 0;
    bool open_fails = false;
    int open_error = 0;
    size_t reads_until_failure = 0;  // with read_failure set
    int read_failure = 0;
    sim::port::ForcedResults results;
    // Changes waiting for their time (at_find_devices), in the order given.
    std::vector<std::pair<uint32_t, std::function<void()>>> scheduled;
};

UsbState &usb_state();

// Makes `port` (device `address` on bus `bus`) record its transfers where
// capture_transfers says; the caller holds usb_state().mutex.
void capture_device(UsbState &state, sim::port::PortDevice &port, size_t bus, size_t address);

// Resets the parts of the bench kept by each file.
void reset_platform();
void reset_usb();

// True while some session lock is held (read by the call log).
bool any_lock_held();

// The virtual clock's movements since reset in microseconds, never wrapping
// (the clock the device stages run on).
int64_t elapsed_us();

// Appends a call to the log; the caller holds usb_state().mutex.
void record_call(UsbState &state, const char *name, std::vector<long long> args);

// The handle's state, or null (and a stale call counted) when it is not open.
// The caller holds usb_state().mutex.
HandleState *live_handle(UsbState &state, usb_dev_handle *handle);

// What usbfs answers set-up call `call` on `value` of `handle` while other
// handles hold interfaces of its device: kErrBusy for a claim of an interface
// another open handle holds, and for a configuration while any handle holds
// one; 0 otherwise. The caller holds usb_state().mutex.
int claim_refusal(const UsbState &state, const HandleState &handle, sim::port::SetupCall call,
                  int value);
// Notes an accepted claim or release of interface `value` on the handle (a
// closed handle holds nothing).
void note_claim(HandleState &handle, sim::port::SetupCall call, int value);
// True while an open handle of `device` holds interface `value` (usbfs then
// names the driver "usbfs"). The caller holds usb_state().mutex.
bool interface_claimed(const UsbState &state, const DeviceState &device, int value);

// Makes `handle` (open, on `device`) one of the bench's handles and gives
// it. The caller holds usb_state().mutex.
HandleState *add_handle(UsbState &state, DeviceState *device);

// Queues libusb-1.0's hot-plug messages for a new description (`before`, the
// records of the one it replaces); set_busses calls it holding
// usb_state().mutex. Nothing where no virtual libusb-1.0 is built.
void note_hotplug(UsbState &state, const std::vector<std::vector<struct usb_device *>> &before);

// The transfer entry points (virtual_transfer.cpp).
int virtual_interrupt_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size,
                            int timeout);
int virtual_interrupt_read(usb_dev_handle *handle, int endpoint, char *bytes, int size,
                           int timeout);

// The entry point the virtual library offers under a libusb-0.1 name, or null.
void *virtual_entry_point(const std::string &name);
// The entry point the virtual libusb-1.0 offers under its name, or null
// (virtual_usb1.cpp), its reset and the transfers in flight.
void *virtual_usb1_entry_point(const std::string &name);
// Applies the changes at_find_devices scheduled that are due; how many. Takes
// usb_state().mutex itself.
int apply_scheduled_changes();
void reset_usb1();
size_t transfers_in_flight();

}  // namespace qlhid::bench::detail

#endif

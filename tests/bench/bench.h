// SPDX-License-Identifier: MIT
// The in-process virtual bench: the platform seam and a virtual libusb-0.1 for
// tests that link the library core.
//
// Everything here is process-wide. reset() brings the bench and the library's
// own process-wide state back to how they are when the library has just been
// loaded; BenchTest (bench_test.h) calls it around every test.
//
// Thread safety: every function may be called from any thread.
#ifndef QLHID_TESTS_BENCH_BENCH_H
#define QLHID_TESTS_BENCH_BENCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "device/layout.h"
#include "qlhid.h"

struct usb_device;

namespace qlhid::sim {
class Module;
class PcapWriter;
}  // namespace qlhid::sim

namespace qlhid::bench {

// Errno values a Linux kernel gives through libusb-0.1, negated.
constexpr int kErrTimedOut = -110;
constexpr int kErrOverflow = -75;
constexpr int kErrNoDevice = -19;
constexpr int kErrBadHandle = -9;
constexpr int kErrPipe = -32;
constexpr int kErrBusy = -16;
constexpr int kErrNoData = -61;
constexpr int kErrAccess = -13;

// ---- Reset ----

// Restores the whole bench: a complete virtual libusb-0.1 with no busses, no
// recorded calls, default results, empty captures, zeroed lock counters, the
// clock at 0 and a fixed local time. Also zeroes the library's UsbApi (and its
// optional entry points), device table and counts, removes its log handler and
// empties the calling thread's QLHID_LastError, as after loading the library.
// Sessions still open are not closed; their handles become stale.
void reset();

// ---- Virtual clock ----

// tick_ms() reads it; sleep_ms() and waiting virtual reads advance it.
uint32_t clock_ms();
void set_clock_ms(uint32_t now);
void advance_clock_ms(uint32_t ms);
// Calls of sleep_ms and the milliseconds they asked for, since reset.
uint32_t sleep_calls();
uint64_t slept_ms();

// Bytes that pages_allocate gave and pages_release has not taken back yet
// (never reset: a session still open holds its pages across a reset).
int64_t pages_held();

// What local_time() gives.
void set_local_time(const platform::LocalTime &time);

// ---- Code page of file names ----

// The bytes is_lead_byte() reports as beginning a two-byte character, as
// inclusive ranges: {{0x81, 0x9F}, {0xE0, 0xFC}} is code page 932. None after
// reset (file names as byte strings).
void set_lead_bytes(const std::vector<std::pair<uint8_t, uint8_t>> &ranges);

// ---- Captured output ----

std::vector<std::string> debug_lines();
std::string standard_output_text();
void clear_output();

// ---- Locks ----

struct LockCounters {
    uint32_t created = 0;
    uint32_t destroyed = 0;
    uint32_t takes = 0;
    uint32_t releases = 0;
    uint32_t held = 0;     // locks taken and not yet released, now
    uint32_t waiting = 0;  // calls in a lock's queue, now
};
LockCounters lock_counters();
// The next lock_create gives null (as when out of memory); once.
void fail_next_lock_create();

// ---- The virtual USB library: which entry points it offers ----

// The file name the bench's usb_library_name() gives; load_library serves the
// virtual library for this name only.
constexpr const char *kVirtualUsbLibraryName = "libusb-0.1.virtual";

// The file name the bench's usb1_library_name() gives: the virtual libusb-1.0,
// over the same busses, devices and modules as the virtual libusb-0.1.
constexpr const char *kVirtualUsb1LibraryName = "libusb-1.0.virtual";

// The backend every test runs on: libusb-1.0 when the environment's
// QLHID_BENCH_USB is "libusb-1.0" (then reset() offers the virtual libusb-1.0),
// libusb-0.1 otherwise (reset() offers no libusb-1.0); reset() chooses it with
// QLHID_SetUsbBackend, so QLHID_USB in the environment changes nothing.
// scripts/test runs the unit tests once each way.
bool on_libusb1();
// Skips the running test on the libusb-1.0 run: for a test that pins the call
// log of libusb-0.1 itself.
#define QLHID_BENCH_LIBUSB01_ONLY()                        \
    do {                                                   \
        if (::qlhid::bench::on_libusb1()) {                \
            GTEST_SKIP() << "pins libusb-0.1's own calls"; \
        }                                                  \
    } while (0)

// Whether load_library serves the virtual libusb-1.0 (until reset()).
void set_usb1_present(bool present);

// Whether the virtual libusb-1.0 has hot-plug (libusb_has_capability of
// LIBUSB_CAP_HAS_HOTPLUG; yes until reset()). With it, every set_busses queues
// a departure for each device of the description before that is not in the
// new one and an arrival for each new device, for the callbacks registered
// then; they are called at the next event handling, on the thread handling
// events. While a callback is registered, a round of event handling that
// would let time pass stops at the first change at_find_devices scheduled
// and makes it, as a device arriving at its time on a real bus.
void set_usb1_hotplug(bool supported);
// libusb-1.0 transfers submitted and not yet called back.
size_t usb1_transfers_in_flight();

// When absent, load_library gives null for the virtual libusb-0.1.
void set_library_present(bool present);
// find_symbol gives null for this name from now on.
void remove_entry_point(const std::string &name);
// Offers only the entry points the library calls (usb_init, usb_find_busses,
// usb_find_devices, usb_set_debug, usb_get_busses, usb_open, usb_close,
// usb_set_configuration, usb_claim_interface, usb_release_interface,
// usb_interrupt_write, usb_interrupt_read, usb_get_string_simple,
// usb_get_driver_np, usb_detach_kernel_driver_np).
void keep_only_called_entry_points();
extern const char *const kCalledEntryPoints[15];
// The two entry points that only Linux's libusb-0.1 offers; the virtual
// library offers them unless removed (as libusb-win32 lacks them).
extern const char *const kKernelDriverEntryPoints[2];
// Every load_library call, with the file name asked for.
std::vector<std::string> library_loads();

// ---- The virtual USB library: busses and devices ----

// Device layouts as the port core describes them (sim/device/layout.h), down to
// the arrays a fault leaves null.
using Endpoint = sim::port::EndpointLayout;
using AltSetting = sim::port::SettingLayout;
using Interface = sim::port::InterfaceLayout;
using Configuration = sim::port::ConfigurationLayout;

struct Device : sim::port::DeviceLayout {
    // The module behind the device's interrupt endpoints; without one, writes
    // are accepted and reads time out.
    std::shared_ptr<sim::Module> module;
    // The kernel driver bound to the device's interfaces ("usbhid", as Linux
    // binds at plug-in); empty for none. While one is bound,
    // usb_set_configuration and usb_claim_interface fail with kErrBusy, as
    // usbfs refuses them; usb_get_driver_np names it and
    // usb_detach_kernel_driver_np unbinds it (sim/device/kernel_driver.h).
    std::string kernel_driver;
    // The device number (its file name "%03u"); 0: its place on the bus, from
    // 1. A module plugged in again gets a new one on Linux.
    uint8_t address = 0;
};

struct Bus {
    std::vector<Device> devices;
};

// One HID interface (class 3) with IN endpoint 0x81 and OUT endpoint 0x01.
Interface hid_interface(uint8_t number, uint16_t in_size = 64, uint16_t out_size = 64);
// A device with one configuration (value 1) holding one HID interface 0.
Device hid_device(uint16_t vendor_id, uint16_t product_id, uint16_t in_size = 64,
                  uint16_t out_size = 64);

// Records every interrupt transfer of the devices with modules that
// set_busses puts on the bench from now on in `writer` (null: none), as a bus
// monitor sees them: time stamps of the virtual clock (from 2026-12-24 00:00
// UTC), reads that time out cancelled. reset() ends it.
void capture_transfers(sim::PcapWriter *writer);

// Builds real usb.h records for these busses; usb_get_busses gives their head
// (null for none). Records of earlier calls stay valid until reset(), so table
// entries and sessions made from them keep working. A device that stays, the
// same module at the same place (bus, device number) as in the call before and
// not unplugged, is the same device under both records, as on a real bus: its
// handles, their claims and its kernel driver carry over, and a second handle
// cannot claim the interface a session holds (usbfs answers kErrBusy).
void set_busses(const std::vector<Bus> &busses);
// The record built for a device of the last set_busses, and the id that the
// call log uses for it.
struct usb_device *device_record(size_t bus, size_t device);
// The record of the bench a record of the library stands for: the same record
// on libusb-0.1; on libusb-1.0 the one behind the libusb_device the library's
// own copy was made from.
struct usb_device *listed(struct usb_device *library_record);
int device_id(size_t bus, size_t device);

// The device is unplugged: every handle call and transfer on it fails with
// kErrNoDevice, and usb_open gives null.
void unplug(size_t bus, size_t device);
// Runs `change` (set_busses, unplug) at the first usb_find_devices that finds
// the virtual clock at `at_ms` or later, before that call looks at the
// busses: a module plugged in or pulled at a time, as the USB library sees it
// when it looks again. Changes due at once run in the order they were given.
void at_find_devices(uint32_t at_ms, std::function<void()> change);

// The kernel driver bound to the device's interfaces now ("" for none).
std::string kernel_driver(size_t bus, size_t device);

// ---- The virtual USB library: calls and results ----

struct UsbCall {
    std::string name;
    // usb_open: device id; handle calls: handle id first (1 for the first
    // handle opened since reset), then the int arguments in order; transfers:
    // handle, endpoint, length, time-out.
    std::vector<long long> args;
    bool lock_held = false;  // some session lock was held during the call
};

std::vector<UsbCall> calls();
// Whether a logged call is an interrupt transfer of the module's: by name on
// libusb-0.1 (usb_interrupt_read, usb_interrupt_write); on libusb-1.0 a
// libusb_submit_transfer to an IN or an OUT endpoint (the same arguments:
// handle, endpoint, length, time-out).
bool is_read(const UsbCall &call);
bool is_write(const UsbCall &call);
// Reads so logged.
size_t read_count();
std::vector<std::string> call_names();
size_t call_count(const std::string &name);
void clear_calls();

// usb_open gives null from now on (true) or handles again (false); a failing
// usb_open leaves `error` in errno (kErrAccess negated unless given).
void set_open_fails(bool fails, int error = -kErrAccess);
// The result usb_set_configuration, usb_claim_interface, usb_release_interface,
// usb_close or usb_detach_kernel_driver_np gives from now on (default 0: as
// the device model says).
void set_result(const std::string &name, int result);
// From the `from_read`-th usb_interrupt_read after this call on (0 = the
// next), every read gives `result` at once without taking a packet: kErrPipe
// for a halted IN endpoint, kErrNoDevice for a module unplugged between reads.
void fail_reads_from(size_t from_read, int result);

// Handles opened and not yet closed.
size_t open_handles();
// Calls made on a handle that was already closed or never opened.
size_t stale_handle_calls();

// ---- Sessions for tests ----

// Closes its session when it goes.
class ScopedSession {
  public:
    ScopedSession() = default;
    explicit ScopedSession(QLHID_Session *session) : session_(session) {}
    ~ScopedSession() { close(); }
    ScopedSession(const ScopedSession &) = delete;
    ScopedSession &operator=(const ScopedSession &) = delete;
    ScopedSession(ScopedSession &&other) noexcept : session_(other.release()) {}
    ScopedSession &operator=(ScopedSession &&other) noexcept;

    QLHID_Session *get() const { return session_; }
    QLHID_Session **out() { return &session_; }
    QLHID_Session *release();
    int32_t close();

  private:
    QLHID_Session *session_ = nullptr;
};

}  // namespace qlhid::bench

#endif

// SPDX-License-Identifier: MIT
#include "virtual_bus.h"

#include "device/layout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace qlhid::sim::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds on the steady clock, the time of the port device's stage.
int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// libusb-win32's bus name and device name ("\\.\libusb0-NNNN" after the
// driver's device number, then vendor and product).
constexpr char kBusName[] = "bus-0";

struct VirtualDevice {
    VirtualDevice(const ModuleScript &script, uint8_t number) : port(script) {
        const ModuleDescription &d = port.module().description();
        record = records.add_device(port::device_layout(d), number);
        std::snprintf(record->filename, sizeof record->filename,
                      "\\\\.\\libusb0-%04u--0x%04x-0x%04x", static_cast<unsigned>(number),
                      static_cast<unsigned>(d.vendor_id), static_cast<unsigned>(d.product_id));
    }

    port::PortDevice port;
    port::RecordStore records;
    struct usb_device *record = nullptr;

    // Serialises the reads of the device (its packet stage).
    std::mutex in_mutex;
    // Numbers the transfers, for the capture.
    std::atomic<uint64_t> transfers{1};

    // Under the registry lock.
    size_t open_handles = 0;
    usb_dev_handle *claimed_by = nullptr;  // the handle holding the interface
};

}  // namespace

}  // namespace qlhid::sim::win32

// The handle type is the USB library's to define. As in libusb-win32, a
// handle carries the configuration set and the interface claimed through it
// (under the registry lock).
struct usb_dev_handle {
    qlhid::sim::win32::VirtualDevice *device;
    int configuration = 0;
    int claimed = -1;
};

namespace qlhid::sim::win32 {

namespace {

// Everything the DLL ever handed out stays allocated until the process ends,
// so a stale pointer held by the program is answered, never dereferenced freed.
struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<VirtualDevice>> all;  // current and retired
    std::vector<VirtualDevice *> current;
    port::RecordStore busses;  // of every find
    usb_bus *head = nullptr;
    std::set<usb_dev_handle *> open_handles;
    std::vector<std::unique_ptr<usb_dev_handle>> handles;
};

Registry &registry() {
    static Registry *instance = new Registry;  // never destroyed: used until unload
    return *instance;
}

// The device of a live handle, under the registry lock; null for a handle
// that is closed or was never given out.
VirtualDevice *device_of(Registry &reg, usb_dev_handle *handle) {
    if (reg.open_handles.count(handle) == 0) {
        return nullptr;
    }
    return handle->device;
}

}  // namespace

void set_modules(const std::vector<ModuleScript> &modules) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    for (VirtualDevice *device : reg.current) {
        device->port.module().disappear();  // retired: its handles fail, its record is closed
    }
    reg.current.clear();
    for (size_t i = 0; i < modules.size(); ++i) {
        auto device = std::make_unique<VirtualDevice>(modules[i], static_cast<uint8_t>(i + 1));
        reg.current.push_back(device.get());
        reg.all.push_back(std::move(device));
    }
}

void capture_modules(PcapWriter *writer) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    for (size_t i = 0; i < reg.current.size(); ++i) {
        reg.current[i]->port.capture_to(writer, 1, static_cast<uint8_t>(i + 2));
    }
}

size_t module_count() {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    return reg.current.size();
}

bool with_module(size_t index, const std::function<void(Module &)> &fn) {
    Module *module = nullptr;
    {
        Registry &reg = registry();
        std::lock_guard<std::mutex> guard(reg.mutex);
        if (index >= reg.current.size()) {
            return false;
        }
        module = &reg.current[index]->port.module();
    }
    fn(*module);  // devices are never freed; the model serialises itself
    return true;
}

size_t open_handles(size_t index) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    return index < reg.current.size() ? reg.current[index]->open_handles : 0;
}

std::vector<std::string> device_events(size_t index) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    if (index >= reg.current.size()) {
        return {};
    }
    return reg.current[index]->port.events().lines();
}

bool force_result(size_t index, const std::string &word, int result) {
    port::SetupCall call{};
    if (!port::setup_call_by_word(word, &call) || call == port::SetupCall::kClose) {
        return false;
    }
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    if (index >= reg.current.size()) {
        return false;
    }
    reg.current[index]->port.forced().force(call, result);
    return true;
}

void find_busses() {
    find_devices();
}

// Builds a fresh bus list: one bus, "bus-0", holding the current modules in
// order.
void find_devices() {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    reg.head = nullptr;
    if (reg.current.empty()) {
        return;
    }
    usb_bus *bus = reg.busses.add_bus(0);
    std::snprintf(bus->dirname, sizeof bus->dirname, "%s", kBusName);
    std::vector<struct usb_device *> records;
    for (VirtualDevice *device : reg.current) {
        records.push_back(device->record);
    }
    port::link_devices(bus, records);
    reg.head = bus;
}

struct usb_bus *get_busses() {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    return reg.head;
}

usb_dev_handle *open(struct usb_device *record) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    for (const auto &device : reg.all) {
        if (device->record != record) {
            continue;
        }
        if (device->port.module().gone()) {  // a retired device too
            return nullptr;
        }
        reg.handles.push_back(std::make_unique<usb_dev_handle>());
        reg.handles.back()->device = device.get();
        usb_dev_handle *handle = reg.handles.back().get();
        reg.open_handles.insert(handle);
        ++device->open_handles;
        return handle;
    }
    return nullptr;
}

int close(usb_dev_handle *handle) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    VirtualDevice *device = device_of(reg, handle);
    if (device == nullptr) {
        return kErrInvalid;
    }
    if (device->claimed_by == handle) {  // closing gives the interface back
        device->claimed_by = nullptr;
    }
    reg.open_handles.erase(handle);
    --device->open_handles;
    return 0;
}

struct usb_device *device_record(usb_dev_handle *handle) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    VirtualDevice *device = device_of(reg, handle);
    return device == nullptr ? nullptr : device->record;
}

namespace {

// The handle's side of an accepted set-up call, as libusb-win32 keeps it: a
// claim needs a configuration set through the handle, and the interface
// another handle holds is refused (its driver answers STATUS_DEVICE_BUSY);
// only the holder releases it.
int hold(usb_dev_handle *handle, VirtualDevice &device, port::SetupCall call, int value) {
    switch (call) {
        case port::SetupCall::kSetConfiguration:
            handle->configuration = value;
            return 0;
        case port::SetupCall::kClaim:
            if (handle->configuration == 0) {
                return kErrInvalid;
            }
            if (device.claimed_by != nullptr && device.claimed_by != handle) {
                return kErrIo;
            }
            device.claimed_by = handle;
            handle->claimed = value;
            return 0;
        case port::SetupCall::kRelease:
            if (device.claimed_by != handle || handle->claimed != value) {
                return kErrInvalid;
            }
            device.claimed_by = nullptr;
            handle->claimed = -1;
            return 0;
        case port::SetupCall::kClose:
        case port::SetupCall::kDetach:  // no kernel drivers on Windows
            break;
    }
    return kErrInvalid;
}

// The set-up calls, as the port device judges them and the handle allows.
int setup_call(usb_dev_handle *handle, port::SetupCall call, int value) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    VirtualDevice *device = device_of(reg, handle);
    if (device == nullptr) {
        return kErrInvalid;
    }
    int forced = 0;
    // A retired device's module has disappeared: its verdict is kGone.
    switch (device->port.setup(call, value, &forced)) {
        case port::SetupVerdict::kAccepted:
            return hold(handle, *device, call, value);
        case port::SetupVerdict::kGone:
            return kErrIo;
        case port::SetupVerdict::kForced:
            return forced;
        case port::SetupVerdict::kWrongValue:
            return kErrInvalid;
    }
    return kErrInvalid;
}

}  // namespace

int set_configuration(usb_dev_handle *handle, int value) {
    return setup_call(handle, port::SetupCall::kSetConfiguration, value);
}

int claim_interface(usb_dev_handle *handle, int number) {
    return setup_call(handle, port::SetupCall::kClaim, number);
}

int release_interface(usb_dev_handle *handle, int number) {
    return setup_call(handle, port::SetupCall::kRelease, number);
}

int get_string_simple(usb_dev_handle *handle, int index, char *text, size_t size) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    VirtualDevice *device = device_of(reg, handle);
    if (device == nullptr || text == nullptr || size == 0) {
        return kErrInvalid;
    }
    if (device->port.module().gone()) {
        return kErrIo;
    }
    const std::vector<std::string> strings =
        port::string_table(port::device_layout(device->port.module().description()));
    if (index <= 0 || static_cast<size_t>(index) > strings.size()) {
        return kErrIo;  // the device stalls the request; the driver's request fails
    }
    // Cut to the buffer and terminated, as libusb-0.1 gives a string.
    const std::string &wanted = strings[static_cast<size_t>(index) - 1];
    const size_t length = std::min(wanted.size(), size - 1);
    std::memcpy(text, wanted.data(), length);
    text[length] = '\0';
    return static_cast<int>(length);
}

namespace {

// The device of a transfer through `handle`, or null with the error: the
// handle must be open, its configuration set and the interface claimed
// through it, its endpoint the module's own for the direction, its buffer
// there (libusb-win32 checks all of these before it asks its driver), and
// the module still attached.
VirtualDevice *transfer_device(usb_dev_handle *handle, int endpoint, bool in, const void *bytes,
                               int size, int *error) {
    VirtualDevice *device = nullptr;
    {
        Registry &reg = registry();
        std::lock_guard<std::mutex> guard(reg.mutex);
        device = device_of(reg, handle);
        if (device == nullptr || handle->configuration == 0 || device->claimed_by != handle) {
            *error = kErrInvalid;
            return nullptr;
        }
    }
    const Module &module = device->port.module();
    const ModuleDescription &d = module.description();
    if (endpoint != (in ? d.in_endpoint : d.out_endpoint) || size < 0 ||
        (bytes == nullptr && size > 0)) {
        *error = kErrInvalid;
        return nullptr;
    }
    if (module.gone()) {  // a retired device too
        *error = kErrIo;
        return nullptr;
    }
    return device;
}

}  // namespace

int interrupt_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size,
                    int /*timeout_ms: the model takes every write at once*/) {
    int error = 0;
    VirtualDevice *device = transfer_device(handle, endpoint, false, bytes, size, &error);
    if (device == nullptr) {
        return error;
    }
    return device->port.write(device->transfers++, reinterpret_cast<const uint8_t *>(bytes),
                              static_cast<size_t>(size));
}

namespace {

// Waits for the module's next packet until the time-out (0: no limit), in
// steps of at most a millisecond.
int wait_for_packet(VirtualDevice *device, char *bytes, int size, int timeout_ms) {
    const int64_t deadline_us = now_us() + static_cast<int64_t>(timeout_ms) * 1000;
    for (;;) {
        const int64_t now = now_us();
        int64_t wake_us = now + 1000;
        {
            std::lock_guard<std::mutex> guard(device->in_mutex);
            port::InStep step = device->port.read(now, static_cast<size_t>(size));
            switch (step.kind) {
                case port::InStep::kPacket:
                    if (!step.bytes.empty()) {
                        std::memcpy(bytes, step.bytes.data(), step.bytes.size());
                    }
                    return static_cast<int>(step.bytes.size());
                case port::InStep::kOverflow:  // the driver fails the transfer
                case port::InStep::kFailed:    // the module has gone
                    return kErrIo;
                case port::InStep::kLater:
                    wake_us = std::min(wake_us, step.due_us);
                    break;
                case port::InStep::kNothing:
                    break;
            }
        }
        if (timeout_ms > 0) {
            if (now_us() >= deadline_us) {
                return kErrTimedOut;
            }
            wake_us = std::min(wake_us, deadline_us);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::max<int64_t>(0, wake_us - now_us())));
    }
}

}  // namespace

// A read: submitted, waited for, completed (each seen by the capture).
int interrupt_read(usb_dev_handle *handle, int endpoint, char *bytes, int size, int timeout_ms) {
    int error = 0;
    VirtualDevice *device = transfer_device(handle, endpoint, true, bytes, size, &error);
    if (device == nullptr) {
        return error;
    }
    const uint64_t urb = device->transfers++;
    device->port.in_submitted(urb, static_cast<size_t>(size));
    const int result = wait_for_packet(device, bytes, size, timeout_ms);
    if (result >= 0) {
        device->port.in_completed(urb, 0,
                                  std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(result)));
    } else {
        // A read that timed out is cancelled, as a bus monitor shows it.
        device->port.in_completed(urb, result == kErrTimedOut ? kUrbCancelled : result);
    }
    return result;
}

}  // namespace qlhid::sim::win32

// SPDX-License-Identifier: MIT
// The virtual libusb-0.1: the set-up entry points, the call log and the
// results a test sets. Transfers are in virtual_transfer.cpp.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <type_traits>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "bench_state.h"
#include "usb/usb_api.h"

namespace qlhid::bench {

const char *const kKernelDriverEntryPoints[2] = {"usb_get_driver_np",
                                                 "usb_detach_kernel_driver_np"};

const char *const kCalledEntryPoints[15] = {
    "usb_init",
    "usb_find_busses",
    "usb_find_devices",
    "usb_set_debug",
    "usb_get_busses",
    "usb_open",
    "usb_close",
    "usb_set_configuration",
    "usb_claim_interface",
    "usb_release_interface",
    "usb_interrupt_write",
    "usb_interrupt_read",
    "usb_get_string_simple",
    "usb_get_driver_np",
    "usb_detach_kernel_driver_np",
};

namespace detail {

UsbState &usb_state() {
    static UsbState instance;
    return instance;
}

void record_call(UsbState &state, const char *name, std::vector<long long> args) {
    state.calls.push_back(UsbCall{name, std::move(args), any_lock_held()});
}

HandleState *live_handle(UsbState &state, usb_dev_handle *handle) {
    auto *candidate = reinterpret_cast<HandleState *>(handle);
    if (state.known_handles.count(candidate) != 0 && candidate->open) {
        return candidate;
    }
    ++state.stale_calls;
    return nullptr;
}

HandleState *add_handle(UsbState &state, DeviceState *device) {
    auto handle = std::make_unique<HandleState>();
    handle->id = static_cast<int>(state.handles.size()) + 1;
    handle->device = device;
    auto &open = device->handles;
    open.erase(std::remove_if(open.begin(), open.end(), [](HandleState *h) { return !h->open; }),
               open.end());
    open.push_back(handle.get());
    state.known_handles.insert(handle.get());
    state.handles.push_back(std::move(handle));
    return state.handles.back().get();
}

namespace {

bool holds(const HandleState &handle, int value) {
    return handle.open && value >= 0 && value < 32 && (handle.claimed & (1u << value)) != 0;
}

}  // namespace

bool interface_claimed(const UsbState &, const DeviceState &device, int value) {
    for (const HandleState *other : device.handles) {
        if (holds(*other, value)) {
            return true;
        }
    }
    return false;
}

int claim_refusal(const UsbState &, const HandleState &handle, sim::port::SetupCall call,
                  int value) {
    for (const HandleState *other : handle.device->handles) {
        if (!other->open || other->claimed == 0) {
            continue;
        }
        // The kernel touches no configuration while any interface is held (its
        // own file's claims too); another file's claim keeps the interface.
        if (call == sim::port::SetupCall::kSetConfiguration) {
            return kErrBusy;
        }
        if (call == sim::port::SetupCall::kClaim && other != &handle && holds(*other, value)) {
            return kErrBusy;
        }
    }
    return 0;
}

void note_claim(HandleState &handle, sim::port::SetupCall call, int value) {
    if (value < 0 || value >= 32) {
        return;
    }
    if (call == sim::port::SetupCall::kClaim) {
        handle.claimed |= 1u << value;
    } else if (call == sim::port::SetupCall::kRelease) {
        handle.claimed &= ~(1u << value);
    }
}

int apply_scheduled_changes() {
    std::vector<std::function<void()>> due;
    {
        UsbState &state = usb_state();
        std::lock_guard<std::mutex> guard(state.mutex);
        const uint32_t now = clock_ms();
        for (auto change = state.scheduled.begin(); change != state.scheduled.end();) {
            if (now >= change->first) {
                due.push_back(std::move(change->second));
                change = state.scheduled.erase(change);
            } else {
                ++change;
            }
        }
    }
    for (auto &change : due) {
        change();
    }
    return static_cast<int>(due.size());
}

namespace {

using sim::port::SetupCall;

// The handle calls whose results a test may set, by entry point name.
struct ForcibleCall {
    const char *name;
    SetupCall call;
};
constexpr ForcibleCall kForcibleCalls[] = {
    {"usb_set_configuration", SetupCall::kSetConfiguration},
    {"usb_claim_interface", SetupCall::kClaim},
    {"usb_release_interface", SetupCall::kRelease},
    {"usb_close", SetupCall::kClose},
    {"usb_detach_kernel_driver_np", SetupCall::kDetach},
};

const char *name_of(SetupCall call) {
    for (const ForcibleCall &entry : kForcibleCalls) {
        if (entry.call == call) {
            return entry.name;
        }
    }
    return "?";
}

int result_of(UsbState &state, SetupCall call) {
    return state.results.forced(call).value_or(0);
}

long long handle_id(HandleState *handle) {
    return handle != nullptr ? handle->id : 0;
}

// ---- The entry points, with libusb-0.1's signatures ----

void virtual_init() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "usb_init", {});
}

int virtual_find_busses() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "usb_find_busses", {});
    return 0;
}

int virtual_find_devices() {
    {
        UsbState &state = usb_state();
        std::lock_guard<std::mutex> guard(state.mutex);
        record_call(state, "usb_find_devices", {});
    }
    return apply_scheduled_changes();
}

void virtual_set_debug(int level) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "usb_set_debug", {level});
}

usb_bus *virtual_get_busses() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "usb_get_busses", {});
    return state.head;
}

usb_dev_handle *virtual_open(struct usb_device *device) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto known = state.devices.find(device);
    record_call(state, "usb_open", {known != state.devices.end() ? known->second->id : -1});
    if (known == state.devices.end() || known->second->unplugged || state.open_fails) {
        errno = state.open_fails ? state.open_error : -kErrNoDevice;
        return nullptr;
    }
    return reinterpret_cast<usb_dev_handle *>(add_handle(state, known->second.get()));
}

int virtual_close(usb_dev_handle *raw) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = live_handle(state, raw);
    record_call(state, "usb_close", {handle_id(handle)});
    if (handle == nullptr) {
        return kErrBadHandle;
    }
    handle->open = false;  // closed even when the device is gone, as libusb-0.1 does
    if (handle->device->unplugged) {
        return kErrNoDevice;
    }
    return result_of(state, SetupCall::kClose);
}

// usb_set_configuration, usb_claim_interface and usb_release_interface.
template <SetupCall kCall>
int handle_call(usb_dev_handle *raw, int value) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = live_handle(state, raw);
    record_call(state, name_of(kCall), {handle_id(handle), value});
    if (handle == nullptr) {
        return kErrBadHandle;
    }
    if (handle->device->unplugged) {
        return kErrNoDevice;
    }
    if (const int refused = handle->device->kernel_driver.refusal(kCall)) {
        return refused;  // usbfs refuses while a kernel driver holds the interface
    }
    if (const int busy = claim_refusal(state, *handle, kCall, value)) {
        return busy;
    }
    const int result = result_of(state, kCall);
    if (result == 0) {
        note_claim(*handle, kCall, value);
    }
    return result;
}

int virtual_get_string_simple(usb_dev_handle *raw, int index, char *text, size_t size) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = live_handle(state, raw);
    record_call(state, "usb_get_string_simple",
                {handle_id(handle), index, static_cast<long long>(size)});
    if (handle == nullptr) {
        return kErrBadHandle;
    }
    if (handle->device->unplugged) {
        return kErrNoDevice;
    }
    const std::vector<std::string> &strings = handle->device->strings;
    if (index <= 0 || static_cast<size_t>(index) > strings.size()) {
        return kErrPipe;  // the device stalls a request for a string it lacks
    }
    if (text == nullptr || size == 0) {
        return -22;
    }
    // As libusb-0.1 does: cut to the buffer, always terminated.
    const std::string &wanted = strings[static_cast<size_t>(index) - 1];
    const size_t length = std::min(wanted.size(), size - 1);
    std::memcpy(text, wanted.data(), length);
    text[length] = '\0';
    return static_cast<int>(length);
}

int virtual_get_driver_np(usb_dev_handle *raw, int interface, char *name, unsigned int size) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = live_handle(state, raw);
    record_call(state, "usb_get_driver_np", {handle_id(handle), interface, size});
    if (handle == nullptr) {
        return kErrBadHandle;
    }
    if (handle->device->unplugged) {
        return kErrNoDevice;
    }
    // A claim of an open handle (this one's or another's) shows as "usbfs".
    const std::string driver =
        !handle->device->kernel_driver.name().empty() ? handle->device->kernel_driver.name()
        : interface_claimed(state, *handle->device, interface) ? std::string("usbfs")
                                                               : std::string();
    if (driver.empty()) {
        return kErrNoData;
    }
    if (name == nullptr || size == 0) {
        return -22;
    }
    const size_t length = std::min(driver.size(), static_cast<size_t>(size) - 1);
    std::memcpy(name, driver.data(), length);
    name[length] = '\0';
    return 0;
}

int virtual_detach_kernel_driver_np(usb_dev_handle *raw, int interface) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = live_handle(state, raw);
    record_call(state, "usb_detach_kernel_driver_np", {handle_id(handle), interface});
    if (handle == nullptr) {
        return kErrBadHandle;
    }
    if (handle->device->unplugged) {
        return kErrNoDevice;
    }
    if (const int forced = result_of(state, SetupCall::kDetach)) {
        return forced;
    }
    return handle->device->kernel_driver.detach();
}

// The entry points the library looks up but never calls, each with its own
// signature: a call is logged under the name, so a test sees it.
template <UsbSlot kSlot, typename Fn>
struct Uncalled;
template <UsbSlot kSlot, typename Result, typename... Parameters>
struct Uncalled<kSlot, Result (*)(Parameters...)> {
    static Result call(Parameters...) {
        UsbState &state = usb_state();
        std::lock_guard<std::mutex> guard(state.mutex);
        record_call(state, kUsbSlotNames[kSlot], {});
        if constexpr (!std::is_void_v<Result>) {
            return Result{};
        }
    }
};

// An entry point as the symbol table holds it; only a function of the slot's
// own signature is accepted.
template <UsbSlot kSlot>
void *entry(UsbEntryFn<kSlot> function) {
    return reinterpret_cast<void *>(function);
}

using EntryTable = std::array<void *, kUsbSlotCount>;

template <int... kSlots>
EntryTable uncalled_entries(std::integer_sequence<int, kSlots...>) {
    return {
        entry<UsbSlot(kSlots)>(&Uncalled<UsbSlot(kSlots), UsbEntryFn<UsbSlot(kSlots)>>::call)...};
}

const EntryTable &entry_table() {
    static const EntryTable table = [] {
        EntryTable entries = uncalled_entries(std::make_integer_sequence<int, kUsbSlotCount>{});
        entries[kUsbInit] = entry<kUsbInit>(&virtual_init);
        entries[kUsbFindBusses] = entry<kUsbFindBusses>(&virtual_find_busses);
        entries[kUsbFindDevices] = entry<kUsbFindDevices>(&virtual_find_devices);
        entries[kUsbSetDebug] = entry<kUsbSetDebug>(&virtual_set_debug);
        entries[kUsbGetBusses] = entry<kUsbGetBusses>(&virtual_get_busses);
        entries[kUsbOpen] = entry<kUsbOpen>(&virtual_open);
        entries[kUsbClose] = entry<kUsbClose>(&virtual_close);
        entries[kUsbSetConfiguration] =
            entry<kUsbSetConfiguration>(&handle_call<SetupCall::kSetConfiguration>);
        entries[kUsbClaimInterface] = entry<kUsbClaimInterface>(&handle_call<SetupCall::kClaim>);
        entries[kUsbReleaseInterface] =
            entry<kUsbReleaseInterface>(&handle_call<SetupCall::kRelease>);
        entries[kUsbInterruptWrite] = entry<kUsbInterruptWrite>(&virtual_interrupt_write);
        entries[kUsbInterruptRead] = entry<kUsbInterruptRead>(&virtual_interrupt_read);
        entries[kUsbGetStringSimple] = entry<kUsbGetStringSimple>(&virtual_get_string_simple);
        entries[kUsbGetDriverNp] = entry<kUsbGetDriverNp>(&virtual_get_driver_np);
        entries[kUsbDetachKernelDriverNp] =
            entry<kUsbDetachKernelDriverNp>(&virtual_detach_kernel_driver_np);
        return entries;
    }();
    return table;
}

bool is_called(const std::string &name) {
    return std::find(std::begin(kCalledEntryPoints), std::end(kCalledEntryPoints), name) !=
           std::end(kCalledEntryPoints);
}

}  // namespace

// The rest of libusb-0.1's (and libusb-win32's) exports: the library looks
// none of them up, and a call of one stops the test program.
const char *const kOtherEntryPoints[] = {
    "usb_get_string",
    "usb_get_descriptor_by_endpoint",
    "usb_get_descriptor",
    "usb_bulk_write",
    "usb_bulk_read",
    "usb_control_msg",
    "usb_set_altinterface",
    "usb_resetep",
    "usb_clear_halt",
    "usb_reset",
    "usb_reset_ex",
    "usb_strerror",
    "usb_device",
    "usb_install_service_np",
    "usb_uninstall_service_np",
    "usb_install_driver_np",
    "usb_get_version",
    "usb_isochronous_setup_async",
    "usb_bulk_setup_async",
    "usb_interrupt_setup_async",
    "usb_submit_async",
    "usb_reap_async",
    "usb_free_async",
};

void other_entry_point() {
    std::fprintf(stderr, "virtual libusb: an entry point the library never calls was called\n");
    std::abort();
}

void *virtual_entry_point(const std::string &name) {
    for (int slot = 0; slot < kUsbSlotCount; ++slot) {
        if (name == kUsbSlotNames[slot]) {
            return entry_table()[slot];
        }
    }
    for (const char *other : kOtherEntryPoints) {
        if (name == other) {
            return reinterpret_cast<void *>(&other_entry_point);
        }
    }
    return nullptr;
}

void reset_usb() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.library_present = true;
    state.usb1_present = on_libusb1();
    state.removed.clear();
    state.loads.clear();
    state.current.clear();
    state.devices.clear();
    state.stores.clear();
    state.head = nullptr;
    state.next_device_id = 0;
    state.capture = nullptr;
    for (auto &handle : state.handles) {
        handle->device = nullptr;
        state.retired_handles.push_back(std::move(handle));
    }
    state.handles.clear();
    state.known_handles.clear();
    state.calls.clear();
    state.reads_without_time = 0;
    state.stale_calls = 0;
    state.open_fails = false;
    state.open_error = 0;
    state.reads_until_failure = 0;
    state.read_failure = 0;
    state.results.clear();
    state.scheduled.clear();
}

}  // namespace detail

using detail::usb_state;
using detail::UsbState;

bool on_libusb1() {
    static const bool usb1 = [] {
        const char *wanted = std::getenv("QLHID_BENCH_USB");
        return wanted != nullptr && std::string(wanted) == "libusb-1.0";
    }();
    return usb1;
}

void set_usb1_present(bool present) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.usb1_present = present;
}

size_t usb1_transfers_in_flight() {
    return detail::transfers_in_flight();
}

void set_library_present(bool present) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.library_present = present;
}

void remove_entry_point(const std::string &name) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.removed.insert(name);
}

void keep_only_called_entry_points() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    for (const char *name : kUsbSlotNames) {
        if (!detail::is_called(name)) {
            state.removed.insert(name);
        }
    }
    for (const char *name : detail::kOtherEntryPoints) {
        state.removed.insert(name);
    }
}

std::vector<std::string> library_loads() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.loads;
}

std::vector<UsbCall> calls() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.calls;
}

bool is_read(const UsbCall &call) {
    if (!on_libusb1()) {
        return call.name == "usb_interrupt_read";
    }
    return call.name == "libusb_submit_transfer" && call.args.size() > 1 &&
           (call.args[1] & 0x80) != 0;
}

bool is_write(const UsbCall &call) {
    if (!on_libusb1()) {
        return call.name == "usb_interrupt_write";
    }
    return call.name == "libusb_submit_transfer" && call.args.size() > 1 &&
           (call.args[1] & 0x80) == 0;
}

size_t read_count() {
    const std::vector<UsbCall> logged = calls();
    return static_cast<size_t>(std::count_if(logged.begin(), logged.end(), is_read));
}

std::vector<std::string> call_names() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    std::vector<std::string> names;
    for (const UsbCall &call : state.calls) {
        names.push_back(call.name);
    }
    return names;
}

size_t call_count(const std::string &name) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return static_cast<size_t>(
        std::count_if(state.calls.begin(), state.calls.end(),
                      [&](const UsbCall &call) { return call.name == name; }));
}

void clear_calls() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.calls.clear();
}

void set_open_fails(bool fails, int error) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.open_fails = fails;
    state.open_error = error;
}

void fail_reads_from(size_t from_read, int result) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.reads_until_failure = from_read;
    state.read_failure = result;
}

void set_result(const std::string &name, int result) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    for (const detail::ForcibleCall &entry : detail::kForcibleCalls) {
        if (name == entry.name) {
            state.results.force(entry.call, result);
        }
    }
}

size_t open_handles() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return static_cast<size_t>(std::count_if(state.handles.begin(), state.handles.end(),
                                             [](const auto &handle) { return handle->open; }));
}

size_t stale_handle_calls() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.stale_calls;
}

}  // namespace qlhid::bench

// SPDX-License-Identifier: MIT
// The libusb-1.0 backend: libusb-0.1's calls, as the library makes them,
// carried out by libusb-1.0 with the results libusb-0.1 gives on Linux
// (negative errno values), so statuses, lines and details stay the same.
//
// Reads go through one IN transfer per handle that stays submitted between
// reads: a read waits for it to complete and submits it again at once, a read
// that times out leaves it pending. No packet can be lost between two reads or
// to a time-out, and a packet the module sent since the last read is seen
// without waiting (take_waiting). Writes submit a transfer and handle events
// until its callback has run. No transfer is ever left behind: Close cancels
// the IN transfer and waits for its callback.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <atomic>
#include <new>

#include "common/last_error.h"
#include "common/output.h"
#include "platform/platform.h"
#include "usb/libusb1_api.h"
#include "usb/libusb1_records.h"
#include "usb/usb_api.h"
#include "usb/usb_backend.h"

namespace qlhid {

const char *const kUsb1SlotNames[kUsb1SlotCount] = {
#define QLHID_USB1_NAME(slot, name, result, parameters) #name,
    QLHID_USB1_ENTRY_POINTS(QLHID_USB1_NAME)
#undef QLHID_USB1_NAME
};

Usb1Api usb1_api = {};

namespace {

constexpr int kENOENT = 2;
constexpr int kEINTR = 4;
constexpr int kEIO = 5;
constexpr int kENOMEM = 12;
constexpr int kEACCES = 13;
constexpr int kEBUSY = 16;
constexpr int kENODEV = 19;
constexpr int kEINVAL = 22;
constexpr int kEPIPE = 32;
constexpr int kENODATA = 61;
constexpr int kEOVERFLOW = 75;
constexpr int kEOPNOTSUPP = 95;
constexpr int kETIMEDOUT = 110;

// What a write may take beyond its own time-out (which libusb-1.0 enforces)
// before it is cancelled here.
constexpr uint32_t kWriteGraceMs = 1000;

// The entry points without which the backend is still used: the log callback
// (libusb-1.0 before 1.0.23 lacks it) and hot-plug (before 1.0.16; walks every
// interval stand in for it).
constexpr Usb1Slot kOptional1Slots[] = {kUsb1SetLogCb, kUsb1HasCapability,
                                        kUsb1HotplugRegisterCallback,
                                        kUsb1HotplugDeregisterCallback};

libusb_context *context = nullptr;

// libusb-1.0's error codes as the errno values libusb-0.1 gives, negated.
int errno_of(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return 0;
        case LIBUSB_ERROR_INVALID_PARAM:
            return -kEINVAL;
        case LIBUSB_ERROR_ACCESS:
            return -kEACCES;
        case LIBUSB_ERROR_NO_DEVICE:
            return -kENODEV;
        case LIBUSB_ERROR_NOT_FOUND:
            return -kENOENT;
        case LIBUSB_ERROR_BUSY:
            return -kEBUSY;
        case LIBUSB_ERROR_TIMEOUT:
            return -kETIMEDOUT;
        case LIBUSB_ERROR_OVERFLOW:
            return -kEOVERFLOW;
        case LIBUSB_ERROR_PIPE:
            return -kEPIPE;
        case LIBUSB_ERROR_INTERRUPTED:
            return -kEINTR;
        case LIBUSB_ERROR_NO_MEM:
            return -kENOMEM;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return -kEOPNOTSUPP;
        default:
            return -kEIO;
    }
}

// A finished transfer's status as libusb-0.1's result of the same transfer.
int errno_of_status(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_TIMED_OUT:
        case LIBUSB_TRANSFER_CANCELLED:
            return -kETIMEDOUT;
        case LIBUSB_TRANSFER_STALL:
            return -kEPIPE;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return -kENODEV;
        case LIBUSB_TRANSFER_OVERFLOW:
            return -kEOVERFLOW;
        default:
            return -kEIO;
    }
}

// One open device and its transfers.
struct Handle {
    libusb_device_handle *device = nullptr;
    uint32_t detached = 0;  // interfaces whose kernel driver Open detached (bit n: interface n)
    libusb_transfer *in = nullptr;
    libusb_transfer *out = nullptr;
    std::unique_ptr<uint8_t[]> in_bytes;
    int in_size = 0;
    int in_endpoint = -1;
    int in_done = 0;  // set by the callback
    int out_done = 0;
    uint32_t in_submitted_ms = 0;
    // Guards the two flags against cancel_transfers on another thread (short
    // holds; std::mutex could throw, this cannot).
    std::atomic_flag flight = ATOMIC_FLAG_INIT;
    bool in_flight = false;  // submitted, its completion not yet taken
    bool out_flight = false;
};

// Holds a handle's `flight` flag while it lives.
class FlightGuard {
  public:
    explicit FlightGuard(std::atomic_flag &flag) : flag_(flag) {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~FlightGuard() { flag_.clear(std::memory_order_release); }
    FlightGuard(const FlightGuard &) = delete;
    FlightGuard &operator=(const FlightGuard &) = delete;

  private:
    std::atomic_flag &flag_;
};

Handle *handle_of(usb_dev_handle *handle) {
    return reinterpret_cast<Handle *>(handle);
}

// The completion flags are set by a callback that may run on another thread
// (whichever session's thread handles the context's events), so they are read
// and written atomically.
void LIBUSB_CALL transfer_done(libusb_transfer *transfer) {
    __atomic_store_n(static_cast<int *>(transfer->user_data), 1, __ATOMIC_RELEASE);
}

bool is_done(const int *flag) {
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

void clear_done(int *flag) {
    __atomic_store_n(flag, 0, __ATOMIC_RELAXED);
}

// Handles events until `*done` or `limit_ms` have passed; false on the limit.
bool await(int *done, uint32_t limit_ms) {
    const auto handle_events = usb1_entry<kUsb1HandleEventsTimeoutCompleted>();
    const uint32_t begun = platform::tick_ms();
    while (!is_done(done)) {
        const uint32_t spent = platform::tick_ms() - begun;
        if (spent >= limit_ms) {
            return is_done(done);
        }
        const uint32_t left = limit_ms - spent;
        timeval wait = {static_cast<time_t>(left / 1000),
                        static_cast<suseconds_t>((left % 1000) * 1000)};
        handle_events(context, &wait, done);
    }
    return true;
}

// Cancels `transfer` and handles events until its callback has run. libusb-1.0
// calls back every submitted transfer exactly once: after a cancellation, or
// when the transfer had completed already (cancel then says NOT_FOUND and the
// callback waits for the next event handling), or when the device is gone.
// The transfer is not touched again before that, so a late callback can never
// be taken for the next transfer's.
void cancel_and_await(libusb_transfer *transfer, int *done) {
    usb1_entry<kUsb1CancelTransfer>()(transfer);
    while (!await(done, 1000)) {
    }
}

// ---- Discovery ----

void backend_init() {}

int backend_find_busses() {
    return 0;
}

int backend_find_devices() {
    return rebuild_records(context);
}

usb_bus *backend_get_busses() {
    return current_busses();
}

void backend_set_debug(int level) {
    const auto set_option = usb1_entry<kUsb1SetOption>();
    int wanted = LIBUSB_LOG_LEVEL_DEBUG;
    if (level <= 0) {
        wanted = LIBUSB_LOG_LEVEL_NONE;
    } else if (level < LIBUSB_LOG_LEVEL_DEBUG) {
        wanted = level;  // 1 errors, 2 warnings, 3 information, as libusb-1.0 counts
    }
    set_option(context, LIBUSB_OPTION_LOG_LEVEL, wanted);
}

// libusb-1.0's own lines, to the library's debugger channel (and so to the
// caller's log handler).
void LIBUSB_CALL log_line(libusb_context *, enum libusb_log_level, const char *text) {
    if (text == nullptr) {
        return;
    }
    const size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        print_debugger(text);
        return;
    }
    char line[512];
    std::snprintf(line, sizeof line, "%s\n", text);
    print_debugger(line);
}

// ---- Opening and set-up ----

usb_dev_handle *backend_open(struct usb_device *device) {
    libusb_device *found = record_device(device);
    if (found == nullptr) {
        errno = kENODEV;
        return nullptr;
    }
    std::unique_ptr<Handle> handle(new (std::nothrow) Handle);
    if (handle == nullptr) {
        errno = kENOMEM;
        return nullptr;
    }
    handle->in = usb1_entry<kUsb1AllocTransfer>()(0);
    handle->out = usb1_entry<kUsb1AllocTransfer>()(0);
    if (handle->in == nullptr || handle->out == nullptr) {
        usb1_entry<kUsb1FreeTransfer>()(handle->in);
        usb1_entry<kUsb1FreeTransfer>()(handle->out);
        errno = kENOMEM;
        return nullptr;
    }
    const int result = usb1_entry<kUsb1Open>()(found, &handle->device);
    if (result != LIBUSB_SUCCESS) {
        usb1_entry<kUsb1FreeTransfer>()(handle->in);
        usb1_entry<kUsb1FreeTransfer>()(handle->out);
        errno = -errno_of(result);
        return nullptr;
    }
    return reinterpret_cast<usb_dev_handle *>(handle.release());
}

// Ends the IN transfer in flight, if any, and waits for its callback.
void settle_in(Handle &handle) {
    bool in_flight;
    {
        FlightGuard guard(handle.flight);
        in_flight = handle.in_flight && !is_done(&handle.in_done);
    }
    if (in_flight) {
        cancel_and_await(handle.in, &handle.in_done);
    }
    FlightGuard guard(handle.flight);
    handle.in_flight = false;
    clear_done(&handle.in_done);
}

int backend_close(usb_dev_handle *raw) {
    Handle *handle = handle_of(raw);
    if (handle == nullptr) {
        return -kEINVAL;
    }
    settle_in(*handle);
    // The interfaces go back to the kernel driver Open took them from (released
    // first: a claimed interface cannot be given back).
    for (int number = 0; number < 32; ++number) {
        if ((handle->detached & (1u << number)) != 0) {
            usb1_entry<kUsb1AttachKernelDriver>()(handle->device, number);
        }
    }
    usb1_entry<kUsb1Close>()(handle->device);
    usb1_entry<kUsb1FreeTransfer>()(handle->in);
    usb1_entry<kUsb1FreeTransfer>()(handle->out);
    delete handle;
    return 0;
}

int backend_set_configuration(usb_dev_handle *raw, int value) {
    return errno_of(usb1_entry<kUsb1SetConfiguration>()(handle_of(raw)->device, value));
}

int backend_claim_interface(usb_dev_handle *raw, int number) {
    return errno_of(usb1_entry<kUsb1ClaimInterface>()(handle_of(raw)->device, number));
}

int backend_release_interface(usb_dev_handle *raw, int number) {
    return errno_of(usb1_entry<kUsb1ReleaseInterface>()(handle_of(raw)->device, number));
}

// libusb-1.0 tells whether a kernel driver holds the interface, not its name:
// 0 with an empty name when one does, -ENODATA when none does, as
// usb_get_driver_np.
int backend_get_driver_np(usb_dev_handle *raw, int number, char *name, unsigned int size) {
    const int active = usb1_entry<kUsb1KernelDriverActive>()(handle_of(raw)->device, number);
    if (active < 0) {
        return errno_of(active);
    }
    if (active == 0) {
        return -kENODATA;
    }
    if (name != nullptr && size > 0) {
        name[0] = '\0';
    }
    return 0;
}

int backend_detach_kernel_driver_np(usb_dev_handle *raw, int number) {
    Handle *handle = handle_of(raw);
    const int result = usb1_entry<kUsb1DetachKernelDriver>()(handle->device, number);
    if (result == LIBUSB_SUCCESS && number >= 0 && number < 32) {
        handle->detached |= 1u << number;
    }
    return errno_of(result);
}

// A string descriptor read as libusb-0.1 reads it: in the device's first
// language, each UTF-16 unit below U+0100 as its byte (ISO 8859-1), '?' for
// the others, cut to the buffer and terminated. (libusb-1.0's own ASCII form
// would turn every character beyond ASCII into '?', so a module's strings
// would differ between the two libraries.)
int get_string_descriptor(libusb_device_handle *device, uint8_t index, uint16_t language,
                          unsigned char (&descriptor)[255]) {
    constexpr unsigned int kStringTimeoutMs = 1000;
    const int length = usb1_entry<kUsb1ControlTransfer>()(
        device, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
        static_cast<uint16_t>(LIBUSB_DT_STRING << 8 | index), language, descriptor,
        sizeof descriptor, kStringTimeoutMs);
    if (length < 0) {
        return errno_of(length);
    }
    if (length < 2 || descriptor[1] != LIBUSB_DT_STRING || descriptor[0] > length) {
        return -kEIO;
    }
    return descriptor[0];
}

int backend_get_string_simple(usb_dev_handle *raw, int index, char *text, size_t size) {
    if (text == nullptr || size == 0 || index < 0 || index > 255) {
        return -kEINVAL;
    }
    text[0] = '\0';
    libusb_device_handle *device = handle_of(raw)->device;
    unsigned char descriptor[255];
    const int languages = get_string_descriptor(device, 0, 0, descriptor);
    if (languages < 0) {
        return languages;
    }
    if (languages < 4) {
        return -kEIO;  // no language to ask for
    }
    const auto language = static_cast<uint16_t>(descriptor[2] | descriptor[3] << 8);
    const int length =
        get_string_descriptor(device, static_cast<uint8_t>(index), language, descriptor);
    if (length < 0) {
        return length;
    }
    size_t written = 0;
    for (int unit = 2; unit + 1 < length && written + 1 < size; unit += 2) {
        text[written++] = descriptor[unit + 1] == 0 ? static_cast<char>(descriptor[unit]) : '?';
    }
    text[written] = '\0';
    return static_cast<int>(written);
}

// ---- Transfers ----

int backend_interrupt_write(usb_dev_handle *raw, int endpoint, const char *bytes, int size,
                            int timeout) {
    Handle *handle = handle_of(raw);
    if (size < 0 || (size > 0 && bytes == nullptr)) {
        return -kEINVAL;
    }
    const uint32_t limit = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
    libusb_fill_interrupt_transfer(handle->out, handle->device,
                                   static_cast<unsigned char>(endpoint),
                                   reinterpret_cast<unsigned char *>(const_cast<char *>(bytes)),
                                   size, transfer_done, &handle->out_done, limit);
    clear_done(&handle->out_done);
    {
        FlightGuard guard(handle->flight);
        const int submitted = usb1_entry<kUsb1SubmitTransfer>()(handle->out);
        if (submitted != LIBUSB_SUCCESS) {
            return errno_of(submitted);
        }
        handle->out_flight = true;
    }
    if (!await(&handle->out_done, limit > 0 ? limit + kWriteGraceMs : UINT32_MAX)) {
        cancel_and_await(handle->out, &handle->out_done);
    }
    {
        FlightGuard guard(handle->flight);
        handle->out_flight = false;
    }
    if (handle->out->status == LIBUSB_TRANSFER_COMPLETED) {
        return handle->out->actual_length;
    }
    return errno_of_status(handle->out->status);
}

// Submits the handle's IN transfer for `size` bytes from `endpoint`; 0 or a
// negative errno. The caller holds nothing.
int submit_in(Handle &handle, int endpoint, int size) {
    if (handle.in_size != size || !handle.in_bytes) {
        handle.in_bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (!handle.in_bytes) {
            handle.in_size = 0;
            return -kENOMEM;
        }
        handle.in_size = size;
    }
    handle.in_endpoint = endpoint;
    libusb_fill_interrupt_transfer(handle.in, handle.device, static_cast<unsigned char>(endpoint),
                                   handle.in_bytes.get(), size, transfer_done, &handle.in_done, 0);
    FlightGuard guard(handle.flight);
    clear_done(&handle.in_done);
    const int submitted = usb1_entry<kUsb1SubmitTransfer>()(handle.in);
    if (submitted != LIBUSB_SUCCESS) {
        return errno_of(submitted);
    }
    handle.in_flight = true;
    handle.in_submitted_ms = platform::tick_ms();
    return 0;
}

// Takes the completed IN transfer: its bytes into `bytes`, then submits it
// again (unless the module is gone), so that the next packet has somewhere to
// land. The bytes read or a negative errno.
int take_in(Handle &handle, char *bytes, int size) {
    {
        FlightGuard guard(handle.flight);
        handle.in_flight = false;
        clear_done(&handle.in_done);
    }
    const libusb_transfer &done = *handle.in;
    const int length = done.actual_length;
    // Bytes that completed while a cancellation ran are bytes like any others.
    if (done.status == LIBUSB_TRANSFER_COMPLETED ||
        ((done.status == LIBUSB_TRANSFER_CANCELLED || done.status == LIBUSB_TRANSFER_TIMED_OUT) &&
         length > 0)) {
        if (length > size) {
            return -kEOVERFLOW;
        }
        if (length > 0) {
            std::memcpy(bytes, handle.in_bytes.get(), static_cast<size_t>(length));
        }
        submit_in(handle, handle.in_endpoint, handle.in_size);
        return length;
    }
    const int result = errno_of_status(done.status);
    if (result != -kENODEV) {
        submit_in(handle, handle.in_endpoint, handle.in_size);
    }
    return result;
}

// Makes sure the IN transfer for (endpoint, size) is pending or completed; 0
// or a negative errno.
int ready_in(Handle &handle, int endpoint, int size) {
    if (handle.in_flight && (handle.in_endpoint != endpoint || handle.in_size != size)) {
        settle_in(handle);  // another shape of read: the one pending gives way
    }
    if (!handle.in_flight) {
        return submit_in(handle, endpoint, size);
    }
    return 0;
}

int backend_interrupt_read(usb_dev_handle *raw, int endpoint, char *bytes, int size, int timeout) {
    Handle *handle = handle_of(raw);
    if (size <= 0 || bytes == nullptr) {
        return -kEINVAL;
    }
    if (const int failed = ready_in(*handle, endpoint, size)) {
        return failed;
    }
    const uint32_t limit = timeout > 0 ? static_cast<uint32_t>(timeout) : UINT32_MAX;
    if (!await(&handle->in_done, limit)) {
        return -kETIMEDOUT;  // the transfer stays pending for the next read
    }
    return take_in(*handle, bytes, size);
}

int backend_take_waiting(usb_dev_handle *raw, int endpoint, char *bytes, int size,
                         uint32_t settle_ms, bool after_a_packet) {
    Handle *handle = handle_of(raw);
    if (size <= 0 || bytes == nullptr) {
        return -kEINVAL;
    }
    // A transfer pending since the last read has caught what came meanwhile:
    // no wait. A fresh one (the session's first, or after a failure), or the
    // one submitted again after a packet the caller just took, waits until it
    // has been pending `settle_ms`, for what the module has waiting.
    const bool fresh = !handle->in_flight || after_a_packet;
    if (const int failed = ready_in(*handle, endpoint, size)) {
        return failed;
    }
    const uint32_t pending_for = platform::tick_ms() - handle->in_submitted_ms;
    const uint32_t wait = !fresh || pending_for >= settle_ms ? 0 : settle_ms - pending_for;
    if (wait == 0) {
        timeval now = {0, 0};
        usb1_entry<kUsb1HandleEventsTimeoutCompleted>()(context, &now, &handle->in_done);
    } else {
        await(&handle->in_done, wait);
    }
    if (!is_done(&handle->in_done)) {
        return 0;
    }
    const int taken = take_in(*handle, bytes, size);
    return taken == -kETIMEDOUT ? 0 : taken;
}

void backend_cancel_transfers(usb_dev_handle *raw) {
    Handle *handle = handle_of(raw);
    if (handle == nullptr) {
        return;
    }
    FlightGuard guard(handle->flight);
    if (handle->in_flight && !is_done(&handle->in_done)) {
        usb1_entry<kUsb1CancelTransfer>()(handle->in);
    }
    if (handle->out_flight && !is_done(&handle->out_done)) {
        usb1_entry<kUsb1CancelTransfer>()(handle->out);
    }
}

// ---- Hot-plug ----

// Set by the hot-plug callback on whichever thread handles the context's
// events; taken by backend_await_bus_change.
int bus_changed = 0;
std::atomic<bool> watching{false};
libusb_hotplug_callback_handle watch_handle = 0;

int LIBUSB_CALL bus_change(libusb_context *, libusb_device *, libusb_hotplug_event, void *) {
    __atomic_store_n(&bus_changed, 1, __ATOMIC_RELEASE);
    return 0;  // stays registered
}

bool backend_watch_bus(bool on) {
    const auto has_capability = usb1_entry<kUsb1HasCapability>();
    const auto register_callback = usb1_entry<kUsb1HotplugRegisterCallback>();
    const auto deregister_callback = usb1_entry<kUsb1HotplugDeregisterCallback>();
    if (!on) {
        if (watching.load()) {
            deregister_callback(context, watch_handle);
            watching.store(false);
        }
        return false;
    }
    if (watching.load()) {
        return true;
    }
    if (has_capability == nullptr || register_callback == nullptr ||
        deregister_callback == nullptr || has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
        return false;
    }
    // Every device: which of them are modules is the walk's to say.
    const int result = register_callback(
        context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, bus_change,
        nullptr, &watch_handle);
    if (result != LIBUSB_SUCCESS) {
        return false;
    }
    __atomic_store_n(&bus_changed, 1, __ATOMIC_RELEASE);
    watching.store(true);
    return true;
}

int backend_await_bus_change(uint32_t limit_ms) {
    if (!watching.load()) {
        return -1;
    }
    if (limit_ms == 0) {
        timeval now = {0, 0};
        usb1_entry<kUsb1HandleEventsTimeoutCompleted>()(context, &now, &bus_changed);
    } else {
        await(&bus_changed, limit_ms);
    }
    return __atomic_exchange_n(&bus_changed, 0, __ATOMIC_ACQ_REL) != 0 ? 1 : 0;
}

template <UsbSlot kSlot>
UsbProc slot_of(UsbEntryFn<kSlot> function) {
    return reinterpret_cast<UsbProc>(function);
}

void fill_slots() {
    usb_api = UsbApi{};
    usb_api.slot[kUsbInit] = slot_of<kUsbInit>(&backend_init);
    usb_api.slot[kUsbFindBusses] = slot_of<kUsbFindBusses>(&backend_find_busses);
    usb_api.slot[kUsbFindDevices] = slot_of<kUsbFindDevices>(&backend_find_devices);
    usb_api.slot[kUsbSetDebug] = slot_of<kUsbSetDebug>(&backend_set_debug);
    usb_api.slot[kUsbGetBusses] = slot_of<kUsbGetBusses>(&backend_get_busses);
    usb_api.slot[kUsbOpen] = slot_of<kUsbOpen>(&backend_open);
    usb_api.slot[kUsbClose] = slot_of<kUsbClose>(&backend_close);
    usb_api.slot[kUsbSetConfiguration] = slot_of<kUsbSetConfiguration>(&backend_set_configuration);
    usb_api.slot[kUsbClaimInterface] = slot_of<kUsbClaimInterface>(&backend_claim_interface);
    usb_api.slot[kUsbReleaseInterface] = slot_of<kUsbReleaseInterface>(&backend_release_interface);
    usb_api.slot[kUsbInterruptWrite] = slot_of<kUsbInterruptWrite>(&backend_interrupt_write);
    usb_api.slot[kUsbInterruptRead] = slot_of<kUsbInterruptRead>(&backend_interrupt_read);
    usb_api.slot[kUsbGetStringSimple] = slot_of<kUsbGetStringSimple>(&backend_get_string_simple);
    usb_api.slot[kUsbGetDriverNp] = slot_of<kUsbGetDriverNp>(&backend_get_driver_np);
    usb_api.slot[kUsbDetachKernelDriverNp] =
        slot_of<kUsbDetachKernelDriverNp>(&backend_detach_kernel_driver_np);
}

bool optional(int slot) {
    for (Usb1Slot candidate : kOptional1Slots) {
        if (candidate == slot) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool bind_libusb10(UsbExtras *extras) {
    const char *name = platform::usb1_library_name();
    void *library = platform::load_library(name);
    if (library == nullptr) {
        set_detail("the USB library %s could not be loaded: %s", name, platform::load_failure());
        return false;
    }
    Usb1Api found = {};
    for (int i = 0; i < kUsb1SlotCount; ++i) {
        found.slot[i] =
            reinterpret_cast<Usb1Proc>(platform::find_symbol(library, kUsb1SlotNames[i]));
        if (found.slot[i] == nullptr && !optional(i)) {
            set_detail("the USB library %s lacks the entry point %s", name, kUsb1SlotNames[i]);
            return false;
        }
    }
    usb1_api = found;
    if (context == nullptr) {
        if (auto set_log = usb1_entry<kUsb1SetLogCb>()) {
            set_log(nullptr, log_line, LIBUSB_LOG_CB_GLOBAL);
        }
        const int result = usb1_entry<kUsb1Init>()(&context);
        if (result != LIBUSB_SUCCESS) {
            context = nullptr;
            set_detail("libusb_init of %s failed: %d", name, result);
            return false;
        }
    }
    fill_slots();
    extras->take_waiting = &backend_take_waiting;
    extras->cancel_transfers = &backend_cancel_transfers;
    extras->watch_bus = &backend_watch_bus;
    extras->await_bus_change = &backend_await_bus_change;
    return true;
}

void forget_libusb10() {
    context = nullptr;
    watching.store(false);
    __atomic_store_n(&bus_changed, 0, __ATOMIC_RELAXED);
    usb1_api = Usb1Api{};
    forget_records();
}

}  // namespace qlhid

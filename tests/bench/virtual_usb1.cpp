// SPDX-License-Identifier: MIT
// The virtual libusb-1.0: the same busses, devices, modules, kernel drivers,
// forced results and virtual clock as the virtual libusb-0.1, through
// libusb-1.0's entry points. As strict as the real one where a caller can go
// wrong: a transfer freed or a handle closed while a transfer is in flight, a
// transfer submitted twice, a device reference given back once too often, or
// a callback expected from anything but event handling stop the test program.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench.h"
#include "bench_state.h"
#include "sim/model/module.h"
#include "sim/capture/usb_capture.h"
#include "usb/libusb1_api.h"

namespace qlhid::bench::detail {

namespace {

// Prints the reason and aborts instead of returning an error, so code after a call to it can rely
// on the checked condition. known_device, for one, dereferences its search result right after the
// check.
[[noreturn]] void misuse(const char *what) {
    std::fprintf(stderr, "virtual libusb-1.0: %s\n", what);
    std::abort();
}

// A caller that handles events this often without virtual time passing would
// spin for ever on the real machine too.
constexpr uint32_t kMostRoundsWithoutTime = 1000000;

// What this side keeps beyond UsbState, used by the entry points under usb_state().mutex. A
// transfer is in `allocated` from its allocation until it is freed. Its entries in `in_flight`,
// `submitted` and, for IN, `urbs` last from a successful submission until finish removes them
// together.
struct Usb1State {
    // Counts up with each libusb_init that asks for a context; the new value itself becomes the
    // context pointer.
    int contexts = 0;
    // Device references the caller holds (lists and libusb_ref_device), by record.
    std::map<const struct usb_device *, int> references;
    // Transfers in flight, in submission order.
    std::vector<libusb_transfer *> in_flight;
    // Kept so that finish can report a completion to the port under the number its submission was
    // given.
    std::map<libusb_transfer *, uint64_t> urbs;       // capture numbers of IN transfers
    // look_at_in adds the transfer's timeout to this to find when it expires.
    std::map<libusb_transfer *, uint32_t> submitted;  // virtual ms at submission
    // Lets libusb_free_transfer tell a live transfer from one already freed or never handed out,
    // by address alone.
    std::vector<libusb_transfer *> allocated;
    // Completions taken by an event round whose callbacks have not all run
    // yet. While there are any, no other round moves the clock: libusb-1.0's
    // event handling runs callbacks under its event lock, and a thread that
    // waits for one of them waits for that handler, not for time to pass.
    int callbacks_pending = 0;
    // In flight when the bench was reset: called back with NO_DEVICE next.
    std::vector<libusb_transfer *> orphans;
    // Event rounds since the virtual clock last moved; guard_against_spinning stops the program
    // when they reach kMostRoundsWithoutTime.
    uint32_t rounds_without_time = 0;
    // The clock in ms as the last round saw it, compared with the present one to tell whether time
    // has passed.
    uint32_t last_round_clock = 0;
    // Hot-plug: whether it is offered, the callbacks registered, and the
    // messages waiting for the next event handling.
    bool hotplug = true;
    // One registered hot-plug callback. deliver_hotplug copies these by value, so a call under way
    // does not depend on the vector staying unchanged.
    struct Registration {
        libusb_hotplug_callback_handle handle;
        int events;
        libusb_hotplug_callback_fn callback;
        void *user_data;
    };
    // Raised before use, so the first handle is 1. reset_usb1 leaves it alone, so a handle from
    // before a reset never matches a registration made after it.
    libusb_hotplug_callback_handle last_registration = 0;
    std::vector<Registration> registrations;
    // Filled by note_hotplug and emptied by deliver_hotplug, which calls back in this order.
    std::vector<std::pair<libusb_device *, libusb_hotplug_event>> messages;
};

// The one instance, built on first use. It has no lock of its own: hold usb_state().mutex while
// reading or changing it.
Usb1State &usb1() {
    static Usb1State instance;
    return instance;
}

// ---- libusb-1.0's errors for the errno values the device model gives ----

int libusb_error_of(int negative_errno) {
    switch (negative_errno) {
        case 0:
            return LIBUSB_SUCCESS;
        case kErrBusy:
            return LIBUSB_ERROR_BUSY;
        case kErrNoDevice:
            return LIBUSB_ERROR_NO_DEVICE;
        case kErrAccess:
            return LIBUSB_ERROR_ACCESS;
        case kErrPipe:
            return LIBUSB_ERROR_PIPE;
        case kErrNoData:
        case -2:
            return LIBUSB_ERROR_NOT_FOUND;
        case kErrTimedOut:
            return LIBUSB_ERROR_TIMEOUT;
        case kErrOverflow:
            return LIBUSB_ERROR_OVERFLOW;
        case -22:
            return LIBUSB_ERROR_INVALID_PARAM;
        case -12:
            return LIBUSB_ERROR_NO_MEM;
        default:
            return negative_errno < 0 ? LIBUSB_ERROR_IO : LIBUSB_SUCCESS;
    }
}

// The same errno values as a transfer's final status. It is meant for failures only: 0 would fall
// to the default and give LIBUSB_TRANSFER_ERROR, so completions_now asks it only when the result
// is negative.
libusb_transfer_status status_of(int negative_errno) {
    switch (negative_errno) {
        case kErrNoDevice:
            return LIBUSB_TRANSFER_NO_DEVICE;
        case kErrPipe:
            return LIBUSB_TRANSFER_STALL;
        case kErrOverflow:
            return LIBUSB_TRANSFER_OVERFLOW;
        case kErrTimedOut:
            return LIBUSB_TRANSFER_TIMED_OUT;
        default:
            return LIBUSB_TRANSFER_ERROR;
    }
}

// A libusb_device pointer here is the address of the libusb-0.1 record in disguise. The cast is
// all that links the two, so the same record gives the same pointer in every listing.
const struct usb_device *record_of(libusb_device *device) {
    return reinterpret_cast<const struct usb_device *>(device);
}

// Looks the record up by address without reading it, and stops the program when it is unknown. A
// device that is found may still be unplugged; callers that care test that themselves.
DeviceState *known_device(UsbState &state, libusb_device *device) {
    auto found = state.devices.find(record_of(device));
    if (found == state.devices.end()) {
        misuse("a device that no list gave");
    }
    return found->second.get();
}

// Handles are those of the virtual libusb-0.1 under another type, so both share one table. The
// result is null for a stale handle, and callers must test it before use.
HandleState *handle_state(UsbState &state, libusb_device_handle *handle) {
    return live_handle(state, reinterpret_cast<usb_dev_handle *>(handle));
}

// Entry points record their call before they test for a stale handle, so a null handle needs a
// number too; it is recorded as 0.
long long id_of(HandleState *handle) {
    return handle != nullptr ? handle->id : 0;
}

// ---- Context and devices ----

int virtual_init(libusb_context **context) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "libusb_init", {});
    // A null pointer asks for the default context, so nothing is written and no number is used up.
    // Otherwise the pointer is just the counter's value, never null and never to be dereferenced.
    if (context != nullptr) {
        *context = reinterpret_cast<libusb_context *>(static_cast<uintptr_t>(++usb1().contexts));
    }
    return LIBUSB_SUCCESS;
}

// libusb-1.0 declares the option as an enum before its variable arguments, as
// this stand-in must; clang warns of va_start after such a parameter.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
int virtual_set_option(libusb_context *, enum libusb_option option, ...) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    long long value = 0;
    // Only the log level is read from the variable arguments, since reading an argument the caller
    // did not pass is undefined. Any other option is recorded with the value 0.
    if (option == LIBUSB_OPTION_LOG_LEVEL) {
        va_list args;
        va_start(args, option);
        value = va_arg(args, int);
        va_end(args);
    }
    record_call(state, "libusb_set_option", {static_cast<long long>(option), value});
    return LIBUSB_SUCCESS;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// The callback is not kept and so never called; the mode alone goes into the record.
void virtual_set_log_cb(libusb_context *, libusb_log_cb, int mode) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "libusb_set_log_cb", {mode});
}

// Lists the devices of the last set_busses in their order, after the changes
// at_find_devices scheduled (the listing is where libusb-1.0 looks anew).
ssize_t virtual_get_device_list(libusb_context *, libusb_device ***list) {
    apply_scheduled_changes();
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "libusb_get_device_list", {});
    std::vector<libusb_device *> devices;
    for (const auto &bus : state.current) {
        for (struct usb_device *record : bus) {
            devices.push_back(reinterpret_cast<libusb_device *>(record));
        }
    }
    // One slot more than there are devices, for the null that ends the list. The array belongs to
    // the caller until virtual_free_device_list deletes it.
    auto *array = new libusb_device *[devices.size() + 1];
    for (size_t i = 0; i < devices.size(); ++i) {
        array[i] = devices[i];
        // Every listing adds one reference to each device, so a device listed twice must be given
        // back twice.
        ++usb1().references[record_of(devices[i])];
    }
    array[devices.size()] = nullptr;
    *list = array;
    // The closing null is not counted: two devices give an array of three and a result of 2.
    return static_cast<ssize_t>(devices.size());
}

// Gives back one reference; the caller holds the mutex. The lookup creates a count of 0 for a
// record never listed, so an unknown device stops the program just as a reference given back twice
// does. Nothing is deleted when the count reaches 0.
void unref_locked(libusb_device *device) {
    int &count = usb1().references[record_of(device)];
    if (count <= 0) {
        misuse("a device reference given back that was not held");
    }
    --count;
}

// Frees the array from virtual_get_device_list and, when `unref` is not 0, one reference per
// device in it. With 0 the caller keeps those references and must give each back through
// virtual_unref_device. A null list does nothing.
void virtual_free_device_list(libusb_device **list, int unref) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (list == nullptr) {
        return;
    }
    if (unref != 0) {
        for (libusb_device **device = list; *device != nullptr; ++device) {
            unref_locked(*device);
        }
    }
    delete[] list;
}

// Unlike giving a reference back, taking one needs the device to be in state.devices still.
libusb_device *virtual_ref_device(libusb_device *device) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    known_device(state, device);
    ++usb1().references[record_of(device)];
    return device;
}

void virtual_unref_device(libusb_device *device) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    unref_locked(device);
}

// Copies field by field because the record holds libusb-0.1's descriptor, a type of its own. The
// target is cleared first, so nothing the caller had in it remains.
int virtual_get_device_descriptor(libusb_device *device, libusb_device_descriptor *descriptor) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    known_device(state, device);
    const usb_device_descriptor &from = record_of(device)->descriptor;
    *descriptor = libusb_device_descriptor{};
    descriptor->bLength = from.bLength;
    descriptor->bDescriptorType = from.bDescriptorType;
    descriptor->bcdUSB = from.bcdUSB;
    descriptor->bDeviceClass = from.bDeviceClass;
    descriptor->bDeviceSubClass = from.bDeviceSubClass;
    descriptor->bDeviceProtocol = from.bDeviceProtocol;
    descriptor->bMaxPacketSize0 = from.bMaxPacketSize0;
    descriptor->idVendor = from.idVendor;
    descriptor->idProduct = from.idProduct;
    descriptor->bcdDevice = from.bcdDevice;
    descriptor->iManufacturer = from.iManufacturer;
    descriptor->iProduct = from.iProduct;
    descriptor->iSerialNumber = from.iSerialNumber;
    descriptor->bNumConfigurations = from.bNumConfigurations;
    return LIBUSB_SUCCESS;
}

// A configuration as libusb-1.0 gives it: one allocation the caller frees
// with libusb_free_config_descriptor. Arrays a fault leaves null stay null.
struct ConfigCopy {
    // Must stay the first member: the caller is given its address, and
    // virtual_free_config_descriptor casts that address back to the whole copy.
    libusb_config_descriptor config{};
    // These vectors own the arrays that `config` points into, one level below the other:
    // interfaces, then settings by interface, then endpoints by interface and setting. Deleting
    // the copy frees them all.
    std::vector<libusb_interface> interfaces;
    std::vector<std::vector<libusb_interface_descriptor>> settings;
    std::vector<std::vector<std::vector<libusb_endpoint_descriptor>>> endpoints;
};

// Deep-copies one configuration out of the libusb-0.1 record, so the result stays valid whatever
// becomes of the record. `*config` is written on success only.
int virtual_get_config_descriptor(libusb_device *device, uint8_t index,
                                  libusb_config_descriptor **config) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    known_device(state, device);
    const struct usb_device *record = record_of(device);
    // An index past the last configuration and a record without a configuration array give the
    // same answer. With bNumConfigurations 1, only index 0 passes.
    if (index >= record->descriptor.bNumConfigurations || record->config == nullptr) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    const usb_config_descriptor &from = record->config[index];
    auto *copy = new ConfigCopy;
    libusb_config_descriptor &to = copy->config;
    to.bLength = from.bLength;
    to.bDescriptorType = from.bDescriptorType;
    to.wTotalLength = from.wTotalLength;
    to.bNumInterfaces = from.bNumInterfaces;
    to.bConfigurationValue = from.bConfigurationValue;
    to.iConfiguration = from.iConfiguration;
    to.bmAttributes = from.bmAttributes;
    to.MaxPower = from.MaxPower;
    if (from.interface != nullptr) {
        // All three outer vectors get their final size before the loop stores pointers into what
        // they hold. Growing them later could move the elements and leave those pointers dangling.
        copy->interfaces.resize(from.bNumInterfaces);
        copy->settings.resize(from.bNumInterfaces);
        copy->endpoints.resize(from.bNumInterfaces);
        for (int i = 0; i < from.bNumInterfaces; ++i) {
            const usb_interface &interface = from.interface[i];
            // The interface's entry stays as resize made it: a null altsetting and a count of 0,
            // whatever count the record has.
            if (interface.altsetting == nullptr) {
                continue;
            }
            copy->settings[i].resize(static_cast<size_t>(interface.num_altsetting));
            copy->endpoints[i].resize(static_cast<size_t>(interface.num_altsetting));
            for (int a = 0; a < interface.num_altsetting; ++a) {
                const usb_interface_descriptor &s = interface.altsetting[a];
                libusb_interface_descriptor &t = copy->settings[i][a];
                t.bLength = s.bLength;
                t.bDescriptorType = s.bDescriptorType;
                t.bInterfaceNumber = s.bInterfaceNumber;
                t.bAlternateSetting = s.bAlternateSetting;
                t.bNumEndpoints = s.bNumEndpoints;
                t.bInterfaceClass = s.bInterfaceClass;
                t.bInterfaceSubClass = s.bInterfaceSubClass;
                t.bInterfaceProtocol = s.bInterfaceProtocol;
                t.iInterface = s.iInterface;
                // bNumEndpoints was copied above, so this descriptor can claim endpoints while its
                // endpoint pointer is null. Code that walks the endpoints must test the pointer as
                // well as the count.
                if (s.endpoint == nullptr) {
                    continue;
                }
                auto &endpoints = copy->endpoints[i][a];
                for (int e = 0; e < s.bNumEndpoints; ++e) {
                    libusb_endpoint_descriptor endpoint{};
                    endpoint.bLength = s.endpoint[e].bLength;
                    endpoint.bDescriptorType = s.endpoint[e].bDescriptorType;
                    endpoint.bEndpointAddress = s.endpoint[e].bEndpointAddress;
                    endpoint.bmAttributes = s.endpoint[e].bmAttributes;
                    endpoint.wMaxPacketSize = s.endpoint[e].wMaxPacketSize;
                    endpoint.bInterval = s.endpoint[e].bInterval;
                    endpoints.push_back(endpoint);
                }
                // Taken after the last push_back, since a vector that grows moves its elements.
                t.endpoint = endpoints.data();
            }
            copy->interfaces[i].altsetting = copy->settings[i].data();
            copy->interfaces[i].num_altsetting = interface.num_altsetting;
        }
        to.interface = copy->interfaces.data();
    }
    *config = &copy->config;
    return LIBUSB_SUCCESS;
}

// Frees the descriptor and every array below it in one go. A null pointer is allowed, as deleting
// null does nothing.
void virtual_free_config_descriptor(libusb_config_descriptor *config) {
    // The first member: the copy begins where the configuration does.
    delete reinterpret_cast<ConfigCopy *>(config);
}

// The record keeps the number as text, so a dirname of "003" gives 3. It reads the record
// directly, without the lock and without recording the call.
uint8_t virtual_get_bus_number(libusb_device *device) {
    return static_cast<uint8_t>(std::atoi(record_of(device)->bus->dirname));
}

// The address comes from the filename in the same way: "012" gives 12, as atoi reads decimal
// despite the leading zero.
uint8_t virtual_get_device_address(libusb_device *device) {
    return static_cast<uint8_t>(std::atoi(record_of(device)->filename));
}

// ---- Handles and set-up ----

int virtual_open(libusb_device *device, libusb_device_handle **handle) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    DeviceState *known = known_device(state, device);
    record_call(state, "libusb_open", {known->id});
    // The unplugged state is tested before the forced failure, so a device that is gone reports
    // NO_DEVICE even while opening is set to fail. On either path `*handle` is left as it was.
    if (known->unplugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (state.open_fails) {
        // open_error is kept as a positive errno, while libusb_error_of expects a negative one,
        // hence the sign.
        return libusb_error_of(-state.open_error);
    }
    *handle = reinterpret_cast<libusb_device_handle *>(add_handle(state, known));
    return LIBUSB_SUCCESS;
}

// Compares with the handle stored in each submitted transfer. Transfers moved to `orphans` by a
// reset do not count, so a handle from before the reset does not trip virtual_close here.
bool has_transfer_in_flight(HandleState *handle) {
    for (libusb_transfer *transfer : usb1().in_flight) {
        if (reinterpret_cast<HandleState *>(transfer->dev_handle) == handle) {
            return true;
        }
    }
    return false;
}

void virtual_close(libusb_device_handle *raw) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = handle_state(state, raw);
    record_call(state, "libusb_close", {id_of(handle)});
    if (handle == nullptr) {
        return;  // counted as a stale call
    }
    if (has_transfer_in_flight(handle)) {
        misuse("libusb_close of a handle with a transfer in flight");
    }
    // The state is marked closed, not deleted.
    handle->open = false;
}

using sim::port::SetupCall;

// The three set-up calls that share one course: a stale handle, an unplugged device, the kernel
// driver's refusal, another claim's refusal, then the result a test forced. The first that applies
// decides, so a forced result is looked up only when the model itself would let the call through.
template <SetupCall kCall>
int handle_call(libusb_device_handle *raw, int value) {
    static const char *const kNames[] = {"libusb_set_configuration", "libusb_claim_interface",
                                         "libusb_release_interface"};
    // Any call but the first two is named as a release, so the template fits just the three calls
    // the entry table instantiates it with.
    const char *name = kCall == SetupCall::kSetConfiguration ? kNames[0]
                       : kCall == SetupCall::kClaim          ? kNames[1]
                                                             : kNames[2];
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = handle_state(state, raw);
    record_call(state, name, {id_of(handle), value});
    if (handle == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;  // counted as a stale call
    }
    if (handle->device->unplugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (const int refused = handle->device->kernel_driver.refusal(kCall)) {
        return libusb_error_of(refused);
    }
    if (const int busy = claim_refusal(state, *handle, kCall, value)) {
        return libusb_error_of(busy);
    }
    const int forced = state.results.forced(kCall).value_or(0);
    // Claims are noted only when the call succeeds. A claim forced to fail must leave the handle
    // without the interface, or later claim checks would work from a wrong state.
    if (forced == 0) {
        note_claim(*handle, kCall, value);
    }
    return libusb_error_of(forced);
}

// Gives 1 or 0, or a negative error when the handle is stale or the device is gone, so the result
// must not be used as a plain truth value. The driver belongs to the device here: the interface
// number is recorded but does not change the answer.
int virtual_kernel_driver_active(libusb_device_handle *raw, int interface) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = handle_state(state, raw);
    record_call(state, "libusb_kernel_driver_active", {id_of(handle), interface});
    if (handle == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;  // counted as a stale call
    }
    if (handle->device->unplugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const std::string &driver = handle->device->kernel_driver.name();
    // libusb-1.0 counts another handle's claim ("usbfs") as no kernel driver.
    return !driver.empty() && driver != "usbfs" ? 1 : 0;
}

int virtual_detach_kernel_driver(libusb_device_handle *raw, int interface) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = handle_state(state, raw);
    record_call(state, "libusb_detach_kernel_driver", {id_of(handle), interface});
    if (handle == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;  // counted as a stale call
    }
    if (handle->device->unplugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // A forced result comes before the model, and a forced failure leaves the kernel driver
    // attached because detach() is not reached.
    if (const int forced = state.results.forced(SetupCall::kDetach).value_or(0)) {
        return libusb_error_of(forced);
    }
    return libusb_error_of(handle->device->kernel_driver.detach());
}

int virtual_attach_kernel_driver(libusb_device_handle *raw, int interface) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = handle_state(state, raw);
    record_call(state, "libusb_attach_kernel_driver", {id_of(handle), interface});
    if (handle == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;  // counted as a stale call
    }
    if (handle->device->unplugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // `claimed` has one bit per interface: interface 2 is tested with 1u << 2, which is 4. The
    // range test comes first because a shift by a negative number or by 32 or more is undefined.
    if (interface >= 0 && interface < 32 && (handle->claimed & (1u << interface)) != 0) {
        return LIBUSB_ERROR_BUSY;  // the kernel binds no driver to a claimed interface
    }
    return libusb_error_of(handle->device->kernel_driver.attach());
}

// The standard device request the library makes on the control endpoint,
// GET_DESCRIPTOR of a string (US English the one language; a string's bytes
// are its characters, ISO 8859-1, sent as UTF-16LE), answered as a device
// does: a string it lacks stalls. Any other request is a misuse.
int virtual_control_transfer(libusb_device_handle *raw, uint8_t request_type, uint8_t request,
                             uint16_t value, uint16_t index, unsigned char *data, uint16_t length,
                             unsigned int timeout) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = handle_state(state, raw);
    record_call(state, "libusb_control_transfer",
                {id_of(handle), request_type, request, value, index, length});
    if (handle == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;  // counted as a stale call
    }
    // The high byte of `value` is the descriptor type and the low byte its index, so 0x0302 asks
    // for string 2. A timeout of 0 means waiting without limit in libusb, and is refused along
    // with the other requests.
    if (request_type != LIBUSB_ENDPOINT_IN || request != LIBUSB_REQUEST_GET_DESCRIPTOR ||
        value >> 8 != LIBUSB_DT_STRING || timeout == 0) {
        misuse("a control request the library does not make");
    }
    if (length > 0 && data == nullptr) {
        misuse("a control transfer's data is null");
    }
    if (handle->device->unplugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const auto string_index = static_cast<uint8_t>(value & 0xFF);
    const std::vector<std::string> &strings = handle->device->strings;
    std::vector<unsigned char> descriptor;
    // Index 0 is not a text but the list of languages: four bytes in all, the last two being
    // 0x0409 with the low byte first.
    if (string_index == 0) {
        descriptor = {4, LIBUSB_DT_STRING, 0x09, 0x04};
    } else if (string_index <= strings.size() && index == 0x0409) {
        // Strings are numbered from 1 because 0 is the language list, so index 2 reads strings[1].
        const std::string &text = strings[string_index - 1];
        // The descriptor's length must fit in one byte. 126 characters give 2 + 2 * 126 = 254,
        // while 127 would give 256, which the cast would turn into 0. Longer texts are cut.
        const size_t characters = std::min<size_t>(text.size(), 126);
        // The text "AB" becomes the six bytes 6, 3, 'A', 0, 'B', 0.
        descriptor = {static_cast<unsigned char>(2 + 2 * characters), LIBUSB_DT_STRING};
        for (size_t i = 0; i < characters; ++i) {
            descriptor.push_back(static_cast<unsigned char>(text[i]));
            descriptor.push_back(0);
        }
    } else {
        return LIBUSB_ERROR_PIPE;
    }
    // A short buffer gets the beginning only, while the first byte still gives the full length.
    // Asking for 2 bytes of a 6-byte descriptor returns 2 and tells the caller that 6 are there.
    const size_t sent = std::min<size_t>(descriptor.size(), length);
    std::copy_n(descriptor.begin(), sent, data);
    return static_cast<int>(sent);
}

// ---- Transfers ----

libusb_transfer *virtual_alloc_transfer(int iso_packets) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (iso_packets != 0) {
        misuse("isochronous packets asked for");
    }
    // Value-initialised, so every field starts as zero or null. The transfer belongs to the caller
    // until virtual_free_transfer.
    auto *transfer = new libusb_transfer{};
    usb1().allocated.push_back(transfer);
    return transfer;
}

// Compares addresses without reading the transfer, so it can be asked about a pointer that may
// already be freed. The caller holds the mutex.
bool in_flight(libusb_transfer *transfer) {
    const auto &flying = usb1().in_flight;
    return std::find(flying.begin(), flying.end(), transfer) != flying.end();
}

void virtual_free_transfer(libusb_transfer *transfer) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (transfer == nullptr) {
        return;
    }
    if (in_flight(transfer)) {
        misuse("libusb_free_transfer of a transfer in flight");
    }
    // Tested before the delete, so a second free of the same transfer stops here with a message
    // instead of corrupting the heap.
    auto &allocated = usb1().allocated;
    auto found = std::find(allocated.begin(), allocated.end(), transfer);
    if (found == allocated.end()) {
        misuse("libusb_free_transfer of a transfer not allocated");
    }
    allocated.erase(found);
    delete transfer;
}

// Completions found by the last look, to be called back outside the lock.
struct Completion {
    libusb_transfer *transfer;
};

// Ends one transfer: writes its result, tells the port about an IN completion, forgets the
// transfer and queues it in `done` for its callback. The transfer must be in `in_flight`, its
// handle must still exist, and `bytes` must fit its buffer. The callback is left to the event
// handler, since the mutex is held here.
void finish(UsbState &state, libusb_transfer *transfer, libusb_transfer_status status,
            const std::vector<uint8_t> &bytes, std::vector<Completion> &done) {
    Usb1State &own = usb1();
    transfer->status = status;
    transfer->actual_length = static_cast<int>(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(transfer->buffer, bytes.data(), bytes.size());
    }
    HandleState *handle = reinterpret_cast<HandleState *>(transfer->dev_handle);
    // The endpoint's top bit marks IN. OUT transfers are left out because the port saw them at
    // submission, and they have no entry in `urbs`.
    if ((transfer->endpoint & 0x80) != 0 && handle->device->port) {
        // A timeout reaches the port as a cancelled request, like an explicit cancel, because
        // libusb ends a transfer that has timed out by cancelling it. Stalls and general errors
        // both become kErrPipe.
        const int result = status == LIBUSB_TRANSFER_COMPLETED   ? 0
                           : status == LIBUSB_TRANSFER_CANCELLED ? sim::kUrbCancelled
                           : status == LIBUSB_TRANSFER_TIMED_OUT ? sim::kUrbCancelled
                           : status == LIBUSB_TRANSFER_NO_DEVICE ? kErrNoDevice
                           : status == LIBUSB_TRANSFER_OVERFLOW  ? kErrOverflow
                                                                 : kErrPipe;
        handle->device->port->in_completed(own.urbs[transfer], result, bytes);
    }
    // Removed before the callback runs, so the callback may free the transfer or submit it again
    // without being told that it is in flight.
    own.in_flight.erase(std::find(own.in_flight.begin(), own.in_flight.end(), transfer));
    own.urbs.erase(transfer);
    own.submitted.erase(transfer);
    (void)state;
    done.push_back({transfer});
}

// What an IN transfer finds now: true when it completed (into `done`); else
// the virtual time its packet is due, in `due_us` (-1 for none).
bool look_at_in(UsbState &state, libusb_transfer *transfer, std::vector<Completion> &done,
                int64_t *due_us, bool cancelling) {
    HandleState *handle = reinterpret_cast<HandleState *>(transfer->dev_handle);
    DeviceState *device = handle->device;
    *due_us = -1;
    // The order of the tests decides which outcome wins: unplugged, then a forced failure, then
    // whatever the port has, then the timeout, and cancellation last. A packet that is ready when
    // a cancelled transfer is looked at is therefore still delivered.
    if (device->unplugged) {
        finish(state, transfer, LIBUSB_TRANSFER_NO_DEVICE, {}, done);
        return true;
    }
    // reads_until_failure counts down with each packet delivered below. Set to 2, two packets come
    // through, and every look after them fails while read_failure stays set.
    if (state.read_failure != 0 && state.reads_until_failure == 0) {
        finish(state, transfer, status_of(state.read_failure), {}, done);
        return true;
    }
    // Without a port no data ever arrives, so the transfer ends only by unplugging, a forced
    // failure, its timeout or a cancel.
    if (device->port) {
        sim::port::InStep step =
            device->port->read(elapsed_us(), static_cast<size_t>(transfer->length));
        switch (step.kind) {
            case sim::port::InStep::kPacket:
                // fail_reads_from counts the reads that brought something.
                if (state.read_failure != 0 && state.reads_until_failure > 0) {
                    --state.reads_until_failure;
                }
                finish(state, transfer, LIBUSB_TRANSFER_COMPLETED, step.bytes, done);
                return true;
            case sim::port::InStep::kOverflow:
                finish(state, transfer, LIBUSB_TRANSFER_OVERFLOW, {}, done);
                return true;
            case sim::port::InStep::kFailed:
                finish(state, transfer, status_of(step.error), {}, done);
                return true;
            case sim::port::InStep::kLater:
                *due_us = step.due_us;
                break;
            case sim::port::InStep::kNothing:
                break;
        }
    }
    // A timeout of 0 means none, so such a transfer can wait without end. Submitted at 100 ms with
    // a timeout of 50, a transfer expires at 150000 us; with a packet due at 120000 us, `due_us`
    // stays at the earlier time.
    if (transfer->timeout > 0) {
        const int64_t end_us =
            static_cast<int64_t>(usb1().submitted[transfer] + transfer->timeout) * 1000;
        if (elapsed_us() >= end_us) {
            finish(state, transfer, LIBUSB_TRANSFER_TIMED_OUT, {}, done);
            return true;
        }
        *due_us = *due_us < 0 ? end_us : std::min(*due_us, end_us);
    }
    // Reached only when nothing else ended the transfer. A cancelled IN transfer thus completes in
    // the very next look, which is why completions_now can drop the cancel mark beforehand.
    if (cancelling) {
        finish(state, transfer, LIBUSB_TRANSFER_CANCELLED, {}, done);
        return true;
    }
    return false;
}

// OUT transfers are taken by the module at submission; their results wait here.
std::map<libusb_transfer *, int> &out_results() {
    static std::map<libusb_transfer *, int> results;
    return results;
}
// Transfers that libusb_cancel_transfer has marked and no event round has looked at yet. Guarded
// by the same mutex as Usb1State.
std::vector<libusb_transfer *> &cancelled() {
    static std::vector<libusb_transfer *> list;
    return list;
}

// Checks a transfer and puts it in flight; the callback never runs from here. An IN transfer waits
// for event rounds to find its packet, while an OUT transfer hands its bytes to the module at once
// and has just its result reported later.
int virtual_submit_transfer(libusb_transfer *transfer) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    HandleState *handle = handle_state(state, transfer->dev_handle);
    record_call(state, "libusb_submit_transfer",
                {id_of(handle), transfer->endpoint, transfer->length, transfer->timeout});
    if (handle == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;  // counted as a stale call
    }
    if (in_flight(transfer)) {
        return LIBUSB_ERROR_BUSY;
    }
    if (transfer->type != LIBUSB_TRANSFER_TYPE_INTERRUPT || transfer->callback == nullptr) {
        misuse("a transfer that is not an interrupt transfer with a callback");
    }
    // A null buffer is fine for a transfer of length 0, since nothing is copied.
    if (transfer->length < 0 || (transfer->length > 0 && transfer->buffer == nullptr)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (handle->device->unplugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    Usb1State &own = usb1();
    own.submitted[transfer] = clock_ms();
    const bool in = (transfer->endpoint & 0x80) != 0;
    DeviceState *device = handle->device;
    if (in) {
        if (device->port &&
            transfer->endpoint != device->port->module().description().in_endpoint) {
            return LIBUSB_ERROR_PIPE;
        }
        // IN and OUT requests on a port draw on the same counter, so a number names one request
        // whichever way it goes.
        const uint64_t urb = ++state.transfers;
        own.urbs[transfer] = urb;
        if (device->port) {
            device->port->in_submitted(urb, static_cast<size_t>(transfer->length));
        }
    } else {
        // Without a port the whole length counts as written. With one, write gives the number of
        // bytes taken or a negative errno, and completions_now tells the two apart by sign.
        int result = transfer->length;
        if (device->port) {
            if (transfer->endpoint != device->port->module().description().out_endpoint) {
                return LIBUSB_ERROR_PIPE;
            }
            result = device->port->write(++state.transfers, transfer->buffer,
                                         static_cast<size_t>(transfer->length));
        }
        out_results()[transfer] = result;
    }
    own.in_flight.push_back(transfer);
    return LIBUSB_SUCCESS;
}

// Only marks the transfer; its callback comes from a later event round, so the transfer must not
// be freed on return from here. One that is not in flight gives NOT_FOUND, which also covers one
// already finished whose callback is still to run.
int virtual_cancel_transfer(libusb_transfer *transfer) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "libusb_cancel_transfer", {transfer->endpoint});
    if (!in_flight(transfer)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    auto &list = cancelled();
    // Marked once at most. completions_now removes one mark, so a second would remain and cancel
    // the same transfer when it is next submitted.
    if (std::find(list.begin(), list.end(), transfer) == list.end()) {
        list.push_back(transfer);
    }
    return LIBUSB_SUCCESS;
}

// Every transfer that completes now, finished; the earliest time one will
// complete (-1 for none) in `next_us`.
std::vector<Completion> completions_now(UsbState &state, int64_t *next_us) {
    std::vector<Completion> done;
    *next_us = -1;
    // Orphans skip finish: their handles are stale after the reset, and they have already left
    // `in_flight`. Only the fields their callbacks read for the outcome are set.
    for (libusb_transfer *orphan : usb1().orphans) {
        orphan->status = LIBUSB_TRANSFER_NO_DEVICE;
        orphan->actual_length = 0;
        done.push_back({orphan});
    }
    usb1().orphans.clear();
    // A copy, because finish erases from `in_flight` while this loop runs.
    const std::vector<libusb_transfer *> flying = usb1().in_flight;
    for (libusb_transfer *transfer : flying) {
        auto &list = cancelled();
        auto was_cancelled = std::find(list.begin(), list.end(), transfer);
        const bool cancelling = was_cancelled != list.end();
        if (cancelling) {
            // The mark is used up here because the transfer is sure to finish in this pass, IN or
            // OUT. Left behind, it would hit the transfer's next submission.
            list.erase(was_cancelled);
        }
        if ((transfer->endpoint & 0x80) == 0) {
            // The module took the bytes at submission, so an OUT transfer completes in the first
            // round after it, with its true result even if it was cancelled in between.
            const int result = out_results()[transfer];
            out_results().erase(transfer);
            if (result >= 0) {
                transfer->actual_length = result;
                std::vector<uint8_t> none;
                finish(state, transfer, LIBUSB_TRANSFER_COMPLETED, none, done);
                // finish sets the length from the empty vector, that is to 0, so the count is put
                // back afterwards: 64 bytes written must read as 64 in the callback.
                transfer->actual_length = result;
            } else {
                finish(state, transfer, status_of(result), {}, done);
            }
            continue;
        }
        int64_t due_us = -1;
        if (!look_at_in(state, transfer, done, &due_us, cancelling) && due_us >= 0) {
            *next_us = *next_us < 0 ? due_us : std::min(*next_us, due_us);
        }
    }
    return done;
}

// ---- Hot-plug ----

int virtual_has_capability(uint32_t capability) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "libusb_has_capability", {capability});
    if (capability == LIBUSB_CAP_HAS_CAPABILITY) {
        return 1;
    }
    return capability == LIBUSB_CAP_HAS_HOTPLUG && usb1().hotplug ? 1 : 0;
}

int virtual_hotplug_register_callback(libusb_context *, int events, int flags, int vendor_id,
                                      int product_id, int device_class,
                                      libusb_hotplug_callback_fn callback, void *user_data,
                                      libusb_hotplug_callback_handle *handle) {
    // Gathered under the lock and reported after it is released. The callback may call entry
    // points that lock the same mutex, and a std::mutex must not be locked twice by one thread.
    std::vector<libusb_device *> present;
    Usb1State::Registration added{};
    {
        UsbState &state = usb_state();
        std::lock_guard<std::mutex> guard(state.mutex);
        record_call(state, "libusb_hotplug_register_callback",
                    {events, flags, vendor_id, product_id, device_class});
        if (!usb1().hotplug) {
            return LIBUSB_ERROR_NOT_SUPPORTED;
        }
        // Arrival is 1 and departure 2, so only the event masks 1, 2 and 3 are accepted.
        if (callback == nullptr ||
            (events & ~(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)) !=
                0 ||
            events == 0) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        added = {++usb1().last_registration, events, callback, user_data};
        usb1().registrations.push_back(added);
        // Written before any callback runs, so a callback called from within this function already
        // finds the handle in place.
        if (handle != nullptr) {
            *handle = added.handle;
        }
        if ((flags & LIBUSB_HOTPLUG_ENUMERATE) != 0 &&
            (events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) != 0) {
            for (const auto &bus : state.current) {
                for (struct usb_device *record : bus) {
                    present.push_back(reinterpret_cast<libusb_device *>(record));
                }
            }
        }
    }
    // As libusb-1.0 does: the devices present are reported from the call itself.
    for (libusb_device *device : present) {
        callback(nullptr, device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, user_data);
    }
    return LIBUSB_SUCCESS;
}

// The caller holds the mutex. Removing a handle that is not registered changes nothing.
void deregister_locked(libusb_hotplug_callback_handle handle) {
    auto &list = usb1().registrations;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Usb1State::Registration &r) { return r.handle == handle; }),
               list.end());
}

void virtual_hotplug_deregister_callback(libusb_context *, libusb_hotplug_callback_handle handle) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    record_call(state, "libusb_hotplug_deregister_callback", {handle});
    deregister_locked(handle);  // one already gone is no fault, as in libusb-1.0
}

// Calls the registered callbacks for the messages waiting, outside the lock;
// false when none were waiting. A callback that gives 1 is deregistered.
bool deliver_hotplug() {
    std::vector<
        std::pair<Usb1State::Registration, std::pair<libusb_device *, libusb_hotplug_event>>>
        calls;
    {
        UsbState &state = usb_state();
        std::lock_guard<std::mutex> guard(state.mutex);
        // Returning false tells the event handler that no message was waiting. True means there
        // were some, even if no registration asked for that kind of event.
        if (usb1().messages.empty()) {
            return false;
        }
        for (const auto &message : usb1().messages) {
            for (const Usb1State::Registration &r : usb1().registrations) {
                if ((r.events & message.second) != 0) {
                    calls.emplace_back(r, message);
                }
            }
        }
        // Cleared before the callbacks run, so messages queued during them are kept for the next
        // round.
        usb1().messages.clear();
    }
    for (const auto &call : calls) {
        // Other results keep the registration. The lock is taken again only after the callback has
        // returned, since the callback may need it.
        if (call.first.callback(nullptr, call.second.first, call.second.second,
                                call.first.user_data) == 1) {
            UsbState &state = usb_state();
            std::lock_guard<std::mutex> guard(state.mutex);
            deregister_locked(call.first.handle);
        }
    }
    return true;
}

// The virtual ms until the first change at_find_devices scheduled (0 when one
// is due), or -1 for none or while no hot-plug callback is registered.
int64_t ms_to_next_change(const UsbState &state) {
    if (usb1().registrations.empty() || state.scheduled.empty()) {
        return -1;
    }
    const uint32_t now = clock_ms();
    int64_t first = -1;
    for (const auto &change : state.scheduled) {
        // The comparison comes before the subtraction because both times are unsigned: at 500 ms a
        // change due at 700 gives 200, while one due at 300 gives 0 instead of wrapping to a huge
        // wait.
        const int64_t wait = change.first > now ? static_cast<int64_t>(change.first - now) : 0;
        first = first < 0 ? wait : std::min(first, wait);
    }
    return first;
}

// Runs once per event round under the mutex. A loop with a zero timeout is fine as long as
// something else moves the clock; one that never lets time pass is stopped with a message instead
// of hanging the test.
void guard_against_spinning(Usb1State &own) {
    const uint32_t now = clock_ms();
    if (now != own.last_round_clock) {
        own.last_round_clock = now;
        own.rounds_without_time = 0;
        own.callbacks_pending = 0;
        return;
    }
    if (++own.rounds_without_time >= kMostRoundsWithoutTime) {
        misuse("events handled a million times without the clock moving; the caller spins");
    }
}

// One round of event handling. Under the mutex it collects what has completed or, finding nothing,
// moves the virtual clock instead of sleeping. With the mutex released it applies a change that
// came due, delivers hot-plug messages and then runs the transfer callbacks, which are free to
// submit, cancel or free transfers through entry points that lock the mutex.
int virtual_handle_events_timeout_completed(libusb_context *, timeval *timeout, int *completed) {
    std::vector<Completion> done;
    bool wait_for_handler = false;
    bool change_due = false;
    {
        UsbState &state = usb_state();
        std::lock_guard<std::mutex> guard(state.mutex);
        guard_against_spinning(usb1());
        // Tested before anything is taken or the clock moves: the caller's transfer may have been
        // finished by a callback on another thread, which is why the load is atomic.
        if (completed != nullptr && __atomic_load_n(completed, __ATOMIC_ACQUIRE) != 0) {
            return LIBUSB_SUCCESS;
        }
        // A null timeout means no limit. Half of INT64_MAX leaves room for the additions below
        // without overflow.
        const int64_t limit_us =
            timeout != nullptr ? static_cast<int64_t>(timeout->tv_sec) * 1000000 + timeout->tv_usec
                               : INT64_MAX / 2;
        int64_t next_us = -1;
        done = completions_now(state, &next_us);
        const int64_t change_ms = ms_to_next_change(state);
        if (!usb1().messages.empty()) {
            // Hot-plug messages are this round's events.
        } else if (done.empty() && usb1().callbacks_pending > 0) {
            // Another thread has taken completions and is still running their callbacks. Moving
            // the clock now could make transfers time out that the callbacks were about to deal
            // with.
            wait_for_handler = true;
        } else if (done.empty()) {
            const int64_t now_us = elapsed_us();
            // The wait until the next packet or timeout, or the caller's limit if that is shorter.
            // At 10000 us with a transfer due at 12500 and a limit of 5000, it is 2500 us.
            const int64_t stop_us =
                next_us >= 0 && next_us - now_us <= limit_us ? next_us - now_us : limit_us;
            // A scheduled change that falls no later than that goes first. In the example, a
            // change 2 ms away moves the clock by 2 ms, and the transfer is left for a later
            // round.
            if (change_ms >= 0 && change_ms * 1000 <= stop_us) {
                advance_clock_ms(static_cast<uint32_t>(change_ms));
                change_due = true;
            } else if (next_us >= 0 && next_us - now_us <= limit_us) {
                // Rounded up to whole ms: a wait of 2500 us moves the clock by 3 ms. Rounded down,
                // a wait of 500 us would move it by 0, the packet would not be due yet, and every
                // later round would do the same.
                advance_clock_ms(static_cast<uint32_t>((next_us - now_us + 999) / 1000));
                done = completions_now(state, &next_us);
            } else {
                advance_clock_ms(static_cast<uint32_t>((limit_us + 999) / 1000));
            }
        }
        // Counted under the same lock that took the completions, so no other thread can see them
        // gone from `in_flight` without seeing them pending here.
        usb1().callbacks_pending += static_cast<int>(done.size());
    }
    if (change_due) {
        // Done with the mutex released and before deliver_hotplug, so messages the change queues
        // go out in this same round.
        apply_scheduled_changes();
    }
    const bool delivered = deliver_hotplug();
    // Yields so the other thread can finish its callbacks, then returns success with nothing done;
    // the caller is expected to call again. If hot-plug messages were delivered, the round did its
    // work and does not yield.
    if (wait_for_handler && !delivered) {
        std::this_thread::yield();
        return LIBUSB_SUCCESS;
    }
    // The transfer is not touched after its callback, which may have freed it. The pending count
    // drops only then, so other threads hold the clock until the callback has returned.
    for (const Completion &completion : done) {
        completion.transfer->callback(completion.transfer);
        UsbState &state = usb_state();
        std::lock_guard<std::mutex> guard(state.mutex);
        --usb1().callbacks_pending;
    }
    return LIBUSB_SUCCESS;
}

// The parameter has the type that belongs to the slot, so a function with another signature does
// not compile. After the cast to void* nothing would catch the mismatch.
template <Usb1Slot kSlot>
void *entry(Usb1EntryFn<kSlot> function) {
    return reinterpret_cast<void *>(function);
}

}  // namespace

// Looks an entry point up by name, as a dynamic loader would, and gives null for a name not in the
// table. A new entry point needs its slot added here, or it will seem absent from the library.
void *virtual_usb1_entry_point(const std::string &name) {
    static const std::pair<Usb1Slot, void *> kEntries[] = {
        {kUsb1Init, entry<kUsb1Init>(&virtual_init)},
        {kUsb1SetOption, entry<kUsb1SetOption>(&virtual_set_option)},
        {kUsb1SetLogCb, entry<kUsb1SetLogCb>(&virtual_set_log_cb)},
        {kUsb1GetDeviceList, entry<kUsb1GetDeviceList>(&virtual_get_device_list)},
        {kUsb1FreeDeviceList, entry<kUsb1FreeDeviceList>(&virtual_free_device_list)},
        {kUsb1RefDevice, entry<kUsb1RefDevice>(&virtual_ref_device)},
        {kUsb1UnrefDevice, entry<kUsb1UnrefDevice>(&virtual_unref_device)},
        {kUsb1GetDeviceDescriptor, entry<kUsb1GetDeviceDescriptor>(&virtual_get_device_descriptor)},
        {kUsb1GetConfigDescriptor, entry<kUsb1GetConfigDescriptor>(&virtual_get_config_descriptor)},
        {kUsb1FreeConfigDescriptor,
         entry<kUsb1FreeConfigDescriptor>(&virtual_free_config_descriptor)},
        {kUsb1GetBusNumber, entry<kUsb1GetBusNumber>(&virtual_get_bus_number)},
        {kUsb1GetDeviceAddress, entry<kUsb1GetDeviceAddress>(&virtual_get_device_address)},
        {kUsb1Open, entry<kUsb1Open>(&virtual_open)},
        {kUsb1Close, entry<kUsb1Close>(&virtual_close)},
        {kUsb1SetConfiguration,
         entry<kUsb1SetConfiguration>(&handle_call<SetupCall::kSetConfiguration>)},
        {kUsb1ClaimInterface, entry<kUsb1ClaimInterface>(&handle_call<SetupCall::kClaim>)},
        {kUsb1ReleaseInterface, entry<kUsb1ReleaseInterface>(&handle_call<SetupCall::kRelease>)},
        {kUsb1KernelDriverActive, entry<kUsb1KernelDriverActive>(&virtual_kernel_driver_active)},
        {kUsb1DetachKernelDriver, entry<kUsb1DetachKernelDriver>(&virtual_detach_kernel_driver)},
        {kUsb1AttachKernelDriver, entry<kUsb1AttachKernelDriver>(&virtual_attach_kernel_driver)},
        {kUsb1ControlTransfer, entry<kUsb1ControlTransfer>(&virtual_control_transfer)},
        {kUsb1AllocTransfer, entry<kUsb1AllocTransfer>(&virtual_alloc_transfer)},
        {kUsb1FreeTransfer, entry<kUsb1FreeTransfer>(&virtual_free_transfer)},
        {kUsb1SubmitTransfer, entry<kUsb1SubmitTransfer>(&virtual_submit_transfer)},
        {kUsb1CancelTransfer, entry<kUsb1CancelTransfer>(&virtual_cancel_transfer)},
        {kUsb1HandleEventsTimeoutCompleted,
         entry<kUsb1HandleEventsTimeoutCompleted>(&virtual_handle_events_timeout_completed)},
        {kUsb1HasCapability, entry<kUsb1HasCapability>(&virtual_has_capability)},
        {kUsb1HotplugRegisterCallback,
         entry<kUsb1HotplugRegisterCallback>(&virtual_hotplug_register_callback)},
        {kUsb1HotplugDeregisterCallback,
         entry<kUsb1HotplugDeregisterCallback>(&virtual_hotplug_deregister_callback)},
    };
    for (const auto &known : kEntries) {
        if (name == kUsb1SlotNames[known.first]) {
            return known.second;
        }
    }
    return nullptr;
}

// Returns this side to its starting state between tests. It takes no lock itself, though what it
// clears is what the entry points use under the mutex.
void reset_usb1() {
    Usb1State &own = usb1();
    // Transfers a test left in flight belong to sessions it did not close;
    // their handles are stale now. As libusb-1.0 calls back every submitted
    // transfer, they complete (device gone) at the next event handling.
    for (libusb_transfer *transfer : own.in_flight) {
        // Added to those already there, so transfers orphaned by an earlier reset and not yet
        // called back are not lost.
        own.orphans.push_back(transfer);
    }
    own.in_flight.clear();
    own.urbs.clear();
    own.submitted.clear();
    own.references.clear();
    own.rounds_without_time = 0;
    own.callbacks_pending = 0;
    // Undoes a set_usb1_hotplug(false) from the test before.
    own.hotplug = true;
    own.registrations.clear();
    own.messages.clear();
    // Allocated transfers stay known: a session a test left open frees its own
    // when it is closed later.
    out_results().clear();
    cancelled().clear();
}

// Compares the listing before a change with state.current and queues a message for each device
// that left or arrived. It only queues; callbacks run in the next deliver_hotplug. With no
// registration nothing is queued, so a callback registered later hears nothing of earlier changes.
void note_hotplug(UsbState &state, const std::vector<std::vector<struct usb_device *>> &before) {
    Usb1State &own = usb1();
    if (own.registrations.empty()) {
        return;
    }
    // A device is the same while its state is (set_busses keeps the state of
    // one that stays).
    auto device_of = [&](const struct usb_device *record) {
        const auto found = state.devices.find(record);
        return found != state.devices.end() ? found->second.get() : nullptr;
    };
    auto listed_in = [&](const std::vector<std::vector<struct usb_device *>> &description,
                         const DeviceState *device) {
        for (const auto &bus : description) {
            for (const struct usb_device *record : bus) {
                if (device_of(record) == device) {
                    return true;
                }
            }
        }
        return false;
    };
    // Departures are queued before arrivals, so when one change swaps a device for another,
    // callbacks hear of the old one leaving first.
    for (const auto &bus : before) {
        for (struct usb_device *record : bus) {
            if (!listed_in(state.current, device_of(record))) {
                own.messages.emplace_back(reinterpret_cast<libusb_device *>(record),
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
            }
        }
    }
    for (const auto &bus : state.current) {
        for (struct usb_device *record : bus) {
            if (!listed_in(before, device_of(record))) {
                own.messages.emplace_back(reinterpret_cast<libusb_device *>(record),
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
            }
        }
    }
}

// Counts what has been submitted and not yet finished. Transfers whose callback is still to run,
// and those orphaned by a reset, are no longer included.
size_t transfers_in_flight() {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return usb1().in_flight.size();
}

}  // namespace qlhid::bench::detail

namespace qlhid::bench {

// Governs both the reported capability and new registrations. Callbacks already registered stay
// and still get their messages. reset_usb1 sets it back to true.
void set_usb1_hotplug(bool supported) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    detail::usb1().hotplug = supported;
}

}  // namespace qlhid::bench

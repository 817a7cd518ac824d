// SPDX-License-Identifier: MIT
#include "usb/session.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "common/last_error.h"
#include "common/output.h"
#include "qlhid.h"
#include "usb/module_shape.h"
#include "usb/table_lock.h"
#include "usb/usb_api.h"
#include "usb/usb_backend.h"

namespace qlhid {

namespace {

// An entry a session can carry frames on: both directions, and room for a frame.
bool usable(const DeviceSlot &slot) {
    return slot.in_endpoint != 0 && slot.out_endpoint != 0 &&
           slot.in_packet_size >= kMinReadFrameSize && slot.out_packet_size >= kMinWriteFrameSize;
}

void close_handle(usb_dev_handle *handle) {
    if (auto close = usb_entry<kUsbClose>()) {
        close(handle);
    }
}

// Frees the interface of a kernel driver (on Linux, usbhid binds to every HID
// interface), which would make the configuration and the claim fail with
// EBUSY. False, with its line printed, when the driver could not be detached.
// "usbfs" is not a kernel driver but another open handle's claim, of this or
// another program: taking it away would break that session, so it is left, and
// the configuration then fails as it should.
bool detach_kernel_driver(usb_dev_handle *handle, int interface_number) {
    // Entry points of Linux's libusb-0.1 only.
    const auto get_driver = usb_entry<kUsbGetDriverNp>();
    const auto detach = usb_entry<kUsbDetachKernelDriverNp>();
    if (get_driver == nullptr || detach == nullptr) {
        return true;
    }
    char driver[64] = {0};
    if (get_driver(handle, interface_number, driver, sizeof driver - 1) != 0) {
        return true;  // no driver holds the interface (or it cannot be told)
    }
    driver[sizeof driver - 1] = '\0';
    if (std::strcmp(driver, "usbfs") == 0) {
        return true;
    }
    const int result = detach(handle, interface_number);
    if (result < 0) {
        print_stdout("usb_detach_kernel_driver_np interface: %d, ret: %d\n", interface_number,
                     result);
        // libusb-1.0 does not name the driver.
        set_detail("usb_detach_kernel_driver_np(%d) could not detach the kernel driver%s%s: %d %s",
                   interface_number, driver[0] != '\0' ? " " : "", driver, result,
                   usb_result_text(result));
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The handle of a module being opened: closed when it goes, unless kept.
class OpenedHandle {
  public:
    explicit OpenedHandle(usb_dev_handle *handle) : handle_(handle) {}
    ~OpenedHandle() {
        if (handle_ != nullptr) {
            close_handle(handle_);
        }
    }
    OpenedHandle(const OpenedHandle &) = delete;
    OpenedHandle &operator=(const OpenedHandle &) = delete;
    usb_dev_handle *get() const { return handle_; }
    usb_dev_handle *keep() {
        usb_dev_handle *kept = handle_;
        handle_ = nullptr;
        return kept;
    }

  private:
    usb_dev_handle *handle_;
};

// The detail of a set-up call on `value` that failed with `result`, or that the
// USB library lacks (`missing`). Gives null: the open fails.
DeviceSlot *set_up_failed(const char *name, bool missing, int value, int result) {
    if (missing) {
        set_detail("the USB library lacks %s", name);
    } else {
        set_detail("%s(%d) failed: %d %s", name, value, result, usb_result_text(result));
    }
    return nullptr;
}

// The handle usb_open gives for the module, or null with the detail.
usb_dev_handle *open_handle(struct usb_device *device) {
    auto open = usb_entry<kUsbOpen>();
    if (open == nullptr) {
        set_detail("the USB library lacks usb_open");
        return nullptr;
    }
    errno = 0;
    usb_dev_handle *handle = open(device);
    const int cause = errno;
    if (handle == nullptr && cause != 0) {
        set_detail("usb_open gave no handle: %d %s", -cause, usb_result_text(-cause));
    } else if (handle == nullptr) {
        set_detail("usb_open gave no handle");
    }
    return handle;
}

}  // namespace

DeviceSlot *open_slot(int32_t index) {
    if (index < 0 || index >= table_count) {
        set_detail("no module at index %d", static_cast<int>(index));
        return nullptr;
    }
    const DeviceSlot &entry = device_table[index];
    if (entry.device == nullptr) {
        set_detail("no module at index %d", static_cast<int>(index));
        return nullptr;
    }
    // Another device's interface is never opened, so its kernel driver stays.
    if (!module_shaped(entry, index)) {
        return nullptr;
    }
    if (!usable(entry)) {
        set_detail("the module at index %d has no interrupt endpoints with room for a frame",
                   static_cast<int>(index));
        return nullptr;
    }
    std::unique_ptr<DeviceSlot> copy(new (std::nothrow) DeviceSlot(entry));
    if (!copy) {
        set_detail("no memory for the session");
        return nullptr;
    }
    OpenedHandle handle(open_handle(copy->device));
    if (handle.get() == nullptr || !detach_kernel_driver(handle.get(), copy->interface_number)) {
        return nullptr;
    }
    const auto set_configuration = usb_entry<kUsbSetConfiguration>();
    const int value = copy->configuration_value;
    int result = set_configuration != nullptr ? set_configuration(handle.get(), value) : -2;
    if (result < 0) {
        print_stdout("usb_set_configuration bConfigurationValue: %d, ret: %d\n", value, result);
        return set_up_failed("usb_set_configuration", set_configuration == nullptr, value, result);
    }
    const auto claim = usb_entry<kUsbClaimInterface>();
    result = claim != nullptr ? claim(handle.get(), copy->interface_number) : -2;
    if (result < 0) {
        print_stdout("usb_claim_interface ret: %d\n", result);
        return set_up_failed("usb_claim_interface", claim == nullptr, copy->interface_number,
                             result);
    }
    copy->handle = handle.keep();
    copy->slot_index = static_cast<uint8_t>(index);
    return copy.release();
}

}  // namespace qlhid

using namespace qlhid;

namespace {

// Gives back the claimed interface, closes the handle and frees the copy; no
// result of the USB library is read.
void release_slot(DeviceSlot *slot) {
    if (auto release = usb_entry<kUsbReleaseInterface>()) {
        release(slot->handle, slot->interface_number);
    }
    close_handle(slot->handle);
    slot->handle = nullptr;
    delete slot;
}

int32_t open_session(int32_t index, QLHID_Session **session) {
    if (session == nullptr) {
        set_detail("the session out-pointer is null");
        return QLHID_ERROR_INVALID_PARAM;
    }
    // Each part frees itself (the slot given back, the session deleted) until
    // the registry takes the session.
    struct SlotRelease {
        void operator()(DeviceSlot *slot) const { release_slot(slot); }
    };
    std::unique_ptr<DeviceSlot, SlotRelease> slot;
    {
        // A walk of the bus may free the USB library's record of a module that
        // left: the entry is used only while no walk runs.
        const TableRead table;
        if (index < 0 || index >= reported_count) {
            set_detail("index %d is not below the module count %d", static_cast<int>(index),
                       static_cast<int>(reported_count));
            return QLHID_ERROR_INVALID_PARAM;
        }
        slot.reset(open_slot(index));
    }
    if (!slot) {
        return QLHID_ERROR_OPEN_FAILED;
    }
    std::unique_ptr<DeviceSession> opened(new (std::nothrow) DeviceSession{});
    platform::Lock *lock = opened ? platform::lock_create() : nullptr;
    if (lock == nullptr) {
        set_detail("no memory for the session");
        return QLHID_ERROR_OPEN_FAILED;
    }
    opened->write_frame_size = slot->out_packet_size;
    opened->read_frame_size = slot->in_packet_size;
    // What the module sent before the session (an answer a program before this
    // one did not take) is discarded before the first request.
    opened->resync = true;
    opened->slot = slot.release();
    opened->lock = lock;
    session_opened();
    *session = register_session(opened.release());
    return QLHID_SUCCESS;
}

}  // namespace

Deadline qlhid::session_deadline(const DeviceSession &session, uint32_t idle_ms) {
    return call_deadline(platform::tick_ms(), idle_ms,
                         session.limit_ms.load(std::memory_order_relaxed), &session.cancel);
}

void qlhid::LineRelease::operator()(CacheLine *lines) const {
    if (page_bytes != 0) {
        platform::pages_release(lines, page_bytes);
    } else {
        delete[] lines;
    }
}

Deadline qlhid::start_call(DeviceSession &session, uint32_t idle_ms) {
    session.cancel.store(false, std::memory_order_relaxed);
    return session_deadline(session, idle_ms);
}

uint8_t *qlhid::grow(LineBuffer &buffer, uint32_t wanted) {
    if (buffer.size < wanted || !buffer.lines) {
        buffer.lines.reset();
        buffer.size = 0;
        const size_t lines =
            (static_cast<size_t>(wanted) + sizeof(CacheLine) - 1) / sizeof(CacheLine);
        if (wanted > kKeptBufferSize) {
            // Pages are aligned to far more than a cache line.
            const size_t bytes = lines * sizeof(CacheLine);
            buffer.lines = std::unique_ptr<CacheLine[], LineRelease>(
                static_cast<CacheLine *>(platform::pages_allocate(bytes)), LineRelease{bytes});
        } else {
            buffer.lines = std::unique_ptr<CacheLine[], LineRelease>(
                new (std::nothrow) CacheLine[lines > 0 ? lines : 1], LineRelease{});
        }
        buffer.size = buffer.lines ? wanted : 0;
    }
    return buffer.lines ? buffer.lines[0].bytes : nullptr;
}

void qlhid::give_back_large(ReceiveBuffers &buffers) {
    for (LineBuffer *buffer : {&buffers.frame, &buffers.message, &buffers.placed}) {
        if (buffer->size > kKeptBufferSize) {
            buffer->lines.reset();
            buffer->size = 0;
        }
    }
}

extern "C" {

QLHID_API int32_t QLHID_Open(int32_t index, QLHID_Session **session) {
    const DetailScope call;
    return call.finish(open_session(index, session));
}

QLHID_API int32_t QLHID_Close(QLHID_Session *handle) {
    DeviceSession *session = withdraw_session(handle);
    if (session == nullptr) {
        return QLHID_ERROR_INVALID_PARAM;  // the registry said why
    }
    if (session->slot != nullptr && session->slot->handle != nullptr) {
        release_slot(session->slot);
        session->slot = nullptr;
    }
    platform::lock_release(session->lock);
    platform::lock_destroy(session->lock);
    delete session;
    session_closed();
    return QLHID_SUCCESS;
}

}  // extern "C"

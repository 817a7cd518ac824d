// SPDX-License-Identifier: MIT
#include "device/port_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace qlhid::sim::port {

// Serves a module for one life on the bus. life_ is read at construction and compared before a
// read, set-up call or write reaches the module, so one that has moved on to another life answers
// as gone. Reads go through stage_, set-up calls through judge_setup() with the forced results,
// and writes straight to host_write(). Transfers are captured by record() and accepted
// configurations by configured(); both return at once when there is no writer.
PortDevice::PortDevice(std::shared_ptr<Module> module)
    : module_(std::move(module)), life_(module_->life()) {}

PortDevice::PortDevice(const ModuleScript &script)
    : module_(std::make_shared<Module>(script.description)) {
    apply_script(script, *module_);
    // Read only after apply_script(), so the device belongs to the life the module has once the
    // script is in place.
    life_ = module_->life();
}

bool PortDevice::gone() const {
    return module_->life() != life_ || module_->gone();
}

InStep PortDevice::read(int64_t now_us, size_t room) {
    // The stage looks only at Module::gone(), so without this check a module that came back would
    // feed its new packets to this old device.
    if (module_->life() != life_) {
        InStep over;
        over.kind = InStep::kFailed;
        over.error = -ENODEV;
        return over;
    }
    InStep step = stage_.next(*module_, now_us, room);
    if (step.kind == InStep::kOverflow) {
        events_.overflow(step.size, room);
    }
    return step;
}

SetupVerdict PortDevice::setup(SetupCall call, int value, int *forced_result) {
    if (call != SetupCall::kClose) {
        events_.setup(call, value);
    }
    // Once the life is over judge_setup() is not asked, and *forced_result stays as the caller
    // left it.
    const SetupVerdict verdict = module_->life() != life_
                                     ? SetupVerdict::kGone
                                     : judge_setup(*module_, forced_, call, value, forced_result);
    if (call == SetupCall::kSetConfiguration && verdict == SetupVerdict::kAccepted) {
        configured(value);
    }
    return verdict;
}

void PortDevice::capture_to(PcapWriter *writer, uint16_t bus, uint8_t address,
                            std::function<int64_t()> clock) {
    capture_ = writer;
    bus_ = bus;
    address_ = address;
    clock_ = std::move(clock);
}

void PortDevice::record(UrbEventKind kind, uint64_t urb, uint8_t endpoint, int32_t status,
                        uint32_t length, const uint8_t *data, size_t data_length) {
    if (capture_ == nullptr) {
        return;
    }
    UrbEvent event;
    event.kind = kind;
    event.urb_id = urb;
    event.endpoint = endpoint;
    event.bus = bus_;
    event.device = address_;
    event.time_us = clock_ ? clock_()
                           : std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    event.status = status;
    event.length = length;
    event.interval = 1;
    // Events without a payload pass null data with length 0, so data is touched only when there
    // are bytes to copy.
    if (data_length > 0) {
        event.data.assign(data, data + data_length);
    }
    capture_->write(event);
}

int PortDevice::write(uint64_t urb, const uint8_t *bytes, size_t length) {
    const uint8_t endpoint = module_->description().out_endpoint;
    const auto asked = static_cast<uint32_t>(length);
    // Recorded before the module sees the bytes, so the submission precedes its outcome in the
    // capture even when the write is refused.
    record(UrbEventKind::kSubmit, urb, endpoint, kUrbInProgress, asked, bytes, length);
    const int result = module_->life() != life_ ? -ENODEV : module_->host_write(bytes, length);
    if (result < 0) {
        record(UrbEventKind::kSubmitError, urb, endpoint, result, 0);
    } else {
        // The capture never shows more than was asked: a result of 70 for a 64-byte write is
        // recorded as 64, while the caller still gets 70.
        record(UrbEventKind::kComplete, urb, endpoint, 0,
               std::min(asked, static_cast<uint32_t>(result)));
    }
    return result;
}

void PortDevice::in_submitted(uint64_t urb, size_t room) {
    record(UrbEventKind::kSubmit, urb, module_->description().in_endpoint, kUrbInProgress,
           static_cast<uint32_t>(room));
}

void PortDevice::in_completed(uint64_t urb, int status, const std::vector<uint8_t> &bytes) {
    record(UrbEventKind::kComplete, urb, module_->description().in_endpoint, status,
           static_cast<uint32_t>(bytes.size()), bytes.data(), bytes.size());
}

void PortDevice::configured(int value) {
    if (capture_ == nullptr) {
        return;
    }
    // SET_CONFIGURATION on endpoint 0, as the kernel sends it for the request.
    UrbEvent event;
    // Control transfers count up in a range of their own: 0xC0000000, then 0xC0000001. Submission
    // and completion share the number, which pairs them in the capture.
    event.urb_id = 0xC0000000u + control_urbs_++;
    event.transfer = TransferType::kControl;
    event.bus = bus_;
    event.device = address_;
    event.status = kUrbInProgress;
    event.has_setup = true;
    // A negative value is captured as 0, the standard's unconfigured state. Value 1 gives the
    // setup bytes 00 09 01 00 00 00 00 00.
    const auto configuration = static_cast<uint16_t>(value < 0 ? 0 : value);
    event.setup = {0x00,
                   0x09,
                   static_cast<uint8_t>(configuration),
                   static_cast<uint8_t>(configuration >> 8),
                   0,
                   0,
                   0,
                   0};
    event.time_us = clock_ ? clock_()
                           : std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    capture_->write(event);
    // The same event is written again as the completion, so it keeps the number and the time stamp
    // of the submission.
    event.kind = UrbEventKind::kComplete;
    event.has_setup = false;
    event.status = 0;
    capture_->write(event);
}

}  // namespace qlhid::sim::port

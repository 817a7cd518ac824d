// SPDX-License-Identifier: MIT
// Interrupt transfers of the virtual libusb-0.1, served by the device's port
// device on the virtual clock: a read that waits costs virtual time only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench.h"
#include "bench_state.h"
#include "sim/model/module.h"
#include "sim/capture/usb_capture.h"

namespace qlhid::bench::detail {

namespace {

constexpr int kErrInvalid = -22;

// A caller that reads this often without virtual time passing would spin for
// ever on the real machine too (a lost pause after empty reads, say): stop the
// test program with a message instead of letting it hang.
constexpr uint32_t kMostReadsWithoutTime = 1000000;

// Records the call and finds the device a transfer goes to; null with the
// error the transfer gives when the handle is stale, the device unplugged or
// the buffer unusable.
DeviceState *transfer_device(UsbState &state, const char *name, usb_dev_handle *raw, int endpoint,
                             const char *bytes, int size, int timeout, int *refused) {
    HandleState *handle = live_handle(state, raw);
    record_call(state, name, {handle != nullptr ? handle->id : 0, endpoint, size, timeout});
    if (handle == nullptr) {
        *refused = kErrBadHandle;
        return nullptr;
    }
    if (handle->device->unplugged) {
        *refused = kErrNoDevice;
        return nullptr;
    }
    if (size < 0 || (size > 0 && bytes == nullptr)) {
        *refused = kErrInvalid;
        return nullptr;
    }
    return handle->device;
}

void guard_against_spinning(UsbState &state) {
    const uint32_t now = clock_ms();
    if (now != state.last_read_clock) {
        state.last_read_clock = now;
        state.reads_without_time = 0;
        return;
    }
    if (++state.reads_without_time >= kMostReadsWithoutTime) {
        std::fprintf(stderr,
                     "virtual libusb: %u reads without the clock moving; the caller spins\n",
                     state.reads_without_time);
        std::abort();
    }
}

// A read of a device with a module, on the virtual clock.
int serve_read(sim::port::PortDevice &device, char *bytes, int size, uint32_t limit) {
    sim::port::InStep step = device.read(elapsed_us(), static_cast<size_t>(size));
    if (step.kind == sim::port::InStep::kLater) {
        // Waits for the packet when it is due within the time-out.
        const int64_t wait_us = step.due_us - elapsed_us();
        const auto wait = static_cast<uint32_t>((wait_us + 999) / 1000);
        if (wait > limit) {
            advance_clock_ms(limit);
            return kErrTimedOut;
        }
        advance_clock_ms(wait);
        step = device.read(elapsed_us(), static_cast<size_t>(size));
    }
    switch (step.kind) {
        case sim::port::InStep::kPacket:
            if (!step.bytes.empty()) {
                std::memcpy(bytes, step.bytes.data(), step.bytes.size());
            }
            return static_cast<int>(step.bytes.size());
        case sim::port::InStep::kOverflow:
            return kErrOverflow;  // the kernel fails the URB; the packet is lost
        case sim::port::InStep::kFailed:
            return step.error;
        case sim::port::InStep::kNothing:
        case sim::port::InStep::kLater:
            break;
    }
    advance_clock_ms(limit);
    return kErrTimedOut;
}

}  // namespace

int virtual_interrupt_write(usb_dev_handle *raw, int endpoint, const char *bytes, int size,
                            int timeout) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    int refused = 0;
    DeviceState *target = transfer_device(state, "usb_interrupt_write", raw, endpoint, bytes, size,
                                          timeout, &refused);
    if (target == nullptr) {
        return refused;
    }
    if (!target->port) {
        return size;
    }
    if (endpoint != target->port->module().description().out_endpoint) {
        return kErrPipe;
    }
    return target->port->write(++state.transfers, reinterpret_cast<const uint8_t *>(bytes),
                               static_cast<size_t>(size));
}

int virtual_interrupt_read(usb_dev_handle *raw, int endpoint, char *bytes, int size, int timeout) {
    UsbState &state = usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    guard_against_spinning(state);
    int refused = 0;
    DeviceState *target =
        transfer_device(state, "usb_interrupt_read", raw, endpoint, bytes, size, timeout, &refused);
    if (target == nullptr) {
        return refused;
    }
    if (state.read_failure != 0) {
        if (state.reads_until_failure == 0) {
            return state.read_failure;
        }
        --state.reads_until_failure;
    }
    const uint32_t limit = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
    if (!target->port) {
        advance_clock_ms(limit);
        return kErrTimedOut;
    }
    sim::port::PortDevice &device = *target->port;
    if (endpoint != device.module().description().in_endpoint) {
        return kErrPipe;
    }
    const uint64_t urb = ++state.transfers;
    device.in_submitted(urb, static_cast<size_t>(size));
    const int result = serve_read(device, bytes, size, limit);
    if (result >= 0) {
        device.in_completed(urb, 0,
                            std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(result)));
    } else {
        // A read that timed out was cancelled, as a bus monitor shows it.
        device.in_completed(urb, result == kErrTimedOut ? sim::kUrbCancelled : result);
    }
    return result;
}

void capture_device(UsbState &state, sim::port::PortDevice &port, size_t bus, size_t address) {
    // 2026-12-24 00:00 UTC, so that a capture of the bench shows a plausible date.
    constexpr int64_t kEpochUs = 1798070400LL * 1000000;
    port.capture_to(state.capture, static_cast<uint16_t>(bus), static_cast<uint8_t>(address),
                    [] { return kEpochUs + elapsed_us(); });
}

}  // namespace qlhid::bench::detail

namespace qlhid::bench {

void capture_transfers(sim::PcapWriter *writer) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.capture = writer;
}

}  // namespace qlhid::bench

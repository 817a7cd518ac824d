// SPDX-License-Identifier: MIT
#include "device/device_events.h"

#include <utility>

namespace qlhid::sim::port {

void DeviceEvents::note(std::string line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(std::move(line));
}

void DeviceEvents::setup(SetupCall call, long value) {
    note(std::string(setup_call_word(call)) + " " + std::to_string(value));
}

void DeviceEvents::overflow(size_t size, size_t room) {
    note("overflow " + std::to_string(size) + " > " + std::to_string(room));
}

std::vector<std::string> DeviceEvents::lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
}

}  // namespace qlhid::sim::port

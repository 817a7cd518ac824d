// SPDX-License-Identifier: MIT
// The busses and devices of the virtual libusb-0.1: their records come from
// the port core's record store, their modules are served by its devices.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_state.h"

namespace qlhid::bench {

Interface hid_interface(uint8_t number, uint16_t in_size, uint16_t out_size) {
    AltSetting setting;
    setting.interface_number = number;
    setting.endpoints = {{0x81, in_size}, {0x01, out_size}};
    return Interface{{setting}};
}

Device hid_device(uint16_t vendor_id, uint16_t product_id, uint16_t in_size, uint16_t out_size) {
    Device device;
    device.vendor_id = vendor_id;
    device.product_id = product_id;
    device.configurations = {Configuration{1, {hid_interface(0, in_size, out_size)}}};
    return device;
}

namespace {

// The state of the module `wanted` describes if it is on the bus already at
// this place (bus `bus`, device number `address`) in the description before,
// plugged in and in the same life: a module that stays keeps its device, its
// handles, claims and kernel driver, as on a real bus, instead of being served
// by a second device at once. Null otherwise. The caller holds the mutex.
std::shared_ptr<detail::DeviceState> staying(const detail::UsbState &state, size_t bus,
                                             uint8_t address, const Device &wanted) {
    if (!wanted.module || bus >= state.current.size()) {
        return nullptr;
    }
    for (const struct usb_device *record : state.current[bus]) {
        if (std::atoi(record->filename) != address) {
            continue;
        }
        const auto known = state.devices.find(record);
        if (known == state.devices.end() || known->second->unplugged || !known->second->port ||
            known->second->port->shared_module() != wanted.module || known->second->port->gone()) {
            return nullptr;
        }
        return known->second;
    }
    return nullptr;
}

}  // namespace

void set_busses(const std::vector<Bus> &busses) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto store = std::make_unique<sim::port::RecordStore>();
    std::vector<std::vector<struct usb_device *>> current;
    usb_bus *head = nullptr;
    usb_bus *previous_bus = nullptr;
    for (size_t b = 0; b < busses.size(); ++b) {
        usb_bus *bus = store->add_bus(static_cast<unsigned>(b + 1));
        bus->prev = previous_bus;
        if (previous_bus != nullptr) {
            previous_bus->next = bus;
        } else {
            head = bus;
        }
        previous_bus = bus;

        current.emplace_back();
        for (size_t d = 0; d < busses[b].devices.size(); ++d) {
            const Device &wanted = busses[b].devices[d];
            const uint8_t address =
                wanted.address != 0 ? wanted.address : static_cast<uint8_t>(d + 1);
            struct usb_device *device = store->add_device(wanted, address);
            current.back().push_back(device);

            if (auto kept = staying(state, b, address, wanted)) {
                state.devices[device] = std::move(kept);
                continue;
            }
            auto known = std::make_shared<detail::DeviceState>();
            known->id = state.next_device_id++;
            known->kernel_driver = sim::port::KernelDriver(wanted.kernel_driver);
            known->strings = sim::port::string_table(wanted);
            if (wanted.module) {
                known->port = std::make_unique<sim::port::PortDevice>(wanted.module);
                detail::capture_device(state, *known->port, b + 1, address);
            }
            state.devices[device] = std::move(known);
        }
        sim::port::link_devices(bus, current.back());
    }
    state.stores.push_back(std::move(store));
    state.head = head;
    std::vector<std::vector<struct usb_device *>> before = std::move(state.current);
    state.current = std::move(current);
    detail::note_hotplug(state, before);
}

struct usb_device *device_record(size_t bus, size_t device) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.current.at(bus).at(device);
}

struct usb_device *listed(struct usb_device *library_record) {
    if (library_record == nullptr || !on_libusb1()) {
        return library_record;
    }
    return static_cast<struct usb_device *>(library_record->dev);
}

int device_id(size_t bus, size_t device) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.devices.at(state.current.at(bus).at(device))->id;
}

void unplug(size_t bus, size_t device) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.devices.at(state.current.at(bus).at(device))->unplugged = true;
}

void at_find_devices(uint32_t at_ms, std::function<void()> change) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.scheduled.emplace_back(at_ms, std::move(change));
}

std::string kernel_driver(size_t bus, size_t device) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.devices.at(state.current.at(bus).at(device))->kernel_driver.name();
}

}  // namespace qlhid::bench

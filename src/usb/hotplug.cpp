// SPDX-License-Identifier: MIT
// The events are collected by the caller (QLHID_NextHotplugEvent), which also
// walks the bus on its own thread while it waits for one: the library starts
// no thread, and no function of the caller's runs where it did not call. Where
// the USB library reports arrivals and departures itself (libusb-1.0's
// hot-plug callbacks), the wait handles its events and walks once for each
// report, instead of every interval.
#include "usb/hotplug.h"

#include <atomic>
#include <cstring>

#include "common/last_error.h"
#include "qlhid.h"
#include "usb/rescan.h"
#include "usb/table_lock.h"
#include "usb/usb_backend.h"

namespace qlhid {

namespace {

// Beyond this many uncollected events the oldest go.
constexpr uint32_t kQueueLimit = 256;

std::atomic<bool> enabled{false};

// A ring of events, guarded by TableWrite (the walks that fill it hold it).
struct Queue {
    QLHID_HotplugEvent events[kQueueLimit];
    uint32_t first = 0;
    uint32_t count = 0;
};
Queue queue;

QLHID_HotplugEvent event_of(int32_t kind, int32_t index, const SlotIdentity &identity) {
    QLHID_HotplugEvent event{};
    event.kind = kind;
    event.index = index;
    event.vendor_id = identity.vendor_id;
    event.product_id = identity.product_id;
    event.interface_number = identity.interface_number;
    std::memcpy(event.bus_name, identity.bus_name, sizeof event.bus_name);
    std::memcpy(event.device_name, identity.device_name, sizeof event.device_name);
    std::memcpy(event.serial_number, identity.serial_number, sizeof event.serial_number);
    return event;
}

void push(const QLHID_HotplugEvent &event) {
    if (queue.count == kQueueLimit) {
        queue.first = (queue.first + 1) % kQueueLimit;
        --queue.count;
    }
    queue.events[(queue.first + queue.count) % kQueueLimit] = event;
    ++queue.count;
}

bool pop(QLHID_HotplugEvent *event) {
    const TableWrite table;
    if (queue.count == 0) {
        return false;
    }
    *event = queue.events[queue.first];
    queue.first = (queue.first + 1) % kQueueLimit;
    --queue.count;
    return true;
}

// The caller holds TableWrite.
void clear() {
    queue.first = 0;
    queue.count = 0;
}

int32_t next_event(QLHID_HotplugEvent *event, uint32_t timeout_ms) {
    if (event == nullptr) {
        set_detail("the event out-pointer is null");
        return QLHID_ERROR_INVALID_PARAM;
    }
    if (!enabled.load()) {
        set_detail("hot-plug notification is off (QLHID_SetHotplug)");
        return QLHID_ERROR_INVALID_PARAM;
    }
    const RescanClock clock(timeout_ms);
    for (;;) {
        if (pop(event)) {
            return QLHID_SUCCESS;
        }
        const auto await_change = usb_extras().await_bus_change;
        const int changed = await_change != nullptr ? await_change(clock.left_ms()) : -1;
        if (changed != 0) {
            // Reported (what changed, as a walk sees it), or not watched: a
            // walk every interval.
            rescan_published(true);
            if (pop(event)) {
                return QLHID_SUCCESS;
            }
        }
        const bool more = changed < 0 ? clock.pause() : clock.left_ms() > 0;
        if (!more) {
            set_detail("no module arrived or left within %u ms", static_cast<unsigned>(timeout_ms));
            return QLHID_ERROR_TIMEOUT;
        }
    }
}

}  // namespace

void note_changes(const SlotIdentity *before, int before_count, const bool *seen_before,
                  const SlotIdentity *after, int after_count) {
    if (!enabled.load()) {
        return;
    }
    for (int b = 0; b < before_count; ++b) {
        if (!seen_before[b]) {
            push(event_of(QLHID_HOTPLUG_LEFT, -1, before[b]));
        }
    }
    for (int a = 0; a < after_count; ++a) {
        bool known = false;
        for (int b = 0; b < before_count && !known; ++b) {
            known = seen_before[b] && same_entry(before[b], after[a]);
        }
        if (!known) {
            push(event_of(QLHID_HOTPLUG_ARRIVED, a, after[a]));
        }
    }
}

void reset_hotplug() {
    const TableWrite table;
    enabled.store(false);
    clear();
}

}  // namespace qlhid

using namespace qlhid;

extern "C" {

QLHID_API int32_t QLHID_SetHotplug(int32_t on) {
    const DetailScope call;
    if (on != 0 && on != 1) {
        set_detail("the hot-plug switch is %d, not 0 or 1", static_cast<int>(on));
        return call.finish(QLHID_ERROR_INVALID_PARAM);
    }
    if (on == 0) {
        const TableWrite table;
        enabled.store(false);
        clear();
        if (const auto watch = usb_extras().watch_bus) {
            watch(false);
        }
        return QLHID_SUCCESS;
    }
    // The walk that sets the starting point reads every serial number and
    // queues nothing: events tell what changes after this call. It binds the
    // USB library, whose reports are asked for then (a change between the two
    // is found by the first wait's walk).
    const TableWrite table;
    if (!enabled.load()) {
        clear();
        reported_count = discover_devices(Binding::kOnce, true);
        if (const auto watch = usb_extras().watch_bus) {
            watch(true);
        }
        enabled.store(true);
    }
    return QLHID_SUCCESS;
}

QLHID_API int32_t QLHID_NextHotplugEvent(QLHID_HotplugEvent *event, uint32_t timeout_ms) {
    const DetailScope call;
    return call.finish(next_event(event, timeout_ms));
}

}  // extern "C"

// SPDX-License-Identifier: MIT
// Hot-plug notification: the arrivals and departures that walks of the bus
// see, queued for the caller to collect while the notification is on.
#ifndef QLHID_USB_HOTPLUG_H
#define QLHID_USB_HOTPLUG_H

#include "usb/discovery.h"

namespace qlhid {

// Queues an event for every entry of `before` not seen again (a departure)
// and every entry of `after` that is new (an arrival), when the notification
// is on. `seen_before[b]` tells whether before[b] is in `after`. The caller
// holds TableWrite.
void note_changes(const SlotIdentity *before, int before_count, const bool *seen_before,
                  const SlotIdentity *after, int after_count);

// Turns the notification off and empties the queue, as when the library has
// just been loaded (for the bench's reset).
void reset_hotplug();

}  // namespace qlhid

#endif

// SPDX-License-Identifier: MIT
// Walks of the bus beside open sessions, and the waits built on them.
#ifndef QLHID_USB_RESCAN_H
#define QLHID_USB_RESCAN_H

#include <cstdint>

#include "usb/deadline.h"

namespace qlhid {

// Walks the bus again (reading the serial numbers of new entries) and
// publishes the new count, which it gives. Takes TableWrite itself.
int rescan_published(bool read_serials);

// The time of a wait that walks the bus every QLHID_RESCAN_INTERVAL_MS: a
// Deadline that ends `timeout_ms` after it was made.
class RescanClock {
  public:
    explicit RescanClock(uint32_t timeout_ms);
    // Sleeps until the next walk is due and gives true, or gives false when
    // the time is up.
    bool pause() const;
    // The milliseconds left (0 once the time is up).
    uint32_t left_ms() const;

  private:
    Deadline deadline_;
};

}  // namespace qlhid

#endif

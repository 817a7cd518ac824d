// SPDX-License-Identifier: MIT
#include "usb/deadline.h"

namespace qlhid {

Deadline call_deadline(uint32_t now, uint32_t idle_ms, uint32_t limit_ms,
                       const std::atomic<bool> *cancel) {
    Deadline deadline;
    deadline.begun = now;
    deadline.idle_ms = limit_ms != 0 ? limit_ms : idle_ms;
    deadline.idle_since = now;
    deadline.limit_ms = limit_ms;
    deadline.cancel = cancel;
    return deadline;
}

Deadline within(const Deadline &outer, uint32_t origin, uint32_t ms, uint32_t idle_ms) {
    Deadline inner = outer;
    inner.begun = origin;
    inner.end_ms = std::min<uint32_t>(ms, ms_left(outer, origin));
    if (idle_ms != kNoEnd) {
        inner.idle_ms = outer.limit_ms != 0 ? outer.limit_ms : idle_ms;
    }
    inner.idle_since = origin;
    return inner;
}

Deadline with_transfers(const Deadline &deadline, uint32_t transfer_ms) {
    Deadline shorter = deadline;
    shorter.transfer_ms = transfer_ms;
    return shorter;
}

}  // namespace qlhid

// SPDX-License-Identifier: MIT
#include "usb/deadline.h"

namespace qlhid {

namespace {

uint32_t least(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

}  // namespace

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
    inner.end_ms = least(ms, ms_left(outer, origin));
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

uint32_t ms_left(const Deadline &deadline, uint32_t now) {
    if (deadline.end_ms == kNoEnd) {
        return kNoEnd;
    }
    const uint32_t passed = now - deadline.begun;
    return passed >= deadline.end_ms ? 0 : deadline.end_ms - passed;
}

bool expired(const Deadline &deadline, uint32_t now) {
    return ms_left(deadline, now) == 0;
}

bool idle_expired(const Deadline &deadline, uint32_t now) {
    return deadline.idle_ms != kNoEnd &&
           static_cast<uint32_t>(now - deadline.idle_since) >= deadline.idle_ms;
}

bool cancelled(const Deadline &deadline) {
    return deadline.cancel != nullptr && deadline.cancel->load(std::memory_order_acquire);
}

uint32_t read_ms(const Deadline &deadline, uint32_t now) {
    uint32_t ms = least(deadline.transfer_ms, ms_left(deadline, now));
    if (deadline.limit_ms != 0 && deadline.idle_ms != kNoEnd) {
        const uint32_t idle = now - deadline.idle_since;
        ms = least(ms, idle >= deadline.idle_ms ? 0 : deadline.idle_ms - idle);
    }
    return ms > 0 ? ms : 1;
}

uint32_t write_ms(const Deadline &deadline) {
    const uint32_t ms = deadline.limit_ms != 0 ? least(deadline.transfer_ms, deadline.limit_ms)
                                               : deadline.transfer_ms;
    return ms > 0 ? ms : 1;
}

}  // namespace qlhid

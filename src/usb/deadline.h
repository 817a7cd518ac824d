// SPDX-License-Identifier: MIT
// One call's time. A Deadline is made once, when a call takes its session's
// turn, and handed down to every write and read the call makes; each takes
// from it how long it may wait, and the running call ends when it is
// cancelled. Narrower deadlines (one answer's wait, an upgrade's stall limit,
// the discard of leftovers) are made from the call's and never outlast it.
#ifndef QLHID_USB_DEADLINE_H
#define QLHID_USB_DEADLINE_H

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace qlhid {

// No hard end, or no limit.
constexpr uint32_t kNoEnd = UINT32_MAX;
// The longest one USB read or write waits inside the USB library.
constexpr uint32_t kUsbTransferTimeoutMs = 3000;

struct Deadline {
    uint32_t begun = 0;         // platform::tick_ms() when it was made
    uint32_t end_ms = kNoEnd;   // the hard end, in ms after `begun`; kNoEnd for none
    uint32_t idle_ms = kNoEnd;  // a wait ends after this long without a frame
    uint32_t idle_since = 0;    // the tick the current idle stretch began
    uint32_t transfer_ms = kUsbTransferTimeoutMs;  // the longest one read or write
    // The caller's wait limit in ms (0: the library's own limits). When set, it
    // is the idle limit of every answer, and no read or write is given more
    // time than is left of it.
    uint32_t limit_ms = 0;
    // The caller's cancellation: the running call ends at its next frame or
    // read once it reads true. Null: the call cannot be cancelled.
    const std::atomic<bool> *cancel = nullptr;
};

// A call's deadline, made at `now`: no hard end, the built-in idle limit
// `idle_ms` (the caller's `limit_ms` instead, when it is not 0), and the
// caller's cancellation.
Deadline call_deadline(uint32_t now, uint32_t idle_ms, uint32_t limit_ms,
                       const std::atomic<bool> *cancel);

// A deadline within `outer`, counted from `origin` (at or after outer.begun):
// it ends `ms` after `origin` or when `outer` ends, whichever comes first, and
// its idle limit is `idle_ms` (the caller's limit instead, when set); kNoEnd
// keeps outer's idle limit. Transfers stay as long as outer's.
Deadline within(const Deadline &outer, uint32_t origin, uint32_t ms, uint32_t idle_ms = kNoEnd);

// The same with every read and write at most `transfer_ms` long.
Deadline with_transfers(const Deadline &deadline, uint32_t transfer_ms);

// The checks below run for every frame a call writes or reads, so they are
// inline here.

// Ms left at `now` until the hard end (0 once it has passed), kNoEnd for none.
inline uint32_t ms_left(const Deadline &deadline, uint32_t now) {
    if (deadline.end_ms == kNoEnd) {
        return kNoEnd;
    }
    const uint32_t passed = now - deadline.begun;
    return passed >= deadline.end_ms ? 0 : deadline.end_ms - passed;
}

// True once the hard end has passed at `now`.
inline bool expired(const Deadline &deadline, uint32_t now) {
    return ms_left(deadline, now) == 0;
}

// True once `idle_ms` have passed since `idle_since` at `now`.
inline bool idle_expired(const Deadline &deadline, uint32_t now) {
    return deadline.idle_ms != kNoEnd &&
           static_cast<uint32_t>(now - deadline.idle_since) >= deadline.idle_ms;
}

// True once the caller has cancelled the call.
inline bool cancelled(const Deadline &deadline) {
    return deadline.cancel != nullptr && deadline.cancel->load(std::memory_order_acquire);
}

// How long the next read may wait at `now` (1 at least: the USB library takes
// 0 as no limit): `transfer_ms`, no longer than the hard end is away, and, with
// the caller's limit, no longer than the idle limit has left.
inline uint32_t read_ms(const Deadline &deadline, uint32_t now) {
    uint32_t ms = std::min<uint32_t>(deadline.transfer_ms, ms_left(deadline, now));
    if (deadline.limit_ms != 0 && deadline.idle_ms != kNoEnd) {
        const uint32_t idle = now - deadline.idle_since;
        ms = std::min<uint32_t>(ms, idle >= deadline.idle_ms ? 0 : deadline.idle_ms - idle);
    }
    return ms > 0 ? ms : 1;
}

// How long the next write may wait: `transfer_ms`, and with the caller's limit
// no longer than that limit.
inline uint32_t write_ms(const Deadline &deadline) {
    const uint32_t ms = deadline.limit_ms != 0
                            ? std::min<uint32_t>(deadline.transfer_ms, deadline.limit_ms)
                            : deadline.transfer_ms;
    return ms > 0 ? ms : 1;
}

}  // namespace qlhid

#endif

// SPDX-License-Identifier: MIT
// The one time budget: what each read and write may wait, when a deadline has
// passed, how narrower deadlines stay within the call's, and the caller's
// limit and cancellation, each one field.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "usb/deadline.h"

namespace qlhid {
namespace {

constexpr uint32_t kStart = 0xFFFFF000u;  // the tick wraps during some cases

TEST(DeadlineTest, ReadsWaitAsLongAsTheDesignHasThemUnlessAnEndOrTheCallersLimitIsNearer) {
    struct Case {
        const char *what;
        uint32_t idle_ms;
        uint32_t limit_ms;
        uint32_t end_ms;  // of a narrower wait, kNoEnd for none
        uint32_t after_ms;
        uint32_t read;
    } const cases[] = {
        {"a call without an end", 1000, 0, kNoEnd, 0, kUsbTransferTimeoutMs},
        {"the built-in idle limit never shortens a read", 1000, 0, kNoEnd, 900,
         kUsbTransferTimeoutMs},
        {"an end nearer than a read", 1000, 0, 2500, 1000, 1500},
        {"an end that has passed still gives the USB library 1 ms", 1000, 0, 2500, 4000, 1},
        {"the caller's limit shortens the read to what it has left", 10000, 300, kNoEnd, 100, 200},
        {"the caller's limit longer than a read", 10000, 5000, kNoEnd, 0, kUsbTransferTimeoutMs},
        {"the nearer of the limit and the end", 10000, 300, 250, 0, 250},
    };
    for (const Case &c : cases) {
        const Deadline call = call_deadline(kStart, c.idle_ms, c.limit_ms, nullptr);
        const Deadline wait = within(call, kStart, c.end_ms);
        EXPECT_EQ(read_ms(wait, kStart + c.after_ms), c.read) << c.what;
    }
}

TEST(DeadlineTest, WritesTakeTheFixedTransferTimeUnlessTheCallersLimitIsShorter) {
    EXPECT_EQ(write_ms(call_deadline(kStart, 1000, 0, nullptr)), kUsbTransferTimeoutMs);
    EXPECT_EQ(write_ms(call_deadline(kStart, 1000, 300, nullptr)), 300u);
    EXPECT_EQ(write_ms(call_deadline(kStart, 1000, 4000, nullptr)), kUsbTransferTimeoutMs);
    EXPECT_EQ(write_ms(with_transfers(call_deadline(kStart, 1000, 0, nullptr), 20)), 20u);
}

TEST(DeadlineTest, ANarrowerDeadlineEndsNoLaterThanTheOneItIsWithin) {
    const Deadline call = call_deadline(kStart, 1000, 0, nullptr);
    EXPECT_FALSE(expired(call, kStart + 0x7FFFFFFFu)) << "a call has no hard end";
    EXPECT_EQ(ms_left(call, kStart + 5), kNoEnd);

    const Deadline phase = within(call, kStart, 3600000);
    const Deadline stall = within(phase, kStart + 3500000, 180000);
    EXPECT_EQ(ms_left(stall, kStart + 3500000), 100000u) << "the phase ends first";
    EXPECT_FALSE(expired(stall, kStart + 3599999));
    EXPECT_TRUE(expired(stall, kStart + 3600000));
    EXPECT_TRUE(expired(stall, kStart + 3600001));

    const Deadline early = within(phase, kStart + 10, 180000);
    EXPECT_EQ(ms_left(early, kStart + 10), 180000u) << "the stall ends first";
    EXPECT_TRUE(expired(early, kStart + 180010));
    EXPECT_EQ(early.idle_ms, 1000u) << "the idle limit is kept";
    EXPECT_EQ(within(phase, kStart, 50, 20).idle_ms, 20u);
}

TEST(DeadlineTest, TheIdleLimitRunsFromTheLastFrameAndTheCallersLimitReplacesIt) {
    Deadline wait = call_deadline(kStart, 1000, 0, nullptr);
    EXPECT_FALSE(idle_expired(wait, kStart + 999));
    EXPECT_TRUE(idle_expired(wait, kStart + 1000));
    wait.idle_since = kStart + 800;  // a frame came
    EXPECT_FALSE(idle_expired(wait, kStart + 1799));
    EXPECT_TRUE(idle_expired(wait, kStart + 1800));

    const Deadline limited = call_deadline(kStart, 10000, 300, nullptr);
    EXPECT_EQ(limited.idle_ms, 300u);
    EXPECT_TRUE(idle_expired(limited, kStart + 300));
    EXPECT_EQ(within(limited, kStart, kNoEnd, 1000).idle_ms, 300u)
        << "the caller's limit holds for every answer of the call";
}

TEST(DeadlineTest, CancellationIsReadThroughTheCallersField) {
    std::atomic<bool> cancel{false};
    const Deadline call = call_deadline(kStart, 1000, 0, &cancel);
    const Deadline inner = with_transfers(within(call, kStart, 2000), 20);
    EXPECT_FALSE(cancelled(call));
    EXPECT_FALSE(cancelled(inner));
    cancel.store(true);
    EXPECT_TRUE(cancelled(call));
    EXPECT_TRUE(cancelled(inner)) << "a narrower deadline shares the call's cancellation";
    EXPECT_FALSE(cancelled(Deadline{}));
}

}  // namespace
}  // namespace qlhid

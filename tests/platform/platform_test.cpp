// SPDX-License-Identifier: MIT
// The host platform layer on its own (the POSIX or the Win32 file, not the
// bench's): a pause really pauses, the tick count follows the clock, and a
// session's lock serves its takers first come, first served, knows its holder
// and turns its queue away when closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/platform.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <time.h>
#endif

namespace qlhid::platform {
namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread.
std::chrono::microseconds thread_cpu_time() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const uint64_t ticks = (uint64_t{kernel.dwHighDateTime} << 32 | kernel.dwLowDateTime) +
                           (uint64_t{user.dwHighDateTime} << 32 | user.dwLowDateTime);
    return std::chrono::microseconds(ticks / 10);
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::microseconds(static_cast<int64_t>(now.tv_sec) * 1000000 +
                                     now.tv_nsec / 1000);
#endif
}

bool eventually(const std::function<bool()> &ready) {
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (Clock::now() > give_up) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The 10 ms pause after an empty read is what keeps a receive loop from
// spinning: it must take its time off the processor, not burn it.
TEST(PlatformTest, APauseReallyPausesWithoutSpinning) {
    constexpr int kPauses = 20;
    const auto wall_start = Clock::now();
    const auto cpu_start = thread_cpu_time();
    const uint32_t tick_start = tick_ms();
    for (int i = 0; i < kPauses; ++i) {
        sleep_ms(10);
    }
    // Both tick readings lie inside the wall clock's, so the ticks can exceed
    // the wall time only by the coarse tick's one step, however long a loaded
    // machine keeps this thread waiting between two readings.
    const uint32_t ticks = tick_ms() - tick_start;
    const auto wall =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - wall_start);
    const auto cpu = thread_cpu_time() - cpu_start;
    EXPECT_GE(wall, std::chrono::milliseconds(10 * kPauses));
    EXPECT_GE(ticks, 10u * kPauses - 16u);  // a coarse tick may lag by one step
    EXPECT_LE(ticks, static_cast<uint32_t>(wall.count() / 1000) + 16u);
    EXPECT_LT(cpu * 4, wall) << "the pause spins: " << cpu.count() << " us of processor time in "
                             << wall.count() << " us";
}

TEST(PlatformTest, TheTickCountFollowsTheClockAndNeverGoesBack) {
    const uint32_t first = tick_ms();
    const auto start = Clock::now();
    uint32_t last = first;
    while (Clock::now() - start < std::chrono::milliseconds(60)) {
        const uint32_t now = tick_ms();
        EXPECT_GE(static_cast<int32_t>(now - last), 0);
        last = now;
    }
    // Read once more after the wall clock has passed the mark: a coarse tick
    // (16 ms steps, later still on a loaded host) may lag it by a step or two.
    const uint32_t end = tick_ms();
    EXPECT_GE(static_cast<int32_t>(end - last), 0);
    EXPECT_GE(static_cast<uint32_t>(end - first), 28u);
    // ...and never runs ahead of it by more than two steps.
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LE(static_cast<uint32_t>(end - first), static_cast<uint32_t>(wall) + 32u);
}

TEST(PlatformTest, ALockKnowsItsHolderAndTurnsAwayItsOwnThread) {
    Lock *lock = lock_create();
    ASSERT_NE(lock, nullptr);
    uint64_t ticket = 0;
    ASSERT_EQ(lock_join(lock, &ticket), Turn::kTaken);
    ASSERT_EQ(lock_wait(lock, ticket), Turn::kTaken);
    EXPECT_TRUE(lock_held_here(lock));
    uint64_t again = 0;
    EXPECT_EQ(lock_join(lock, &again), Turn::kHeldHere);
    EXPECT_EQ(lock_close(lock), Turn::kHeldHere);
    bool elsewhere = true;
    std::thread([&] { elsewhere = lock_held_here(lock); }).join();
    EXPECT_FALSE(elsewhere);
    lock_release(lock);
    EXPECT_FALSE(lock_held_here(lock));
    lock_destroy(lock);
}

// Takers queued one after another while the lock is held are served in the
// order they asked.
TEST(PlatformTest, TakersAreServedInTheOrderTheyAsked) {
    constexpr int kTakers = 8;
    Lock *lock = lock_create();
    ASSERT_NE(lock, nullptr);
    uint64_t mine = 0;
    ASSERT_EQ(lock_join(lock, &mine), Turn::kTaken);
    ASSERT_EQ(lock_wait(lock, mine), Turn::kTaken);
    std::atomic<int> joined{0};
    std::vector<int> served;
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) {
        takers.emplace_back([&, i] {
            uint64_t ticket = 0;
            ASSERT_EQ(lock_join(lock, &ticket), Turn::kTaken);
            joined = i + 1;
            ASSERT_EQ(lock_wait(lock, ticket), Turn::kTaken);
            served.push_back(i);
            lock_release(lock);
        });
        ASSERT_TRUE(eventually([&] { return joined == i + 1; }));
    }
    lock_release(lock);
    for (std::thread &t : takers) {
        t.join();
    }
    std::vector<int> in_order(kTakers);
    for (int i = 0; i < kTakers; ++i) {
        in_order[static_cast<size_t>(i)] = i;
    }
    EXPECT_EQ(served, in_order);
    lock_destroy(lock);
}

// Eight threads taking turns as fast as they can: no taker waits for more
// than the seven others' turns, however the threads are scheduled.
TEST(PlatformTest, UnderContentionNoTakerWaitsLongerThanEveryOtherOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    Lock *lock = lock_create();
    ASSERT_NE(lock, nullptr);
    std::atomic<uint64_t> turns{0};
    std::vector<uint64_t> most_passed(kThreads, 0);
    std::vector<int64_t> longest_us(kThreads, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                uint64_t ticket = 0;
                ASSERT_EQ(lock_join(lock, &ticket), Turn::kTaken);
                const uint64_t at_join = turns.load();
                const auto asked = Clock::now();
                ASSERT_EQ(lock_wait(lock, ticket), Turn::kTaken);
                const auto waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked)
                        .count();
                const size_t i = static_cast<size_t>(t);
                most_passed[i] = std::max(most_passed[i], turns.load() - at_join);
                longest_us[i] = std::max(longest_us[i], static_cast<int64_t>(waited));
                turns.fetch_add(1);
                lock_release(lock);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    const auto all_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_LE(most_passed[static_cast<size_t>(t)], static_cast<uint64_t>(kThreads - 1))
            << "thread " << t;
    }
    const int64_t worst = *std::max_element(longest_us.begin(), longest_us.end());
    const double mean_turn_us = static_cast<double>(all_us) / (kThreads * kRounds);
    RecordProperty("worst_turn_wait_us", static_cast<int>(worst));
    RecordProperty("worst_turn_wait_in_mean_turns",
                   static_cast<int>(static_cast<double>(worst) / mean_turn_us));
    lock_destroy(lock);
}

// Closing waits for the holder, turns the waiting takers away and then holds
// the lock; a taker after that is turned away at once.
TEST(PlatformTest, ClosingWaitsForTheHolderAndTurnsTheQueueAway) {
    constexpr int kWaiting = 4;
    Lock *lock = lock_create();
    ASSERT_NE(lock, nullptr);
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        uint64_t ticket = 0;
        ASSERT_EQ(lock_join(lock, &ticket), Turn::kTaken);
        ASSERT_EQ(lock_wait(lock, ticket), Turn::kTaken);
        holding = true;
        eventually([&] { return release.load(); });
        lock_release(lock);
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    std::atomic<int> joined{0};
    std::atomic<int> turned{0};
    std::vector<Turn> turns(kWaiting, Turn::kTaken);
    std::vector<std::thread> waiting;
    for (int i = 0; i < kWaiting; ++i) {
        waiting.emplace_back([&, i] {
            uint64_t ticket = 0;
            ASSERT_EQ(lock_join(lock, &ticket), Turn::kTaken);
            joined.fetch_add(1);
            const Turn turn = lock_wait(lock, ticket);
            turns[static_cast<size_t>(i)] = turn;
            turned.fetch_add(1);
            if (turn == Turn::kTaken) {
                lock_release(lock);  // a fault: the test fails rather than hangs
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return joined == kWaiting; }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(lock_close(lock), Turn::kTaken);
        closed = true;
    });
    // The queue is turned away while the holder still holds the lock, and the
    // closer waits for it: only its release may end the close. (Releasing
    // before the close has begun would hand the lock to the first waiter.)
    const bool all_turned = eventually([&] { return turned == kWaiting; });
    EXPECT_TRUE(all_turned) << turned << " of " << kWaiting << " waiters left the queue";
    EXPECT_FALSE(closed.load());  // the holder has not released yet
    release = true;
    holder.join();
    closer.join();
    for (std::thread &t : waiting) {
        t.join();
    }
    for (Turn turn : turns) {
        EXPECT_EQ(turn, Turn::kClosed);
    }
    uint64_t late = 0;
    EXPECT_EQ(lock_join(lock, &late), Turn::kClosed);
    lock_release(lock);
    lock_destroy(lock);
}

}  // namespace
}  // namespace qlhid::platform

// A module that is gone: -19 ENODEV from Debian's libusb-0.1, -6 ENXIO from
// libusb-compat-0.1 (its LIBUSB_ERROR_NO_DEVICE); a time-out or a halt is not.
#if !defined(_WIN32)
TEST(PlatformTest, BothLinuxLibusb01BuildsSayAModuleIsGone) {
    EXPECT_TRUE(qlhid::platform::usb_result_means_gone(-19));
    EXPECT_TRUE(qlhid::platform::usb_result_means_gone(-6));
    for (int other : {0, -110, -32, -5, -75, 19, 6}) {
        EXPECT_FALSE(qlhid::platform::usb_result_means_gone(other)) << other;
    }
}
#endif

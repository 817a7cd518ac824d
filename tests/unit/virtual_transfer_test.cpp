// SPDX-License-Identifier: MIT
// The bench's interrupt transfers, which every protocol test stands on: a
// packet's delay against the read's time-out on the virtual clock, a packet
// longer than the buffer, a module that is gone, and two sessions driven from
// two threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "protocol/frame_io.h"
#include "sim/model/module.h"
#include "standard_module.h"
#include "usb/session.h"

namespace qlhid::bench {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

using VirtualTransferTest = BenchTest;

const DeviceSession &session_in(const OpenedModule &opened) {
    return *session_of(opened.session.get());
}

// One read of up to `capacity` bytes: its result, the bytes and the virtual
// time it took.
struct Read {
    int result;
    Bytes bytes;
    uint32_t took_ms;
};

Read read_once(const DeviceSession &session, uint32_t capacity = 64) {
    Bytes buffer(capacity, 0xEE);
    const uint32_t start = clock_ms();
    const int result = read_frame(session, buffer.data(), capacity);
    buffer.resize(result > 0 ? static_cast<size_t>(result) : 0);
    return Read{result, buffer, clock_ms() - start};
}

TEST_F(VirtualTransferTest, APacketArrivesAfterItsDelayOrTheReadTimesOut) {
    struct Case {
        const char *name;
        std::vector<uint32_t> delays;  // of the packets offered, in order
        std::vector<int> results;      // of the reads, in order
        std::vector<uint32_t> took;    // virtual ms each read took
    };
    const std::vector<Case> cases = {
        {"nothing to send", {}, {kErrTimedOut, kErrTimedOut}, {3000, 3000}},
        {"at once", {0}, {3, kErrTimedOut}, {0, 3000}},
        {"within the time-out", {2999}, {3}, {2999}},
        {"at the time-out", {3000}, {3}, {3000}},
        {"later: the remainder carries over",
         {7000},
         {kErrTimedOut, kErrTimedOut, 3},
         {3000, 3000, 1000}},
        {"each delay counts from the packet before", {100, 200, 0}, {3, 3, 3}, {100, 200, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        set_clock_ms(1000);
        OpenedModule opened = open_standard_module();
        ASSERT_EQ(opened.open_status, QLHID_SUCCESS);
        std::vector<sim::InPacket> offered;
        for (uint32_t delay : c.delays) {
            offered.push_back(sim::InPacket{{1, 2, static_cast<uint8_t>(delay & 0xFF)}, delay});
        }
        opened.module->push_unasked(offered);

        size_t delivered = 0;
        for (size_t i = 0; i < c.results.size(); ++i) {
            SCOPED_TRACE(i);
            const Read read = read_once(session_in(opened));
            EXPECT_EQ(read.result, c.results[i]);
            EXPECT_EQ(read.took_ms, c.took[i]);
            if (read.result > 0) {
                const uint32_t delay = c.delays.at(delivered++);
                EXPECT_THAT(read.bytes, ElementsAre(1, 2, static_cast<uint8_t>(delay & 0xFF)));
            }
        }
    }
}

TEST_F(VirtualTransferTest, TimeSpentElsewhereCountsTowardsAHeldPacket) {
    OpenedModule opened = open_standard_module();
    opened.module->push_unasked({sim::InPacket{{9}, 5000}});
    EXPECT_EQ(read_once(session_in(opened)).result, kErrTimedOut);  // 3000 of 5000 ms
    platform::sleep_ms(1500);
    const Read read = read_once(session_in(opened));
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.took_ms, 500u);
    EXPECT_EQ(sleep_calls(), 1u);
    EXPECT_EQ(slept_ms(), 1500u);
}

TEST_F(VirtualTransferTest, TheClockWrapsAroundWithoutLosingAPacket) {
    set_clock_ms(0xFFFFFFFFu - 1000);
    OpenedModule opened = open_standard_module();
    opened.module->push_unasked({sim::InPacket{{7, 7}, 4500}});
    EXPECT_EQ(read_once(session_in(opened)).result, kErrTimedOut);
    const Read read = read_once(session_in(opened));
    EXPECT_EQ(read.result, 2);
    EXPECT_EQ(read.took_ms, 1500u);
    EXPECT_EQ(clock_ms(), 4500u - 1001u);
}

TEST_F(VirtualTransferTest, APacketLongerThanTheBufferOverflowsAndIsLost) {
    OpenedModule opened = open_standard_module();
    opened.module->push_unasked({sim::InPacket{Bytes(65, 1), 0}, sim::InPacket{Bytes(64, 2), 0}});
    EXPECT_EQ(read_once(session_in(opened), 64).result, kErrOverflow);
    const Read next = read_once(session_in(opened), 64);
    EXPECT_EQ(next.result, 64);
    EXPECT_EQ(next.bytes, Bytes(64, 2));
}

TEST_F(VirtualTransferTest, AGoneModuleFailsAtOnce) {
    OpenedModule opened = open_standard_module();
    opened.module->push_unasked({sim::InPacket{{1}, 2000}});
    EXPECT_EQ(read_once(session_in(opened)).result, 1);
    opened.module->push_unasked({sim::InPacket{{2}, 5000}});
    EXPECT_EQ(read_once(session_in(opened)).result, kErrTimedOut);
    opened.module->disappear();

    const Read read = read_once(session_in(opened));
    EXPECT_EQ(read.result, kErrNoDevice);
    EXPECT_EQ(read.took_ms, 0u);
    const uint8_t frame[64] = {};
    EXPECT_FALSE(write_frame(session_in(opened), frame, sizeof frame));
}

TEST_F(VirtualTransferTest, WritesReachTheModuleAndAreLogged) {
    QLHID_BENCH_LIBUSB01_ONLY();
    OpenedModule opened = open_standard_module(64, 128);
    clear_calls();
    Bytes frame(128);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i);
    }
    write_frame(session_in(opened), frame.data(), static_cast<uint32_t>(frame.size()));
    write_zero_length(session_in(opened), Deadline{});

    const std::vector<UsbCall> seen = calls();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "usb_interrupt_write");
    EXPECT_THAT(seen[0].args, ElementsAre(1, 0x01, 128, 3000));
    EXPECT_THAT(seen[1].args, ElementsAre(1, 0x01, 0, 3000));
    const std::vector<Bytes> received = opened.module->out_transfers();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], frame);
    EXPECT_TRUE(received[1].empty());
}

TEST_F(VirtualTransferTest, TwoSessionsOnTwoThreadsKeepTheirOwnPackets) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const auto modules = attach_modules({standard_description(), standard_description(512, 512)});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    ScopedSession first;
    ScopedSession second;
    ASSERT_EQ(QLHID_Open(0, first.out()), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_Open(1, second.out()), QLHID_SUCCESS);
    constexpr int kPackets = 200;
    for (int i = 0; i < kPackets; ++i) {
        modules[0]->push_unasked({sim::InPacket{{0, static_cast<uint8_t>(i)}, 1}});
        modules[1]->push_unasked({sim::InPacket{{1, static_cast<uint8_t>(i)}, 1}});
    }

    auto drain = [](QLHID_Session *handle, uint8_t tag, int *in_order) {
        for (int i = 0; i < kPackets; ++i) {
            SessionTurn turn(handle);
            const Read read = read_once(*turn.session());
            if (read.bytes == Bytes{tag, static_cast<uint8_t>(i)}) {
                ++*in_order;
            }
        }
    };
    int first_in_order = 0;
    int second_in_order = 0;
    std::thread a(drain, first.get(), uint8_t{0}, &first_in_order);
    std::thread b(drain, second.get(), uint8_t{1}, &second_in_order);
    a.join();
    b.join();

    EXPECT_EQ(first_in_order, kPackets);
    EXPECT_EQ(second_in_order, kPackets);
    EXPECT_EQ(clock_ms(), 2u * kPackets);
    EXPECT_EQ(lock_counters().held, 0u);
    EXPECT_EQ(lock_counters().takes, 2u * kPackets);
}

}  // namespace
}  // namespace qlhid::bench

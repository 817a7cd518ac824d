// SPDX-License-Identifier: MIT
// Receiving the module's answer: checks, reassembly, the answer by type, the
// running status, the time limit on the virtual clock, and frames that break
// the size rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "common/bytes.h"
#include "model/frames.h"
#include "model/module.h"
#include "protocol/format.h"
#include "commands/answer.h"
#include "protocol/receive.h"
#include "protocol_fixture.h"
#include "standard_module.h"
#include "usb/session.h"

namespace qlhid {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::Frame;
using sim::InPacket;

constexpr uint8_t kUntouched = 0xEE;
constexpr uint32_t kCapacity64 = 64 - kFrameHeaderSize;  // read payload at 64-byte frames
constexpr long long kInEndpoint = 0x81;
constexpr long long kReadTimeoutMs = 3000;

// 2024-01-05 09:30:07.045, whose stamp is "2024010509300745".
constexpr platform::LocalTime kLogTime{2024, 1, 5, 9, 30, 7, 45};
const std::string kStamp = "2024010509300745";

Bytes bytes_of(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// Data whose bytes differ from frame to frame, so a misplaced piece shows.
Bytes pattern(uint32_t length, uint8_t seed = 1) {
    Bytes data(length);
    for (uint32_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 13 + i / 256);
    }
    return data;
}

void fix_checksum(Frame &frame) {
    frame.header.checksum = payload_checksum(frame.payload.data(), frame.payload.size());
}

// A frame with the given fields, its payload and a correct checksum.
Frame frame_of(uint32_t total_len, uint32_t frame_count, uint32_t frame_index, Bytes payload) {
    Frame frame;
    frame.header.header_len = kFrameHeaderSize;
    frame.header.total_len = total_len;
    frame.header.payload_len = static_cast<uint32_t>(payload.size());
    frame.header.frame_count = frame_count;
    frame.header.frame_index = frame_index;
    frame.header.sub_protocol = kSubProtocol;
    frame.payload = std::move(payload);
    fix_checksum(frame);
    return frame;
}

// A whole message cut at `capacity`, with correct checksums.
std::vector<Frame> message(uint16_t type, const Bytes &data, uint32_t capacity = kCapacity64) {
    return sim::cut_message(type, data, capacity);
}

InPacket packet(const Frame &frame, uint32_t delay_ms = 0) {
    return InPacket{sim::encode_frame(frame), delay_ms};
}

std::vector<InPacket> packets(const std::vector<Frame> &frames, uint32_t delay_ms = 0) {
    return sim::to_packets(frames, delay_ms);
}

std::vector<InPacket> joined(std::vector<std::vector<InPacket>> parts) {
    std::vector<InPacket> all;
    for (std::vector<InPacket> &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct Outcome {
    int32_t status = 0;
    uint32_t length = 0;
    Bytes buffer;
    uint32_t took_ms = 0;
};

class ReceiveTest : public ProtocolFixture {
  protected:
    DeviceSession *open(uint16_t in_size = 64) {
        session_ = open_module(in_size, 64);
        bench::clear_output();
        bench::set_local_time(kLogTime);
        return session_;
    }
    void offer(const std::vector<InPacket> &packets) { module().push_unasked(packets); }

    // One ReceiveResponse into a buffer of `buffer_size` bytes, each 0xEE,
    // with `capacity` passed as its length.
    Outcome receive(uint32_t capacity, uint32_t timeout_ms, size_t buffer_size = 128) {
        Outcome outcome;
        outcome.buffer.assign(buffer_size, kUntouched);
        outcome.length = capacity;
        const uint32_t start = bench::clock_ms();
        outcome.status =
            ReceiveResponse(session_, outcome.buffer.data(), &outcome.length, timeout_ms);
        outcome.took_ms = bench::clock_ms() - start;
        return outcome;
    }

    // A case of its own: a fresh bench, a module at 64-byte frames offering
    // `offered`, and one receive of 1000 ms with `capacity`.
    Outcome receive_offered(const std::vector<InPacket> &offered, uint32_t capacity = 128) {
        fresh();
        open();
        offer(offered);
        return receive(capacity, 1000);
    }

    static size_t reads() { return bench::read_count(); }

  private:
    DeviceSession *session_ = nullptr;
};

bool untouched(const Bytes &buffer) {
    for (uint8_t byte : buffer) {
        if (byte != kUntouched) {
            return false;
        }
    }
    return true;
}

// Nothing written from byte `from` of the buffer on. A text answer is put
// together in the caller's buffer as its frames come, so a message that never
// came whole may leave its first bytes there, never more than its data.
bool untouched_from(const Bytes &buffer, size_t from) {
    return from >= buffer.size() ||
           untouched(Bytes(buffer.begin() + static_cast<ptrdiff_t>(from), buffer.end()));
}

// `text` and a zero byte at the start of the buffer, nothing after them but
// what a message of `earlier` data bytes that never came whole left.
void expect_delivered(const Bytes &buffer, const Bytes &text, size_t earlier = 0) {
    ASSERT_GT(buffer.size(), text.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(text.size())), text);
    EXPECT_EQ(buffer[text.size()], 0);
    EXPECT_TRUE(untouched_from(buffer, std::max(text.size() + 1, earlier)));
}

// ---- The answer by type ----

TEST_F(ReceiveTest, TextAnswersAreCopiedWhenTheyFit) {
    struct Case {
        uint32_t data_len;
        uint32_t capacity;
        int32_t status;
        uint32_t length;
    };
    const Case cases[] = {
        {10, 11, QLHID_SUCCESS, 11},
        {10, 10, QLHID_ERROR_BUFFER_TOO_SMALL, 11},
        {10, 0, QLHID_ERROR_BUFFER_TOO_SMALL, 11},
        {0, 1, QLHID_SUCCESS, 1},
        {0, 0, QLHID_ERROR_BUFFER_TOO_SMALL, 1},
        {100, 101, QLHID_SUCCESS, 101},  // four frames at 64 bytes
        {100, 100, QLHID_ERROR_BUFFER_TOO_SMALL, 101},
        {100, 0xFFFFFFFFu, QLHID_SUCCESS, 101},  // the capacity is unsigned
        {100, 0x80000000u, QLHID_SUCCESS, 101},
    };
    for (uint16_t type : {uint16_t{0}, uint16_t{2}, uint16_t{3}, uint16_t{8}, uint16_t{10}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE("type " + std::to_string(type) + ", data_len " +
                         std::to_string(c.data_len) + ", capacity " + std::to_string(c.capacity));
            const Bytes data = pattern(c.data_len, static_cast<uint8_t>(type + 1));
            const Outcome out = receive_offered(packets(message(type, data)), c.capacity);
            EXPECT_EQ(out.status, c.status);
            EXPECT_EQ(out.length, c.length);
            if (c.status == QLHID_SUCCESS) {
                expect_delivered(out.buffer, data);
            } else {
                EXPECT_TRUE(untouched(out.buffer));
            }
            EXPECT_EQ(out.took_ms, 0u);
            EXPECT_TRUE(bench::debug_lines().empty());
        }
    }
}

TEST_F(ReceiveTest, StatusAcknowledgementAndOtherAnswers) {
    struct Case {
        uint16_t type;
        Bytes data;
        uint32_t capacity;
        int32_t status;
        uint32_t length;
        const char *word;  // written to the buffer, or null for nothing
    };
    const Case cases[] = {
        // Status: the first data byte decides.
        {7, {0}, 16, QLHID_SUCCESS, 16, nullptr},
        {7, {0, 9, 9, 9}, 16, QLHID_SUCCESS, 16, nullptr},
        {7, {1}, 16, QLHID_ERROR_DEVICE_FAILED, 16, nullptr},
        {7, {0x80, 0}, 0, QLHID_ERROR_DEVICE_FAILED, 0, nullptr},
        {7, {}, 16, QLHID_ERROR_DEVICE_FAILED, 16, nullptr},  // no status byte is no success
        // Acknowledgement: exactly 4 data bytes is "ok"; the capacity is signed.
        {9, {1, 2, 3, 4}, 4, QLHID_SUCCESS, 3, "ok"},
        {9, {0, 0, 0, 0}, 16, QLHID_SUCCESS, 3, "ok"},
        {9, {}, 16, QLHID_SUCCESS, 5, "fail"},
        {9, {1, 2, 3, 4, 5}, 5, QLHID_SUCCESS, 5, "fail"},
        {9, {1, 2, 3}, 4, QLHID_ERROR_BUFFER_TOO_SMALL, 0, nullptr},
        {9, {}, 4, QLHID_ERROR_BUFFER_TOO_SMALL, 0, nullptr},
        {9, {1, 2, 3, 4}, 3, QLHID_ERROR_BUFFER_TOO_SMALL, 0, nullptr},
        {9, {}, 3, QLHID_ERROR_BUFFER_TOO_SMALL, 0, nullptr},
        {9, {1, 2, 3, 4}, 0, QLHID_ERROR_BUFFER_TOO_SMALL, 0, nullptr},
        {9, {1, 2, 3, 4}, 0x80000000u, QLHID_ERROR_BUFFER_TOO_SMALL, 0, nullptr},
        {9, {}, 0xFFFFFFFFu, QLHID_ERROR_BUFFER_TOO_SMALL, 0, nullptr},
        // Any other type is taken and not used.
        {1, {'x', 'y', 'z'}, 16, QLHID_SUCCESS, 16, nullptr},
        {4, {0}, 16, QLHID_SUCCESS, 16, nullptr},
        {5, {}, 16, QLHID_SUCCESS, 16, nullptr},
        {6, pattern(60), 0, QLHID_SUCCESS, 0, nullptr},
        {11, {'x'}, 16, QLHID_SUCCESS, 16, nullptr},
        {0x0100, {'x'}, 16, QLHID_SUCCESS, 16, nullptr},
        {0xFFFF, {'x'}, 16, QLHID_SUCCESS, 16, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", data_len " +
                     std::to_string(c.data.size()) + ", capacity " + std::to_string(c.capacity));
        const Outcome out = receive_offered(packets(message(c.type, c.data)), c.capacity);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.length, c.length);
        if (c.word != nullptr) {
            expect_delivered(out.buffer, bytes_of(c.word));
        } else {
            EXPECT_TRUE(untouched(out.buffer));
        }
        EXPECT_EQ(out.took_ms, 0u);
    }
}

TEST_F(ReceiveTest, WithoutASessionNothingIsRead) {
    open();
    offer(packets(message(10, bytes_of("hello"))));
    uint8_t buffer[16];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(ReceiveResponse(nullptr, buffer, &length, 1000), QLHID_ERROR_INVALID_PARAM);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_EQ(reads(), 0u);
}

// ---- Failed checks and the running status ----

// One frame that fails a check, then silence: the wait goes on, and when the
// limit passes the call gives the check's status with length 0.
TEST_F(ReceiveTest, AFailedCheckIsLoggedAndGivenAtTheTimeLimit) {
    struct Case {
        const char *name;
        std::function<void(Frame &)> spoil;
        int32_t status;
        const char *line;   // after the stamp; null for no line
        const char *fault;  // what the detail names; null for none
    };
    // The payload of "hello" as a type-10 message sums to
    // 10 + 12 + 5 + ('h' + 'e' + 'l' + 'l' + 'o' = 532) = 559.
    const Case cases[] = {
        {"silence", nullptr, QLHID_ERROR_TIMEOUT, nullptr, nullptr},
        {"magic byte 0", [](Frame &f) { f.magic[0] = 0xFE; }, QLHID_ERROR_INVALID_HEADER,
         " QLHID_ERROR_INVALID_HEADER\n", "wrong magic"},
        {"magic ARTO", [](Frame &f) { f.magic[7] = 'X'; }, QLHID_ERROR_INVALID_HEADER,
         " QLHID_ERROR_INVALID_HEADER\n", "wrong magic"},
        {"magic FF 55 FF AA only",
         [](Frame &f) { f.magic[4] = f.magic[5] = f.magic[6] = f.magic[7] = 0; },
         QLHID_ERROR_INVALID_HEADER, " QLHID_ERROR_INVALID_HEADER\n", "wrong magic"},
        {"magic before sub-protocol and checksum",
         [](Frame &f) {
             f.magic[3] = 0;
             f.header.sub_protocol = 0;
             f.header.checksum = 1;
         },
         QLHID_ERROR_INVALID_HEADER, " QLHID_ERROR_INVALID_HEADER\n", "wrong magic"},
        {"sub_protocol 0", [](Frame &f) { f.header.sub_protocol = 0; }, QLHID_ERROR_INVALID_HEADER,
         " QLHID_ERROR_INVALID_HEADER sub_protocol\n", "sub_protocol"},
        {"sub_protocol 2, checksum wrong too",
         [](Frame &f) {
             f.header.sub_protocol = 2;
             f.header.checksum = 0;
         },
         QLHID_ERROR_INVALID_HEADER, " QLHID_ERROR_INVALID_HEADER sub_protocol\n", "sub_protocol"},
        {"checksum one above", [](Frame &f) { f.header.checksum += 1; }, QLHID_ERROR_CHECKSUM,
         " checksum error:559 560\n", "checksum error: 559 560"},
        {"checksum all ones", [](Frame &f) { f.header.checksum = 0xFFFFFFFFu; },
         QLHID_ERROR_CHECKSUM, " checksum error:559 -1\n", "checksum error: 559 -1"},
        {"payload changed", [](Frame &f) { f.payload.back() ^= 0x01; }, QLHID_ERROR_CHECKSUM,
         " checksum error:558 559\n", "checksum error: 558 559"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        open();
        if (c.spoil) {
            Frame frame = message(10, bytes_of("hello")).front();
            c.spoil(frame);
            offer({packet(frame)});
        }
        const Outcome out = receive(64, 1000);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.length, 0u);
        EXPECT_TRUE(untouched(out.buffer));
        // The silent read after the frame takes its 3000 ms, then 10 ms pause.
        EXPECT_EQ(out.took_ms, 3010u);
        const std::vector<std::string> expected = c.line != nullptr
                                                      ? std::vector<std::string>{kStamp + c.line}
                                                      : std::vector<std::string>{};
        EXPECT_EQ(bench::debug_lines(), expected);
        EXPECT_EQ(bench::standard_output_text(), "");
        const std::string limit = "no packet for 1000 ms";
        EXPECT_EQ(QLHID_LastError(),
                  c.fault != nullptr ? limit + "; the last frame that failed a check: " + c.fault
                                     : limit);
    }
}

// A read that says the module is gone ends the wait at once: nothing more can
// come. The status is the one the wait had (the time-out unless a frame failed
// a check), the caller's buffer is untouched and the detail says why.
TEST_F(ReceiveTest, AReadThatSaysTheModuleIsGoneEndsTheWaitAtOnce) {
    const std::vector<Frame> frames = message(10, pattern(60));  // three frames
    Frame bad_checksum = frames[0];
    bad_checksum.header.checksum += 1;
    struct Case {
        const char *name;
        std::vector<InPacket> before;  // taken before the module goes
        int32_t status;
    };
    const Case cases[] = {
        {"gone before any frame", {}, QLHID_ERROR_TIMEOUT},
        {"gone between the frames of a message",
         {packet(frames[0]), packet(frames[1])},
         QLHID_ERROR_TIMEOUT},
        {"gone after a frame with a wrong checksum", {packet(bad_checksum)}, QLHID_ERROR_CHECKSUM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        open();
        offer(c.before);
        bench::fail_reads_from(c.before.size(), bench::kErrNoDevice);
        const Outcome out = receive(128, 1000);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.length, 0u);
        EXPECT_TRUE(untouched_from(out.buffer, c.before.size() > 1 ? 60 : 0));
        EXPECT_EQ(out.took_ms, 0u);
        EXPECT_EQ(reads(), c.before.size() + 1);
        EXPECT_EQ(bench::sleep_calls(), 0u);
        EXPECT_STREQ(QLHID_LastError(),
                     "the module is gone: usb_interrupt_read gave -19 No such device");
    }
}

TEST_F(ReceiveTest, LogLinesCarryTheLocalTimeStamp) {
    struct Case {
        platform::LocalTime time;
        const char *stamp;
    };
    const Case cases[] = {
        {{2024, 1, 5, 9, 30, 7, 45}, "2024010509300745"},
        {{2024, 1, 5, 9, 30, 7, 5}, "202401050930075"},
        {{1999, 12, 31, 23, 59, 59, 999}, "19991231235959999"},
        {{2031, 10, 11, 0, 0, 0, 0}, "203110110000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stamp);
        fresh();
        open();
        bench::set_local_time(c.time);
        Frame frame = message(10, bytes_of("hello")).front();
        frame.magic[0] = 0;
        offer({packet(frame)});
        receive(64, 1000);
        EXPECT_EQ(bench::debug_lines(),
                  std::vector<std::string>{std::string(c.stamp) + " QLHID_ERROR_INVALID_HEADER\n"});
    }
}

// ---- Reassembly ----

TEST_F(ReceiveTest, MessagesAreReassembledPastFaultsAndRestarts) {
    const Bytes hello = bytes_of("hello");
    const Bytes long_a = pattern(60, 0x40);   // three frames
    const Bytes long_b = pattern(100, 0x80);  // four frames
    const Bytes short_b = pattern(30, 0xC0);  // two frames

    Frame bad_magic = message(10, hello).front();
    bad_magic.magic[1] = 0;
    std::vector<Frame> checksum_in_middle = message(2, long_a);
    Frame spoiled_copy = checksum_in_middle[1];
    spoiled_copy.header.checksum ^= 0x10;
    checksum_in_middle.insert(checksum_in_middle.begin() + 1, spoiled_copy);
    // 11 bytes after the 17 that payload_len announces; the checksum covers the 17.
    std::vector<Frame> with_trailer = message(10, hello);
    with_trailer.front().payload.insert(with_trailer.front().payload.end(), 11, 0x5A);

    struct Case {
        const char *name;
        std::vector<InPacket> offered;
        Bytes text;
        size_t lines;
        size_t earlier;  // data bytes of a message before it that never came whole
    };
    const Case cases[] = {
        {"bad magic, then a valid message",
         joined({{packet(bad_magic)}, packets(message(10, hello))}), hello, 1, 0},
        {"a failed check while assembling", packets(checksum_in_middle), long_a, 1, 0},
        {"a first frame again starts over, shorter",
         joined({packets({message(10, long_a)[0], message(10, long_a)[1]}),
                 packets(message(10, short_b))}),
         short_b, 0, long_a.size()},
        {"a first frame again starts over, longer",
         joined({packets({message(10, short_b)[0]}), packets(message(10, long_b))}), long_b, 0, 0},
        {"a decoy first frame",
         packets(sim::faulty_message(sim::FrameFault::kFirstFrameTwice, 10, long_b, kCapacity64)),
         long_b, 0, 0},
        {"bytes after the payload are ignored", packets(with_trailer), hello, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = receive_offered(c.offered);
        EXPECT_EQ(out.status, QLHID_SUCCESS);
        EXPECT_EQ(out.length, c.text.size() + 1);
        expect_delivered(out.buffer, c.text, c.earlier);
        EXPECT_EQ(bench::debug_lines().size(), c.lines);
    }
}

TEST_F(ReceiveTest, AContinuationBeforeAnyFirstFrameEndsTheCallAtOnce) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const Bytes data = pattern(60);
    const std::vector<Frame> frames = message(10, data);
    Frame bad_checksum = frames[0];
    bad_checksum.header.checksum += 1;

    struct Case {
        const char *name;
        std::vector<InPacket> offered;
        size_t reads;
    };
    const Case cases[] = {
        {"continuation first", packets({frames[1], frames[2]}), 1},
        {"last frame first", packets({frames[2], frames[0], frames[1]}), 1},
        {"after a failed check", packets({bad_checksum, frames[1], frames[2]}), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = receive_offered(c.offered);
        EXPECT_EQ(out.status, QLHID_ERROR_FRAME_ORDER);
        EXPECT_EQ(out.length, 0u);
        EXPECT_TRUE(untouched(out.buffer));
        EXPECT_EQ(out.took_ms, 0u);
        EXPECT_EQ(reads(), c.reads);
    }
}

// Nothing carries over: the rest of a message that came too late is the
// first thing the next call sees.
TEST_F(ReceiveTest, AFrameLeftOverFromATimedOutCallEndsTheNextOne) {
    open();
    const std::vector<Frame> frames = message(10, pattern(40));
    offer({packet(frames[0]), packet(frames[1], 5000)});
    const Outcome first = receive(128, 1000);
    EXPECT_EQ(first.status, QLHID_ERROR_TIMEOUT);
    EXPECT_EQ(first.length, 0u);
    const Outcome second = receive(128, 1000);
    EXPECT_EQ(second.status, QLHID_ERROR_FRAME_ORDER);
    EXPECT_EQ(second.length, 0u);
    EXPECT_TRUE(untouched(second.buffer));
    EXPECT_EQ(first.took_ms + second.took_ms, 5000u);
}

// ---- Frames that break the size rules ----

// Each passes magic, sub-protocol and checksum but cannot be placed, or makes a
// message that cannot be handed on; it is dropped with its own line, sets the
// running status to -11, and nothing reaches the caller's buffer.
TEST_F(ReceiveTest, MalformedFramesAreDroppedWithTheirOwnLine) {
    const Bytes data = pattern(60);  // three frames of 28, 28 and 16 payload bytes
    const std::vector<Frame> frames = message(10, data);
    auto changed = [&](size_t index, const std::function<void(Frame &)> &change) {
        Frame frame = frames[index];
        change(frame);
        return frame;
    };
    // A header without payload, cut to `length` bytes; its checksum, 0, is right.
    auto header_only = [&](size_t length) {
        Bytes bytes = sim::encode_frame(frame_of(72, 3, 0, {}));
        bytes.resize(length);
        return InPacket{bytes, 0};
    };
    // A frame offset that wraps to 24 in 32 bits: 153391690 * 28 = 2^32 + 24.
    const uint32_t wrapping_index = 153391690u;
    const Frame wrap_next = frame_of(60, wrapping_index + 1, wrapping_index, Bytes(28, 2));
    auto data_len_set = [&](uint32_t data_len) {
        Frame frame = frame_of(12, 1, 0, Bytes(12, 0));
        put_u16(frame.payload.data(), 10);
        put_u32(frame.payload.data() + 4, data_len);
        fix_checksum(frame);
        return frame;
    };

    struct Case {
        const char *name;
        std::vector<InPacket> offered;
        const char *reason;
    };
    const Case cases[] = {
        {"30 bytes read", {header_only(30)}, "short read"},
        {"35 bytes read", {header_only(35)}, "short read"},
        {"30 bytes read after a whole frame", {packet(frames[0]), header_only(30)}, "short read"},
        {"payload_len one above the capacity",
         {packet(changed(0, [](Frame &f) { f.header.payload_len = kCapacity64 + 1; }))},
         "payload_len"},
        {"payload_len far beyond the read buffer",
         {packet(changed(0, [](Frame &f) { f.header.payload_len = 0xFFFFFFFFu; }))},
         "payload_len"},
        {"payload_len one beyond the bytes read",
         {packet(changed(0,
                         [](Frame &f) {
                             f.payload.pop_back();
                             fix_checksum(f);
                         }))},
         "payload_len"},
        {"a continuation's payload_len beyond the bytes read",
         {packet(frames[0]), packet(frames[1]),
          packet(changed(2,
                         [](Frame &f) {
                             f.payload.resize(10);
                             fix_checksum(f);
                         }))},
         "payload_len"},
        {"frame_count 0",
         {packet(changed(0, [](Frame &f) { f.header.frame_count = 0; }))},
         "frame_index"},
        {"frame_index equal to frame_count",
         {packet(frames[0]), packet(changed(1, [](Frame &f) { f.header.frame_index = 3; }))},
         "frame_index"},
        {"frame_index far beyond frame_count",
         {packet(changed(0, [](Frame &f) { f.header.frame_index = 0xFFFFFFFFu; }))},
         "frame_index"},
        {"total_len 11",
         {packet(changed(0, [](Frame &f) { f.header.total_len = 11; }))},
         "total_len"},
        {"total_len 0",
         {packet(changed(0, [](Frame &f) { f.header.total_len = 0; }))},
         "total_len"},
        {"total_len one above the largest answer",
         {packet(changed(0, [](Frame &f) { f.header.total_len = QLHID_MAX_ANSWER_SIZE + 1; }))},
         "total_len"},
        {"total_len near 4 GiB",
         {packet(changed(0, [](Frame &f) { f.header.total_len = 0xFFFFFFF0u; }))},
         "total_len"},
        {"first frame longer than its message",
         {packet(changed(0, [](Frame &f) { f.header.total_len = 20; }))},
         "payload beyond total_len"},
        {"last frame beyond its message",
         {packet(frames[0]), packet(frames[1]),
          packet(changed(2,
                         [](Frame &f) {
                             f.payload.push_back(7);
                             f.header.payload_len = 17;
                             fix_checksum(f);
                         }))},
         "payload beyond total_len"},
        {"frame offset that wraps in 32 bits", {packet(wrap_next)}, "payload beyond total_len"},
        {"continuation with another total_len",
         {packet(frames[0]), packet(changed(1, [](Frame &f) { f.header.total_len = 84; }))},
         "continuation does not match its message"},
        {"continuation with another frame_count",
         {packet(frames[0]), packet(frames[1]),
          packet(changed(2, [](Frame &f) { f.header.frame_count = 4; }))},
         "continuation does not match its message"},
        {"payload_len 0", {packet(frame_of(72, 3, 0, {}))}, "payload_len 0"},
        {"one frame claiming the largest message",
         {packet(frame_of(QLHID_MAX_ANSWER_SIZE, 1, 0, Bytes(28, 1)))},
         "frame_count does not match total_len"},
        {"frame_count one above what total_len gives",
         {packet(changed(0, [](Frame &f) { f.header.frame_count = 4; }))},
         "frame_count does not match total_len"},
        {"a first frame short of full",
         {packet(changed(0,
                         [](Frame &f) {
                             f.payload.pop_back();
                             f.header.payload_len = 27;
                             fix_checksum(f);
                         }))},
         "frame not full"},
        {"a last frame short of its message",
         {packet(frames[0]), packet(frames[1]),
          packet(changed(2,
                         [](Frame &f) {
                             f.payload.pop_back();
                             f.header.payload_len = 15;
                             fix_checksum(f);
                         }))},
         "last frame short of total_len"},
        {"a continuation placed twice",
         {packet(frames[0]), packet(frames[1]), packet(frames[1])},
         "frame_index placed twice"},
        {"data_len one above the message", {packet(data_len_set(1))}, "data_len beyond total_len"},
        {"data_len that wraps with its header",
         {packet(data_len_set(0xFFFFFFF4u))},
         "data_len beyond total_len"},
        {"data_len beyond a three-frame message",
         packets(sim::faulty_message(sim::FrameFault::kDataBeyondTotal, 10, data, kCapacity64)),
         "data_len beyond total_len"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = receive_offered(c.offered);
        EXPECT_EQ(out.status, QLHID_ERROR_INVALID_HEADER);
        EXPECT_EQ(out.length, 0u);
        EXPECT_TRUE(untouched_from(out.buffer, data.size()));
        const std::string line =
            kStamp + " QLHID_ERROR_INVALID_HEADER malformed frame: " + c.reason + "\n";
        const std::vector<std::string> lines = bench::debug_lines();
        ASSERT_FALSE(lines.empty());
        for (const std::string &logged : lines) {
            EXPECT_EQ(logged, line);
        }
        EXPECT_EQ(bench::standard_output_text(), "");
    }
}

// A message that is not whole is never an answer: the whole message after it
// is. Each fault as the module model builds it (the faults of scripts).
TEST_F(ReceiveTest, OnlyAWholeMessageIsAnAnswer) {
    const Bytes three = pattern(60);  // three frames
    const Bytes four = pattern(100);  // four frames
    const Bytes valid = bytes_of("the whole one");
    sim::FaultOptions frame1;
    frame1.frame = 1;
    struct Case {
        const char *name;
        std::vector<Frame> faulty;
        const char *reason;  // the one line logged, or null for none
        Bytes answer;
    };
    using sim::FrameFault;
    const Case cases[] = {
        {"a frame without payload",
         sim::faulty_message(FrameFault::kZeroPayload, 10, three, kCapacity64, frame1),
         "payload_len 0", valid},
        {"one frame claiming the largest message",
         sim::faulty_message(FrameFault::kClaimsLargest, 10, bytes_of("tiny"), kCapacity64),
         "frame_count does not match total_len", valid},
        {"a frame short of full",
         sim::faulty_message(FrameFault::kShortFrame, 10, three, kCapacity64, frame1),
         "frame not full", valid},
        {"two frames missing",
         sim::faulty_message(FrameFault::kMissingFrames, 10, four, kCapacity64), nullptr, valid},
        {"a continuation twice: placed once, the message is whole",
         sim::faulty_message(FrameFault::kFrameTwice, 10, three, kCapacity64),
         "frame_index placed twice", three},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.faulty.empty());
        const Outcome out =
            receive_offered(joined({packets(c.faulty), packets(message(10, valid))}));
        EXPECT_EQ(out.status, QLHID_SUCCESS);
        EXPECT_EQ(out.length, c.answer.size() + 1);
        expect_delivered(out.buffer, c.answer, four.size());
        std::vector<std::string> expected;
        if (c.reason != nullptr) {
            expected.push_back(kStamp + " QLHID_ERROR_INVALID_HEADER malformed frame: " + c.reason +
                               "\n");
        }
        EXPECT_EQ(bench::debug_lines(), expected);
    }
}

// At every frame size a message is put together whole, its continuations in
// any order: in the caller's buffer when a frame holds the message header and
// the first data bytes (52-byte frames and larger), in the session's buffer
// when it does not; a status byte or a reboot's data may then lie in a later
// frame than the header.
TEST_F(ReceiveTest, EveryFrameSizePutsTheMessageTogether) {
    const Bytes text = pattern(300, 9);
    struct Case {
        const char *name;
        uint16_t type;
        Bytes data;
        int32_t status;
        const char *word;  // what the buffer holds, or null for the text / nothing
    };
    const Case cases[] = {
        {"a text", 10, text, QLHID_SUCCESS, nullptr},
        {"status 0", 7, {0}, QLHID_SUCCESS, nullptr},
        {"status 5", 7, {5}, QLHID_ERROR_DEVICE_FAILED, nullptr},
        {"the reboot's ok", 9, {1, 2, 3, 4}, QLHID_SUCCESS, "ok"},
        {"the reboot's fail", 9, {1, 2, 3}, QLHID_SUCCESS, "fail"},
    };
    for (const uint32_t in_size : {37u, 40u, 47u, 48u, 51u, 52u, 64u, 1024u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(in_size) + "-byte frames");
            fresh();
            open(static_cast<uint16_t>(in_size));
            std::vector<Frame> frames = message(c.type, c.data, in_size - kFrameHeaderSize);
            std::reverse(frames.begin() + 1, frames.end());
            offer(packets(frames));
            const Outcome out = receive(512, 1000, 512);
            EXPECT_EQ(out.status, c.status);
            if (c.word != nullptr) {
                expect_delivered(out.buffer, bytes_of(c.word));
            } else if (c.type == 10) {
                EXPECT_EQ(out.length, text.size() + 1);
                expect_delivered(out.buffer, text);
            } else {
                EXPECT_EQ(out.length, 512u);
                EXPECT_TRUE(untouched(out.buffer));
            }
            EXPECT_TRUE(bench::debug_lines().empty());
        }
    }
}

// The largest answer the library takes, whole: its continuation frames may
// come in any order, each is placed once, and the last index alone does not
// complete a message that lacks frames.
TEST_F(ReceiveTest, TheLargestAnswerIsTakenWholeAndOnlyWhole) {
    const uint32_t capacity = 1024 - kFrameHeaderSize;
    const uint32_t total = QLHID_MAX_ANSWER_SIZE;
    const Bytes text = pattern(total - kMessageHeaderSize, 3);
    std::vector<Frame> frames = message(10, text, capacity);
    ASSERT_EQ(frames.size(), (total + capacity - 1) / capacity);
    std::reverse(frames.begin() + 1, frames.end());

    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "every frame" : "frames 1 and 2 missing");
        fresh();
        open(1024);
        std::vector<Frame> sent = frames;
        if (!whole) {
            sent.erase(sent.end() - 2, sent.end());  // indexes 2 and 1, reversed
        }
        offer(packets(sent));
        const Outcome out = receive(total - kMessageHeaderSize + 1, 1000, total);
        if (!whole) {
            EXPECT_EQ(out.status, QLHID_ERROR_TIMEOUT);
            EXPECT_EQ(out.length, 0u);
            continue;
        }
        ASSERT_EQ(out.status, QLHID_SUCCESS);
        EXPECT_EQ(out.length, total - kMessageHeaderSize + 1);
        EXPECT_TRUE(std::equal(text.begin(), text.end(), out.buffer.begin()));
        EXPECT_EQ(out.buffer[text.size()], 0);
    }
}

// Between answers a session keeps at most kKeptBufferSize bytes in each
// buffer: one that grew for a larger answer is given back after it, whether
// the answer came whole or the wait ended without it, and its pages go back
// to the system (the heap would keep them). Buffers of a usual size
// stay, so the next answer allocates nothing. A text answer is put together in
// the caller's buffer, so the session's message buffer grows only with frames
// too small to hold a message header and its first data bytes.
TEST_F(ReceiveTest, ASessionGivesBackBuffersGrownForOneLargeAnswer) {
    const uint32_t kMostKeptFrames = kKeptBufferSize;  // the record of placed frames: a byte each
    const struct {
        const char *label;
        uint16_t in_size;
        uint32_t total;  // the message's total_len
        bool whole;
        bool message_kept;  // the session's message buffer holds bytes afterwards
    } cases[] = {
        {"a small answer, in place", 1024, 200, true, false},
        {"the largest answer, in place", 1024, QLHID_MAX_ANSWER_SIZE, true, false},
        {"a large answer that never completes", 1024, QLHID_MAX_ANSWER_SIZE, false, false},
        {"more frames than the kept size", 64, (kMostKeptFrames + 1) * kCapacity64, true, false},
        {"small frames: a small answer in the session's buffer", 40, 200, true, true},
        {"small frames: exactly the kept size", 40, kKeptBufferSize, true, true},
        {"small frames: one byte more", 40, kKeptBufferSize + 1, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        open(c.in_size);
        const uint32_t capacity = c.in_size - kFrameHeaderSize;
        const int64_t pages_before = bench::pages_held();
        std::vector<Frame> frames = message(10, pattern(c.total - kMessageHeaderSize, 5), capacity);
        if (!c.whole) {
            frames.pop_back();
        }
        offer(packets(frames));
        const Outcome out = receive(c.total, 1000, c.total);
        ASSERT_EQ(out.status, c.whole ? QLHID_SUCCESS : QLHID_ERROR_TIMEOUT);
        const ReceiveBuffers &kept = session_of(opened_session())->buffers;
        for (const LineBuffer *buffer : {&kept.frame, &kept.message, &kept.placed}) {
            EXPECT_LE(buffer->size, kKeptBufferSize);
        }
        EXPECT_EQ(kept.message.size != 0, c.message_kept) << kept.message.size;
        // What was larger had pages of its own, and they went back to the system.
        EXPECT_EQ(bench::pages_held(), pages_before);
        // The session still answers, and a kept buffer is used again as it is.
        const uint8_t *before = kept.message.lines ? kept.message.lines[0].bytes : nullptr;
        offer(packets(message(10, bytes_of("next"), capacity)));
        const Outcome next = receive(64, 1000);
        ASSERT_EQ(next.status, QLHID_SUCCESS);
        expect_delivered(next.buffer, bytes_of("next"));
        if (c.message_kept) {
            EXPECT_EQ(kept.message.lines[0].bytes, before);
        }
    }
}

// ---- Time on the virtual clock ----

TEST_F(ReceiveTest, ASilentModuleTimesOutAfterItsFirstRead) {
    QLHID_BENCH_LIBUSB01_ONLY();
    for (uint32_t start : {0u, 0xFFFFFFFFu - 500u}) {  // the tick count wraps during the read
        SCOPED_TRACE("clock at " + std::to_string(start));
        fresh();
        open();
        bench::set_clock_ms(start);
        const Outcome out = receive(64, 1000);
        EXPECT_EQ(out.status, QLHID_ERROR_TIMEOUT);
        EXPECT_EQ(out.length, 0u);
        EXPECT_EQ(out.took_ms, 3010u);
        const std::vector<bench::UsbCall> calls = bench::calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "usb_interrupt_read");
        EXPECT_EQ(calls[0].args.at(1), kInEndpoint);
        EXPECT_EQ(calls[0].args.at(2), 64);
        EXPECT_EQ(calls[0].args.at(3), kReadTimeoutMs);
        EXPECT_EQ(bench::sleep_calls(), 1u);
        EXPECT_EQ(bench::slept_ms(), 10u);
    }
}

// Reads that fail at once are each followed by a 10 ms pause, so the limit is
// reached on time instead of spinning.
TEST_F(ReceiveTest, EmptyReadsPauseTenMilliseconds) {
    QLHID_BENCH_LIBUSB01_ONLY();
    struct Case {
        const char *name;
        bool halted;
        bool read_missing;
        size_t reads;
    };
    const Case cases[] = {
        {"IN endpoint halted", true, false, 100},
        {"no read entry point", false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.read_missing) {
            bench::remove_entry_point("usb_interrupt_read");
        }
        open();
        if (c.halted) {
            bench::fail_reads_from(0, bench::kErrPipe);
        }
        const Outcome out = receive(64, 1000);
        EXPECT_EQ(out.status, QLHID_ERROR_TIMEOUT);
        EXPECT_EQ(out.length, 0u);
        EXPECT_EQ(out.took_ms, 1000u);
        EXPECT_EQ(bench::sleep_calls(), 100u);
        EXPECT_EQ(bench::slept_ms(), 1000u);
        EXPECT_EQ(reads(), c.reads);
    }
}

// The limit counts from the last packet read, and the tick count may wrap
// on the way.
TEST_F(ReceiveTest, TheLimitCountsFromTheLastPacket) {
    QLHID_BENCH_LIBUSB01_ONLY();
    for (uint32_t start : {0u, 0xFFFFFFFFu - 12000u}) {
        SCOPED_TRACE("clock at " + std::to_string(start));
        // A bad checksum 9000 ms in, then silence, with a 10000 ms limit: the
        // call ends at the first look at the clock 10000 ms after that frame.
        fresh();
        open();
        bench::set_clock_ms(start);
        Frame bad = message(10, bytes_of("hello")).front();
        bad.header.checksum += 1;
        offer({packet(bad, 9000)});
        const Outcome late = receive(64, 10000);
        EXPECT_EQ(late.status, QLHID_ERROR_CHECKSUM);
        EXPECT_EQ(late.length, 0u);
        EXPECT_GE(late.took_ms, 9000u + 10000u);
        EXPECT_LT(late.took_ms, 9000u + 10000u + 3010u);

        // Four frames 2500 ms apart under a 3000 ms limit: the answer arrives.
        fresh();
        open();
        bench::set_clock_ms(start);
        const Bytes data = pattern(100);
        std::vector<InPacket> slow = packets(message(10, data));
        for (InPacket &p : slow) {
            p.delay_ms = 2500;
        }
        offer(slow);
        const Outcome slow_out = receive(128, 3000);
        EXPECT_EQ(slow_out.status, QLHID_SUCCESS);
        expect_delivered(slow_out.buffer, data);
        EXPECT_EQ(slow_out.took_ms, 4u * 2500u);
    }
}

// A module that keeps sending packets that never complete a message is cut
// off at QLHID_WAIT_BOUND_FACTOR times the limit from the call's start, plus
// at most one pause: no read is given more time than is left until then, also
// when the packets come just under a read's 3000 ms apart.
TEST_F(ReceiveTest, AnEndlessTrickleEndsAtTheOverallBound) {
    const std::vector<Frame> frames = message(10, pattern(40));
    Frame bad_magic = frames[0];
    bad_magic.magic[2] = 0;
    Frame bad_checksum = frames[0];
    bad_checksum.header.checksum += 1;

    struct Case {
        const char *name;
        Frame repeated;
        int32_t status;
    };
    const Case cases[] = {
        {"first frames over and over", frames[0], QLHID_ERROR_TIMEOUT},
        {"bad magic over and over", bad_magic, QLHID_ERROR_INVALID_HEADER},
        {"bad checksums over and over", bad_checksum, QLHID_ERROR_CHECKSUM},
    };
    constexpr uint32_t kPause = 10;
    uint32_t longest_over = 0;
    for (const uint32_t limit : {1000u, 2000u, 10000u}) {
        for (const uint32_t every : {limit - 100, 2990u}) {
            const uint32_t bound = limit * QLHID_WAIT_BOUND_FACTOR;
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit) + ", every " +
                             std::to_string(every));
                fresh();
                open();
                offer(std::vector<InPacket>(bound / every + 20, packet(c.repeated, every)));
                const Outcome out = receive(128, limit);
                EXPECT_EQ(out.status, c.status);
                EXPECT_EQ(out.length, 0u);
                EXPECT_TRUE(untouched_from(out.buffer, 40));  // the first frame's data at most
                EXPECT_GE(out.took_ms, bound);
                EXPECT_LE(out.took_ms, bound + kPause);
                for (const bench::UsbCall &call : bench::calls()) {
                    EXPECT_LE(call.args[3], 3000);  // each read's own limit
                }
                longest_over = std::max(longest_over, out.took_ms - bound);
                const std::string detail = QLHID_LastError();
                EXPECT_EQ(detail.rfind("packets but no whole answer for " + std::to_string(bound) +
                                           " ms, the bound of the wait",
                                       0),
                          0u)
                    << detail;
            }
        }
    }
    RecordProperty("longest_wait_past_bound_ms", static_cast<int>(longest_over));
}

}  // namespace
}  // namespace qlhid

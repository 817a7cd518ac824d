// SPDX-License-Identifier: MIT
// Sending messages and commands: frames cut at the session's write size, the
// zero-length transfer after a last frame of exactly 1024 bytes, failed
// writes, and the command block with its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_test.h"
#include "common/bytes.h"
#include "model/module.h"
#include "protocol/format.h"
#include "protocol/transmit.h"
#include "protocol_fixture.h"
#include "standard_module.h"
#include "usb/session.h"

namespace qlhid {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr long long kOutEndpoint = 0x01;
constexpr long long kWriteTimeoutMs = 3000;

class TransmitTest : public ProtocolFixture {
  protected:
    // A session whose OUT endpoint has the given packet size.
    DeviceSession *open(uint16_t out_size) { return open_module(64, out_size); }

    // The lengths of every usb_interrupt_write, after checking its endpoint and
    // time limit.
    static std::vector<long long> write_lengths() {
        std::vector<long long> lengths;
        for (const bench::UsbCall &call : bench::calls()) {
            if (!bench::is_write(call)) {
                continue;
            }
            EXPECT_EQ(call.args.at(1), kOutEndpoint);
            EXPECT_EQ(call.args.at(3), kWriteTimeoutMs);
            lengths.push_back(call.args.at(2));
        }
        return lengths;
    }
};

// Data whose bytes differ from frame to frame, so a misplaced piece shows.
Bytes pattern(uint32_t length) {
    Bytes data(length);
    for (uint32_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + i / 251 + 3);
    }
    return data;
}

// Checks that `transfers` (zero-length ones left out) are the frames of one
// message of `type` and `data`, cut at `frame_size`, and gives their lengths.
void expect_frames_of(const std::vector<Bytes> &transfers, uint16_t type, const Bytes &data,
                      uint32_t frame_size) {
    Bytes message = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), 12, 0};
    for (int shift = 0; shift < 32; shift += 8) {
        message.push_back(static_cast<uint8_t>(data.size() >> shift));
    }
    message.insert(message.end(), 4, 0);
    message.insert(message.end(), data.begin(), data.end());

    const uint32_t capacity = frame_size - kFrameHeaderSize;
    Bytes joined;
    uint32_t index = 0;
    for (const Bytes &frame : transfers) {
        if (frame.empty()) {
            continue;
        }
        SCOPED_TRACE("frame " + std::to_string(index));
        ASSERT_GE(frame.size(), kFrameHeaderSize);
        ASSERT_TRUE(frame_magic_matches(frame.data()));
        EXPECT_EQ(get_u32(&frame[8]), 36u);
        EXPECT_EQ(get_u32(&frame[12]), message.size());
        EXPECT_EQ(get_u32(&frame[16]), frame.size() - kFrameHeaderSize);
        EXPECT_EQ(get_u32(&frame[20]), (message.size() + capacity - 1) / capacity);
        EXPECT_EQ(get_u32(&frame[24]), index);
        EXPECT_EQ(frame[28], 1);
        EXPECT_EQ(frame[29] | frame[30] | frame[31], 0);
        uint32_t sum = 0;
        for (size_t i = kFrameHeaderSize; i < frame.size(); ++i) {
            sum += frame[i];
        }
        EXPECT_EQ(get_u32(&frame[32]), sum);
        joined.insert(joined.end(), frame.begin() + kFrameHeaderSize, frame.end());
        ++index;
    }
    EXPECT_EQ(joined, message);
}

// The one frame of command 22 without data.
const Bytes kCommand22Frame = {
    0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F, 0x24, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00,
    0x00, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0xDE, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x63, 0x6F, 0x6E, 0x66, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(TransmitTest, Command22IsOneSixtyByteFrameAtEveryWriteSize) {
    for (uint16_t size : {uint16_t{64}, uint16_t{1024}, uint16_t{2048}}) {
        SCOPED_TRACE("write size " + std::to_string(size));
        fresh();
        DeviceSession *session = open(size);
        ASSERT_TRUE(SendCommand(session, Deadline{}, 22, nullptr));
        EXPECT_EQ(module().out_transfers(), std::vector<Bytes>{kCommand22Frame});
        EXPECT_EQ(write_lengths(), std::vector<long long>{60});
        EXPECT_EQ(bench::standard_output_text(), "");
    }
}

// Frame lengths, in order, with 0 for a zero-length transfer.
TEST_F(TransmitTest, MessagesAreCutAtTheWriteSize) {
    struct Case {
        uint16_t write_size;
        uint32_t data_len;
        std::vector<long long> transfers;
    };
    const Case cases[] = {
        {64, 0, {48}},
        {64, 12, {60}},
        {64, 16, {64}},  // exactly one full frame
        {64, 28, {64, 48}},
        {64, 100, {64, 64, 64, 64}},
        {64, 968, std::vector<long long>(35, 64)},  // 35 full frames, never a ZLP at 64
        {1024, 0, {48}},
        {1024, 976, {1024, 0}},
        {1024, 977, {1024, 37}},
        {1024, 1964, {1024, 1024, 0}},
        {1024, 1965, {1024, 1024, 37}},
        {1024, 2500, {1024, 1024, 572}},
        {2048, 0, {48}},
        {2048, 976, {1024, 0}},  // a last frame of exactly 1024 bytes
        {2048, 2000, {2048}},
        {2048, 2988, {2048, 1024, 0}},
        {2048, 2989, {2048, 1025}},
        {2048, 4012, {2048, 2048}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("write size " + std::to_string(c.write_size) + ", data_len " +
                     std::to_string(c.data_len));
        fresh();
        DeviceSession *session = open(c.write_size);
        const Bytes data = pattern(c.data_len);
        ASSERT_TRUE(SendMessage(session, Deadline{}, 0x0203, data.data(), c.data_len));
        EXPECT_EQ(write_lengths(), c.transfers);
        const std::vector<Bytes> transfers = module().out_transfers();
        ASSERT_EQ(transfers.size(), c.transfers.size());
        expect_frames_of(transfers, 0x0203, data, c.write_size);
    }
}

// A write that fails, times out or reports another count ends the send at
// once: no further frame and no zero-length transfer.
TEST_F(TransmitTest, AFailedWriteStopsTheSend) {
    struct Case {
        uint16_t write_size;
        uint32_t data_len;
        uint32_t failing_frame;
        int result;
        size_t writes;
    };
    const Case cases[] = {
        {64, 100, 0, -110, 1},  // time-out on the first frame
        {64, 100, 1, 63, 2},    // one byte short
        {64, 100, 3, 0, 4},     // nothing written on the last frame
        {64, 100, 2, 65, 3},    // more than asked is not whole either
        {64, 100, 1, -19, 2},   // gone
        {1024, 976, 0, 1023, 1},  {1024, 976, 0, -32, 1},
        {1024, 1964, 1, 1000, 2}, {2048, 2988, 1, 1023, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("write size " + std::to_string(c.write_size) + ", data_len " +
                     std::to_string(c.data_len) + ", frame " + std::to_string(c.failing_frame) +
                     " gives " + std::to_string(c.result));
        fresh();
        DeviceSession *session = open(c.write_size);
        module().fail_writes_from(c.failing_frame, c.result);
        const Bytes data = pattern(c.data_len);
        EXPECT_FALSE(SendMessage(session, Deadline{}, kTypeCommand, data.data(), c.data_len));
        const std::vector<long long> lengths = write_lengths();
        EXPECT_EQ(lengths.size(), c.writes);
        for (long long length : lengths) {
            EXPECT_NE(length, 0) << "a zero-length transfer after a failed write";
        }
        EXPECT_EQ(bench::standard_output_text(), "");
    }
}

TEST_F(TransmitTest, AMissingWriteEntryPointFailsTheSend) {
    QLHID_BENCH_LIBUSB01_ONLY();
    bench::remove_entry_point("usb_interrupt_write");
    DeviceSession *session = open(64);
    const Bytes data = pattern(4);
    EXPECT_FALSE(SendMessage(session, Deadline{}, kTypeCommand, data.data(), 4));
    EXPECT_FALSE(SendCommand(session, Deadline{}, 22, "abc"));
    EXPECT_TRUE(module().out_transfers().empty());
}

// The command block, then the text (if any) as a second type-10 message.
TEST_F(TransmitTest, CommandsSendTheirBlockAndText) {
    struct Case {
        const char *text;
        std::vector<Bytes> transfers;
    };
    const Bytes block_frame_abc = {0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F, 36, 0, 0, 0, 24,
                                   0,    0,    0,    24,   0,    0,    0,    1,    0,  0, 0, 0, 0,
                                   0,    0,    1,    0,    0,    0,    0xE1, 0x01, 0,  0,  // 481
                                   10,   0,    12,   0,    12,   0,    0,    0,    0,  0, 0, 0, 'c',
                                   'o',  'n',  'f',  22,   0,    0,    0,    3,    0,  0, 0};
    const Bytes text_frame_abc = {
        0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F, 36, 0, 0, 0, 15,  0,   0,    0,    15, 0,
        0,    0,    1,    0,    0,    0,    0,    0,    0,  0, 1, 0, 0,   0,   0x3F, 0x01, 0,
        0,  // 319 = 10 + 12 + 3 + 294
        10,   0,    12,   0,    3,    0,    0,    0,    0,  0, 0, 0, 'a', 'b', 'c'};
    const Bytes
        empty_text_frame = {0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F, 36, 0, 0, 0, 12,
                            0,    0,    0,    12,   0,    0,    0,    1,    0,  0, 0, 0, 0,
                            0,    0,    1,    0,    0,    0,    22,   0,    0,  0,  // 22 = 10 + 12
                            10,   0,    12,   0,    0,    0,    0,    0,    0,  0, 0, 0};
    const Case cases[] = {
        {nullptr, {kCommand22Frame}},
        {"", {kCommand22Frame, empty_text_frame}},
        {"abc", {block_frame_abc, text_frame_abc}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? "text \"" + std::string(c.text) + "\"" : "no text");
        fresh();
        DeviceSession *session = open(64);
        EXPECT_TRUE(SendCommand(session, Deadline{}, 22, c.text));
        EXPECT_EQ(module().out_transfers(), c.transfers);
        EXPECT_EQ(bench::standard_output_text(), "");
    }
}

// Only a failed command block prints, and then the text is not sent.
TEST_F(TransmitTest, OnlyAFailedCommandBlockPrints) {
    struct Case {
        const char *text;
        uint32_t failing_write;
        bool sent;
        size_t writes;
        const char *printed;
    };
    const Case cases[] = {
        {"abc", 0, false, 1, "send command data fail"},
        {nullptr, 0, false, 1, "send command data fail"},
        {"abc", 1, false, 2, ""},  // the text fails silently
        {"", 1, false, 2, ""},
        {nullptr, 1, true, 1, ""},  // nothing after the block to fail
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text != nullptr ? c.text : "(no text)") + ", write " +
                     std::to_string(c.failing_write) + " fails");
        fresh();
        DeviceSession *session = open(64);
        module().fail_writes_from(c.failing_write, -110);
        EXPECT_EQ(SendCommand(session, Deadline{}, 40, c.text), c.sent);
        EXPECT_EQ(write_lengths().size(), c.writes);
        EXPECT_EQ(bench::standard_output_text(), c.printed);
    }
}

}  // namespace
}  // namespace qlhid

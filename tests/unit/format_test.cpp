// SPDX-License-Identifier: MIT
// The wire layouts, byte by byte: frame header, message header, command block,
// checksum and the frame-count rule. Both sides of the wire are held to the same
// golden bytes: the library's layouts and the module model's own, which share
// no code, so a fault in either shows here.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <vector>

#include "model/wire.h"
#include "protocol/format.h"

namespace qlhid {
namespace {

using Bytes = std::vector<uint8_t>;

// The one frame that carries the command block of command 22 without data.
const Bytes kCommand22Frame = {
    // FrameHeader
    0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F,  // magic
    0x24, 0x00, 0x00, 0x00,                          // header_len 36
    0x18, 0x00, 0x00, 0x00,                          // total_len 24
    0x18, 0x00, 0x00, 0x00,                          // payload_len 24
    0x01, 0x00, 0x00, 0x00,                          // frame_count 1
    0x00, 0x00, 0x00, 0x00,                          // frame_index 0
    0x01, 0x00, 0x00, 0x00,                          // sub_protocol 1, reserved
    0xDE, 0x01, 0x00, 0x00,                          // checksum 478
    // MessageHeader
    0x0A, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // CommandBlock
    0x63, 0x6F, 0x6E, 0x66, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// One side of the wire: the layouts of namespace `ns` under one set of names.
#define QLHID_WIRE_SIDE(side, ns)                                                      \
    struct side {                                                                      \
        using FrameHeader = ns::FrameHeader;                                           \
        using MessageHeader = ns::MessageHeader;                                       \
        using CommandBlock = ns::CommandBlock;                                         \
        static constexpr uint32_t kFrameHeaderSize = ns::kFrameHeaderSize;             \
        static constexpr uint32_t kMessageHeaderSize = ns::kMessageHeaderSize;         \
        static constexpr uint32_t kCommandBlockSize = ns::kCommandBlockSize;           \
        static constexpr uint8_t kSubProtocol = ns::kSubProtocol;                      \
        static constexpr uint16_t kTypeCommand = ns::kTypeCommand;                     \
        static void encode_frame_header(const FrameHeader &header, uint8_t *out) {     \
            ns::encode_frame_header(header, out);                                      \
        }                                                                              \
        static FrameHeader decode_frame_header(const uint8_t *in) {                    \
            return ns::decode_frame_header(in);                                        \
        }                                                                              \
        static bool frame_magic_matches(const uint8_t *frame) {                        \
            return ns::frame_magic_matches(frame);                                     \
        }                                                                              \
        static void encode_message_header(const MessageHeader &header, uint8_t *out) { \
            ns::encode_message_header(header, out);                                    \
        }                                                                              \
        static MessageHeader decode_message_header(const uint8_t *in) {                \
            return ns::decode_message_header(in);                                      \
        }                                                                              \
        static MessageHeader message_header(uint16_t type, uint32_t data_len) {        \
            return ns::message_header(type, data_len);                                 \
        }                                                                              \
        static void encode_command_block(const CommandBlock &block, uint8_t *out) {    \
            ns::encode_command_block(block, out);                                      \
        }                                                                              \
        static bool decode_command_block(const uint8_t *in, CommandBlock *block) {     \
            return ns::decode_command_block(in, block);                                \
        }                                                                              \
        static uint32_t payload_checksum(const uint8_t *payload, size_t length) {      \
            return ns::payload_checksum(payload, length);                              \
        }                                                                              \
        static uint32_t frames_for(uint32_t total_len, uint32_t capacity) {            \
            return ns::frames_for(total_len, capacity);                                \
        }                                                                              \
    };
QLHID_WIRE_SIDE(LibraryWire, qlhid)
QLHID_WIRE_SIDE(ModelWire, qlhid::sim)
#undef QLHID_WIRE_SIDE

template <class Side>
class WireFormat : public ::testing::Test {};
using WireSides = ::testing::Types<LibraryWire, ModelWire>;
TYPED_TEST_SUITE(WireFormat, WireSides);

TYPED_TEST(WireFormat, EncodesTheCommand22FrameExactly) {
    using W = TypeParam;
    Bytes frame(kCommand22Frame.size(), 0xEE);  // reserved bytes must be written, not left
    uint8_t *payload = frame.data() + W::kFrameHeaderSize;
    W::encode_message_header(W::message_header(W::kTypeCommand, W::kCommandBlockSize), payload);
    W::encode_command_block(typename W::CommandBlock{22, 0}, payload + W::kMessageHeaderSize);
    const uint32_t payload_len = W::kMessageHeaderSize + W::kCommandBlockSize;

    typename W::FrameHeader header{};
    header.header_len = W::kFrameHeaderSize;
    header.total_len = payload_len;
    header.payload_len = payload_len;
    header.frame_count = 1;
    header.frame_index = 0;
    header.sub_protocol = W::kSubProtocol;
    header.checksum = W::payload_checksum(payload, payload_len);
    W::encode_frame_header(header, frame.data());

    EXPECT_EQ(header.checksum, 478u);
    EXPECT_EQ(frame, kCommand22Frame);
}

TYPED_TEST(WireFormat, DecodesTheCommand22FrameExactly) {
    using W = TypeParam;
    const uint8_t *frame = kCommand22Frame.data();
    ASSERT_TRUE(W::frame_magic_matches(frame));
    const typename W::FrameHeader header = W::decode_frame_header(frame);
    EXPECT_EQ(header.header_len, 36u);
    EXPECT_EQ(header.total_len, 24u);
    EXPECT_EQ(header.payload_len, 24u);
    EXPECT_EQ(header.frame_count, 1u);
    EXPECT_EQ(header.frame_index, 0u);
    EXPECT_EQ(header.sub_protocol, 1u);
    EXPECT_EQ(header.checksum, 478u);

    const typename W::MessageHeader message = W::decode_message_header(frame + W::kFrameHeaderSize);
    EXPECT_EQ(message.type, 10u);
    EXPECT_EQ(message.header_len, 12u);
    EXPECT_EQ(message.data_len, 12u);

    typename W::CommandBlock block{};
    ASSERT_TRUE(
        W::decode_command_block(frame + W::kFrameHeaderSize + W::kMessageHeaderSize, &block));
    EXPECT_EQ(block.command, 22u);
    EXPECT_EQ(block.data_len, 0u);
}

// Every byte of every field lands in its place, least significant first.
TYPED_TEST(WireFormat, FieldsAreLittleEndianAtTheirOffsets) {
    using W = TypeParam;
    typename W::FrameHeader header{};
    header.header_len = 0x04030201;
    header.total_len = 0x14131211;
    header.payload_len = 0x24232221;
    header.frame_count = 0x34333231;
    header.frame_index = 0x44434241;
    header.sub_protocol = 0x51;
    header.checksum = 0x84838281;
    Bytes frame(W::kFrameHeaderSize, 0xEE);
    W::encode_frame_header(header, frame.data());
    const Bytes expected_frame = {0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F, 0x01,
                                  0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22,
                                  0x23, 0x24, 0x31, 0x32, 0x33, 0x34, 0x41, 0x42, 0x43,
                                  0x44, 0x51, 0x00, 0x00, 0x00, 0x81, 0x82, 0x83, 0x84};
    EXPECT_EQ(frame, expected_frame);
    const typename W::FrameHeader back = W::decode_frame_header(frame.data());
    EXPECT_EQ(back.header_len, header.header_len);
    EXPECT_EQ(back.total_len, header.total_len);
    EXPECT_EQ(back.payload_len, header.payload_len);
    EXPECT_EQ(back.frame_count, header.frame_count);
    EXPECT_EQ(back.frame_index, header.frame_index);
    EXPECT_EQ(back.sub_protocol, header.sub_protocol);
    EXPECT_EQ(back.checksum, header.checksum);

    Bytes message(W::kMessageHeaderSize, 0xEE);
    W::encode_message_header(typename W::MessageHeader{0xB2B1, 0xC2C1, 0xD4D3D2D1}, message.data());
    EXPECT_EQ(message, (Bytes{0xB1, 0xB2, 0xC1, 0xC2, 0xD1, 0xD2, 0xD3, 0xD4, 0, 0, 0, 0}));
    const typename W::MessageHeader message_back = W::decode_message_header(message.data());
    EXPECT_EQ(message_back.type, 0xB2B1u);
    EXPECT_EQ(message_back.header_len, 0xC2C1u);
    EXPECT_EQ(message_back.data_len, 0xD4D3D2D1u);

    Bytes block(W::kCommandBlockSize, 0xEE);
    W::encode_command_block(typename W::CommandBlock{0xE4E3E2E1, 0xF4F3F2F1}, block.data());
    EXPECT_EQ(block, (Bytes{'c', 'o', 'n', 'f', 0xE1, 0xE2, 0xE3, 0xE4, 0xF1, 0xF2, 0xF3, 0xF4}));
}

TYPED_TEST(WireFormat, CommandBlockNeedsItsTag) {
    using W = TypeParam;
    Bytes block = {'c', 'o', 'n', 'f', 5, 0, 0, 0, 3, 0, 0, 0};
    typename W::CommandBlock decoded{};
    ASSERT_TRUE(W::decode_command_block(block.data(), &decoded));
    EXPECT_EQ(decoded.command, 5u);
    EXPECT_EQ(decoded.data_len, 3u);
    for (size_t i = 0; i < 4; ++i) {
        Bytes broken = block;
        broken[i] ^= 0x20;  // "Conf", "cOnf", ...
        EXPECT_FALSE(W::decode_command_block(broken.data(), &decoded)) << "tag byte " << i;
    }
}

// Each of the 8 magic bytes is compared; the fields after it are not.
TYPED_TEST(WireFormat, MagicComparesAllEightBytes) {
    using W = TypeParam;
    Bytes frame = kCommand22Frame;
    for (size_t i = 8; i < frame.size(); ++i) {
        frame[i] = 0;
    }
    EXPECT_TRUE(W::frame_magic_matches(frame.data()));
    for (size_t i = 0; i < 8; ++i) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            Bytes broken = frame;
            broken[i] ^= flip;
            EXPECT_FALSE(W::frame_magic_matches(broken.data())) << "byte " << i;
        }
    }
    // Right first half, wrong "ARTO".
    const Bytes half = {0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x00};
    EXPECT_FALSE(W::frame_magic_matches(half.data()));
}

TYPED_TEST(WireFormat, ChecksumIsThePlainByteSum) {
    using W = TypeParam;
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(W::payload_checksum(abc.data(), abc.size()), 294u);
    const Bytes full(988, 0xFF);
    EXPECT_EQ(W::payload_checksum(full.data(), full.size()), 251940u);
    // Bytes count as 0 to 255, never as signed values; only `length` bytes count.
    const Bytes mixed = {0x80, 0x7F, 0x01, 0xFE};
    EXPECT_EQ(W::payload_checksum(mixed.data(), 3), 0x100u);
    EXPECT_EQ(W::payload_checksum(mixed.data(), 0), 0u);
    // A sum well beyond 16 bits is kept whole.
    const Bytes large(70000, 0xFF);
    EXPECT_EQ(W::payload_checksum(large.data(), large.size()), 70000u * 255u);
}

// The vectorised sum (SSE2, AVX2 or AVX-512 on x86-64, NEON on ARM) agrees
// with the byte loop at every length and alignment, bytes above 0x7F included,
// past the point where its narrow lanes are widened (8192 bytes on NEON), and
// wraps past 2^32 as the loop does.
TEST(FormatTest, VectorisedChecksumAgreesWithTheByteLoop) {
    Bytes noise(3 * 8192 + 64);
    uint32_t state = 12345;
    for (auto &byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 23);
    }
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length :
             {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{63}, size_t{64},
              size_t{65}, size_t{988}, size_t{1000}, size_t{2012}, size_t{4096}, size_t{8191},
              size_t{8192}, size_t{8193}, size_t{3 * 8192 + 47}}) {
            const uint32_t expected = payload_checksum_portable(noise.data() + offset, length);
            EXPECT_EQ(payload_checksum(noise.data() + offset, length), expected)
                << "offset " << offset << " length " << length;
            EXPECT_EQ(payload_checksum_sse2(noise.data() + offset, length), expected)
                << "offset " << offset << " length " << length;
            // The copying forms: the same sum, the bytes copied, nothing beside them touched.
            for (auto copy_checksum : {payload_copy_checksum, payload_copy_checksum_sse2,
                                       payload_copy_checksum_portable}) {
                Bytes into(length + 64, 0x5A);
                EXPECT_EQ(copy_checksum(into.data() + 32, noise.data() + offset, length), expected)
                    << "offset " << offset << " length " << length;
                Bytes wanted(length + 64, 0x5A);
                std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(offset), length,
                            wanted.begin() + 32);
                EXPECT_EQ(into, wanted) << "offset " << offset << " length " << length;
            }
        }
    }
    // 2^32 / 255 bytes of 0xFF (rounded down), and more.
    const Bytes wraps(size_t{0xFFFFFFFFu / 255} + 4096, 0xFF);
    const uint32_t wrapped = payload_checksum_portable(wraps.data(), wraps.size());
    EXPECT_EQ(payload_checksum(wraps.data(), wraps.size()), wrapped);
    EXPECT_EQ(payload_checksum_sse2(wraps.data(), wraps.size()), wrapped);
    EXPECT_LT(payload_checksum(wraps.data(), wraps.size()), 255u * 4096u);
}

// frame_count = ceil(total_len / capacity), capacity = frame size - 36.
TYPED_TEST(WireFormat, FrameCountsAtEachFrameSize) {
    using W = TypeParam;
    struct Case {
        uint32_t frame_size;
        uint32_t total_len;
        uint32_t frames;
    };
    const Case cases[] = {
        {64, 12, 1},
        {64, 24, 1},
        {64, 28, 1},
        {64, 29, 2},
        {64, 40, 2},
        {64, 112, 4},
        {64, 113, 5},
        {1024, 12, 1},
        {1024, 988, 1},
        {1024, 989, 2},
        {1024, 1976, 2},
        {1024, 1977, 3},
        {2048, 12, 1},
        {2048, 2012, 1},
        {2048, 2013, 2},
        {2048, 4024, 2},
        {37, 12, 12},
        {37, 1, 1},
        // No overflow near the top of the 32-bit range.
        {64, 0xFFFFFFFFu, 153391690u},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(W::frames_for(c.total_len, c.frame_size - W::kFrameHeaderSize), c.frames)
            << "frame size " << c.frame_size << ", total_len " << c.total_len;
    }
}

}  // namespace
}  // namespace qlhid

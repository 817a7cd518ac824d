// SPDX-License-Identifier: MIT
// The wire layouts: the 36-byte frame header, the 12-byte message header and
// the 12-byte command block, all little-endian, encoded byte by byte.
#ifndef QLHID_PROTOCOL_FORMAT_H
#define QLHID_PROTOCOL_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"

namespace qlhid {

constexpr uint32_t kFrameHeaderSize = 36;
constexpr uint32_t kMessageHeaderSize = 12;
constexpr uint32_t kCommandBlockSize = 12;
constexpr uint8_t kSubProtocol = 1;
constexpr uint8_t kFrameMagic[8] = {0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F};

// Message types.
enum MessageType : uint16_t {
    kTypeUpgrade = 0,   // host: firmware upgrade; module: text
    kTypeFile = 1,      // host: file transfer
    kTypeText2 = 2,     // module: text
    kTypeText3 = 3,     // module: text
    kTypeStatus = 7,    // module: status byte
    kTypeInfo = 8,      // host: information query; module: text
    kTypeReboot = 9,    // host: reboot request; module: acknowledgement
    kTypeCommand = 10,  // host: command block or its text; module: text
};

struct FrameHeader {
    uint32_t header_len;
    uint32_t total_len;
    uint32_t payload_len;
    uint32_t frame_count;
    uint32_t frame_index;
    uint8_t sub_protocol;
    uint32_t checksum;
};

struct MessageHeader {
    uint16_t type;
    uint16_t header_len;
    uint32_t data_len;
};

struct CommandBlock {
    uint32_t command;
    uint32_t data_len;
};

// Writes the magic and every field; the reserved bytes are written as zero.
void encode_frame_header(const FrameHeader &header, uint8_t *out);

// Every frame received passes the two below, so they are inline.

// Reads the fields of a frame header (the magic is checked by frame_magic_matches).
inline FrameHeader decode_frame_header(const uint8_t *in) {
    FrameHeader header{};
    header.header_len = get_u32(in + 8);
    header.total_len = get_u32(in + 12);
    header.payload_len = get_u32(in + 16);
    header.frame_count = get_u32(in + 20);
    header.frame_index = get_u32(in + 24);
    header.sub_protocol = in[28];
    header.checksum = get_u32(in + 32);
    return header;
}

inline bool frame_magic_matches(const uint8_t *frame) {
    return std::memcmp(frame, kFrameMagic, sizeof kFrameMagic) == 0;
}

void encode_message_header(const MessageHeader &header, uint8_t *out);
MessageHeader decode_message_header(const uint8_t *in);
// A message header for `data_len` bytes of `type` data.
MessageHeader message_header(uint16_t type, uint32_t data_len);

void encode_command_block(const CommandBlock &block, uint8_t *out);
// True when the 12 bytes start with the "conf" tag; fills *block.
bool decode_command_block(const uint8_t *in, CommandBlock *block);

// Sum of the bytes, each 0 to 255, as a 32-bit number (it wraps past 2^32).
// Vectorised where the host has SIMD: x86-64, ARM with NEON (protocol/checksum.cpp).
uint32_t payload_checksum(const uint8_t *payload, size_t length);
// The same sum by a plain byte loop: the reference the vectorised ones are held to.
uint32_t payload_checksum_portable(const uint8_t *payload, size_t length);
// The same sum with SSE2 only (the byte loop on other processors), so that the tests
// hold both vector paths to the byte loop whatever the processor picks.
uint32_t payload_checksum_sse2(const uint8_t *payload, size_t length);
// Copies `length` bytes from `from` to `to` (ranges apart) and gives their sum,
// reading each byte once; with its byte-loop and SSE2-only forms as above.
uint32_t payload_copy_checksum(uint8_t *to, const uint8_t *from, size_t length);
uint32_t payload_copy_checksum_portable(uint8_t *to, const uint8_t *from, size_t length);
uint32_t payload_copy_checksum_sse2(uint8_t *to, const uint8_t *from, size_t length);

// Frames needed for a message of `total_len` bytes at `capacity` payload bytes a frame.
inline uint32_t frames_for(uint32_t total_len, uint32_t capacity) {
    return static_cast<uint32_t>((static_cast<uint64_t>(total_len) + capacity - 1) / capacity);
}

}  // namespace qlhid

#endif

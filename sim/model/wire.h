// SPDX-License-Identifier: MIT
// The module's own reading and writing of the wire layouts: the 36-byte frame
// header, the 12-byte message header and the 12-byte command block, all
// little-endian, and the payload checksum. Written apart from the library's
// protocol code on purpose: a fault in either side's layout shows as a
// disagreement between the two (and with the golden bytes of the tests), not
// as the same mistake on both.
#ifndef QLHID_SIM_WIRE_H
#define QLHID_SIM_WIRE_H

#include <cstddef>
#include <cstdint>

namespace qlhid::sim {

constexpr uint32_t kFrameHeaderSize = 36;
constexpr uint32_t kMessageHeaderSize = 12;
constexpr uint32_t kCommandBlockSize = 12;
constexpr uint8_t kSubProtocol = 1;

// Message types, as the module sees them.
enum MessageType : uint16_t {
    kTypeUpgrade = 0,   // from the host: an upgrade image; to it: a status text
    kTypeFile = 1,      // from the host: a file
    kTypeText2 = 2,     // to the host: text
    kTypeText3 = 3,     // to the host: text
    kTypeStatus = 7,    // to the host: one status byte
    kTypeInfo = 8,      // from the host: the information query; to it: text
    kTypeReboot = 9,    // from the host: reboot; to it: the acknowledgement
    kTypeCommand = 10,  // from the host: a command block or its text; to it: text
};

// The fields in wire order; the magic and the reserved bytes are implied.
struct FrameHeader {
    uint32_t header_len, total_len, payload_len, frame_count, frame_index;
    uint8_t sub_protocol;
    uint32_t checksum;
};
struct MessageHeader {
    uint16_t type, header_len;
    uint32_t data_len;
};
struct CommandBlock {
    uint32_t command, data_len;
};

// Little-endian fields at a byte address.
void put_u16(uint8_t *out, uint16_t value);
void put_u32(uint8_t *out, uint32_t value);
uint16_t get_u16(const uint8_t *in);
uint32_t get_u32(const uint8_t *in);

// The eight magic bytes every frame starts with.
extern const uint8_t kFrameMagic[8];
bool frame_magic_matches(const uint8_t *frame);

// Reading what the host wrote (the frame's magic is not looked at here; a
// command block needs its "conf" tag, else false).
FrameHeader decode_frame_header(const uint8_t *in);
MessageHeader decode_message_header(const uint8_t *in);
bool decode_command_block(const uint8_t *in, CommandBlock *block);

// Writing what the module sends: magic, fields, zero reserved bytes.
void encode_frame_header(const FrameHeader &header, uint8_t *out);
void encode_message_header(const MessageHeader &header, uint8_t *out);
void encode_command_block(const CommandBlock &block, uint8_t *out);
// The header of a message of `data_len` bytes of `type`.
MessageHeader message_header(uint16_t type, uint32_t data_len);

// The byte sum a frame's checksum field carries, modulo 2^32.
uint32_t payload_checksum(const uint8_t *payload, size_t length);

// Frames a message of `total_len` bytes takes at `capacity` payload bytes each.
uint32_t frames_for(uint32_t total_len, uint32_t capacity);

}  // namespace qlhid::sim

#endif

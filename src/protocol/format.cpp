// SPDX-License-Identifier: MIT
#include "protocol/format.h"

#include <cstring>

#include "common/bytes.h"

namespace qlhid {

namespace {
constexpr uint8_t kCommandTag[4] = {'c', 'o', 'n', 'f'};
}

void encode_frame_header(const FrameHeader &header, uint8_t *out) {
    std::memcpy(out, kFrameMagic, sizeof kFrameMagic);
    put_u32(out + 8, header.header_len);
    put_u32(out + 12, header.total_len);
    put_u32(out + 16, header.payload_len);
    put_u32(out + 20, header.frame_count);
    put_u32(out + 24, header.frame_index);
    out[28] = header.sub_protocol;
    out[29] = out[30] = out[31] = 0;
    put_u32(out + 32, header.checksum);
}

void encode_message_header(const MessageHeader &header, uint8_t *out) {
    put_u16(out, header.type);
    put_u16(out + 2, header.header_len);
    put_u32(out + 4, header.data_len);
    put_u32(out + 8, 0);
}

MessageHeader decode_message_header(const uint8_t *in) {
    return MessageHeader{get_u16(in), get_u16(in + 2), get_u32(in + 4)};
}

MessageHeader message_header(uint16_t type, uint32_t data_len) {
    return MessageHeader{type, static_cast<uint16_t>(kMessageHeaderSize), data_len};
}

void encode_command_block(const CommandBlock &block, uint8_t *out) {
    std::memcpy(out, kCommandTag, sizeof kCommandTag);
    put_u32(out + 4, block.command);
    put_u32(out + 8, block.data_len);
}

bool decode_command_block(const uint8_t *in, CommandBlock *block) {
    if (std::memcmp(in, kCommandTag, sizeof kCommandTag) != 0) {
        return false;
    }
    block->command = get_u32(in + 4);
    block->data_len = get_u32(in + 8);
    return true;
}

}  // namespace qlhid

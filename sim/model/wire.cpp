// SPDX-License-Identifier: MIT
// Fields are read and written in order through a cursor, so each layout below
// is its list of fields.
#include "model/wire.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace qlhid::sim {

namespace {

const uint8_t kCommandTag[4] = {'c', 'o', 'n', 'f'};

struct Writer {
    uint8_t *at;
    Writer &field(uint64_t value, int bytes) {
        for (int shift = 0; shift < 8 * bytes; shift += 8) {
            *at++ = static_cast<uint8_t>(value >> shift);
        }
        return *this;
    }
    Writer &raw(const uint8_t *bytes, size_t length) {
        at = std::copy(bytes, bytes + length, at);
        return *this;
    }
};

struct Reader {
    const uint8_t *at;
    uint32_t field(int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = (value << 8) | at[i];
        }
        at += bytes;
        return value;
    }
    Reader &skip(size_t length) {
        at += length;
        return *this;
    }
};

}  // namespace

const uint8_t kFrameMagic[8] = {0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F};

void put_u16(uint8_t *out, uint16_t value) {
    Writer{out}.field(value, 2);
}

void put_u32(uint8_t *out, uint32_t value) {
    Writer{out}.field(value, 4);
}

uint16_t get_u16(const uint8_t *in) {
    return static_cast<uint16_t>(Reader{in}.field(2));
}

uint32_t get_u32(const uint8_t *in) {
    return Reader{in}.field(4);
}

bool frame_magic_matches(const uint8_t *frame) {
    return std::equal(std::begin(kFrameMagic), std::end(kFrameMagic), frame);
}

void encode_frame_header(const FrameHeader &h, uint8_t *out) {
    Writer{out}
        .raw(kFrameMagic, sizeof kFrameMagic)
        .field(h.header_len, 4)
        .field(h.total_len, 4)
        .field(h.payload_len, 4)
        .field(h.frame_count, 4)
        .field(h.frame_index, 4)
        .field(h.sub_protocol, 1)
        .field(0, 3)
        .field(h.checksum, 4);
}

FrameHeader decode_frame_header(const uint8_t *in) {
    Reader r{in + sizeof kFrameMagic};
    FrameHeader h{};
    h.header_len = r.field(4);
    h.total_len = r.field(4);
    h.payload_len = r.field(4);
    h.frame_count = r.field(4);
    h.frame_index = r.field(4);
    h.sub_protocol = static_cast<uint8_t>(r.field(1));
    h.checksum = r.skip(3).field(4);
    return h;
}

void encode_message_header(const MessageHeader &h, uint8_t *out) {
    Writer{out}.field(h.type, 2).field(h.header_len, 2).field(h.data_len, 4).field(0, 4);
}

MessageHeader decode_message_header(const uint8_t *in) {
    Reader r{in};
    MessageHeader h{};
    h.type = static_cast<uint16_t>(r.field(2));
    h.header_len = static_cast<uint16_t>(r.field(2));
    h.data_len = r.field(4);
    return h;
}

MessageHeader message_header(uint16_t type, uint32_t data_len) {
    return MessageHeader{type, static_cast<uint16_t>(kMessageHeaderSize), data_len};
}

void encode_command_block(const CommandBlock &block, uint8_t *out) {
    Writer{out}
        .raw(kCommandTag, sizeof kCommandTag)
        .field(block.command, 4)
        .field(block.data_len, 4);
}

bool decode_command_block(const uint8_t *in, CommandBlock *block) {
    if (!std::equal(std::begin(kCommandTag), std::end(kCommandTag), in)) {
        return false;
    }
    Reader r{in + sizeof kCommandTag};
    block->command = r.field(4);
    block->data_len = r.field(4);
    return true;
}

uint32_t payload_checksum(const uint8_t *payload, size_t length) {
    return std::accumulate(payload, payload + length, uint32_t{0});
}

uint32_t frames_for(uint32_t total_len, uint32_t capacity) {
    return total_len / capacity + (total_len % capacity != 0 ? 1 : 0);
}

}  // namespace qlhid::sim

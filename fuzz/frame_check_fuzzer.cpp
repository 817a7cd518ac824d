// SPDX-License-Identifier: MIT
// The frame check alone: any packet, at any payload capacity, against any state
// of the message being put together. The check must read nothing outside the
// packet and the message's record of placed frames, and every frame it accepts
// must hold what receiving relies on; that is judged with the module model's
// own reading of the wire, not the library's.
//
// Input layout: bytes 0-1 the payload capacity (1 to 2012), byte 2 whether a
// message has begun, bytes 3-4 its total_len less 12 (in 8-byte steps), then
// one byte a frame of it (bit 0: placed); the rest is the packet read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "protocol/frame_check.h"
#include "qlhid.h"
#include "sim/model/wire.h"

namespace {

constexpr uint32_t kMostFrames = 64;

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// What an accepted frame must be, judged independently of the check.
void require_sound(const qlhid::FrameCheck &check, const uint8_t *packet, int bytes_read,
                   uint32_t capacity, const qlhid::MessageSoFar &so_far) {
    namespace wire = qlhid::sim;
    require(check.status == QLHID_SUCCESS && check.reason == nullptr);
    require(bytes_read >= static_cast<int>(wire::kFrameHeaderSize));
    require(wire::frame_magic_matches(packet));
    const wire::FrameHeader h = wire::decode_frame_header(packet);
    require(h.sub_protocol == wire::kSubProtocol);
    require(check.header.total_len == h.total_len && check.header.payload_len == h.payload_len &&
            check.header.frame_count == h.frame_count &&
            check.header.frame_index == h.frame_index && check.header.checksum == h.checksum);
    require(h.payload_len > 0 && h.payload_len <= capacity &&
            wire::kFrameHeaderSize + h.payload_len <= static_cast<uint32_t>(bytes_read));
    require(wire::payload_checksum(packet + wire::kFrameHeaderSize, h.payload_len) == h.checksum);
    require(check.sum == h.checksum);
    require(h.total_len >= wire::kMessageHeaderSize && h.total_len <= QLHID_MAX_ANSWER_SIZE);
    require(h.frame_index < h.frame_count &&
            h.frame_count == wire::frames_for(h.total_len, capacity));
    const uint64_t end = static_cast<uint64_t>(h.frame_index) * capacity + h.payload_len;
    require(h.frame_index + 1 == h.frame_count ? end == h.total_len
                                               : end < h.total_len && h.payload_len == capacity);
    if (so_far.begun && h.frame_index != 0) {
        require(h.total_len == so_far.total_len && h.frame_count == so_far.frame_count);
        require(so_far.placed[h.frame_index] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qlhid::fuzz::Input in(data, size);
    const uint32_t capacity = 1 + in.u16() % 2012u;
    qlhid::MessageSoFar so_far;
    so_far.begun = (in.byte() & 1) != 0;
    so_far.total_len = qlhid::kMessageHeaderSize + 8u * in.u16();
    so_far.frame_count = qlhid::frames_for(so_far.total_len, capacity);
    // The record of placed frames is exactly frame_count long (so a read past it
    // is caught); messages of more frames than kMostFrames are not begun here.
    std::vector<uint8_t> placed;
    if (so_far.frame_count > kMostFrames) {
        so_far.begun = false;
    } else {
        for (uint32_t i = 0; i < so_far.frame_count; ++i) {
            placed.push_back(in.byte() & 1);
        }
    }
    so_far.placed = so_far.begun ? placed.data() : nullptr;
    // The packet in a buffer of exactly its size (at least the header's, the
    // rest zero), as the receive path hands it over.
    const std::vector<uint8_t> read = in.bytes(size);
    std::vector<uint8_t> packet(read);
    packet.resize(std::max<size_t>(packet.size(), qlhid::kFrameHeaderSize), 0);
    packet.shrink_to_fit();
    const int bytes_read = static_cast<int>(read.size());

    const qlhid::FrameCheck check = qlhid::check_frame(packet.data(), bytes_read, capacity, so_far);
    if (check.fault == qlhid::FrameCheck::kNone) {
        require_sound(check, packet.data(), bytes_read, capacity, so_far);
    } else {
        require(check.status == QLHID_ERROR_INVALID_HEADER || check.status == QLHID_ERROR_CHECKSUM);
        require((check.fault == qlhid::FrameCheck::kBadShape) == (check.reason != nullptr));
    }
    return 0;
}

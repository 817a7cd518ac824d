// SPDX-License-Identifier: MIT
#include "model/frames.h"

#include <algorithm>
#include <cstring>

#include "qlhid.h"

namespace qlhid::sim {

namespace {

constexpr uint32_t kLargestHostFrame = 1024;
constexpr uint32_t kWideHostFrame = 2048;
constexpr uint32_t kShortTotal = 11;
constexpr uint32_t kHugeTotal = 0xFFFFFFF0u;

uint32_t capacity_of(uint16_t max_packet_size) {
    const uint32_t size = host_frame_size(max_packet_size);
    return size > kFrameHeaderSize ? size - kFrameHeaderSize : 0;
}

void set_true_checksum(Frame &frame) {
    frame.header.checksum = payload_checksum(frame.payload.data(), frame.payload.size());
}

bool spoil_one_frame(FrameFault fault, std::vector<Frame> &frames, uint32_t capacity,
                     const FaultOptions &options) {
    if (options.frame >= frames.size()) {
        return false;
    }
    Frame &frame = frames[options.frame];
    FrameHeader &header = frame.header;
    switch (fault) {
        case FrameFault::kBadMagic:
            frame.magic[7] = 'X';
            return true;
        case FrameFault::kBadSubProtocol:
            header.sub_protocol = options.sub_protocol;
            return options.sub_protocol != kSubProtocol;
        case FrameFault::kBadChecksum:
            header.checksum += 1;
            return true;
        case FrameFault::kPayloadBeyondCapacity:
            header.payload_len = capacity + 1;
            return true;
        case FrameFault::kPayloadBeyondSent:
            // The packet loses its last byte; the checksum still matches what it carries.
            frame.payload.pop_back();
            set_true_checksum(frame);
            return true;
        case FrameFault::kIndexBeyondCount:
            header.frame_index = header.frame_count;
            return true;
        case FrameFault::kShortTotal:
            header.total_len = kShortTotal;
            return true;
        case FrameFault::kHugeTotal:
            header.total_len = kHugeTotal;
            return true;
        default:
            return false;
    }
}

}  // namespace

uint32_t host_frame_size(uint16_t max_packet_size) {
    return max_packet_size <= kLargestHostFrame ? max_packet_size : kWideHostFrame;
}

uint32_t read_capacity(const ModuleDescription &description) {
    return capacity_of(description.in_max_packet_size);
}

uint32_t write_capacity(const ModuleDescription &description) {
    return capacity_of(description.out_max_packet_size);
}

OutMessage text_message(uint16_t type, const std::string &text, uint32_t delay_ms) {
    return OutMessage{type, std::vector<uint8_t>(text.begin(), text.end()), delay_ms};
}

std::vector<uint8_t> encode_frame(const Frame &frame) {
    std::vector<uint8_t> bytes(kFrameHeaderSize + frame.payload.size());
    encode_frame_header(frame.header, bytes.data());
    std::memcpy(bytes.data(), frame.magic.data(), frame.magic.size());
    std::copy(frame.payload.begin(), frame.payload.end(), bytes.begin() + kFrameHeaderSize);
    return bytes;
}

std::vector<Frame> cut_message(uint16_t type, const std::vector<uint8_t> &data, uint32_t capacity) {
    std::vector<uint8_t> message(kMessageHeaderSize + data.size());
    encode_message_header(message_header(type, static_cast<uint32_t>(data.size())), message.data());
    std::copy(data.begin(), data.end(), message.begin() + kMessageHeaderSize);

    const uint32_t total = static_cast<uint32_t>(message.size());
    const uint32_t count = frames_for(total, capacity);
    std::vector<Frame> frames(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t start = static_cast<size_t>(i) * capacity;
        const size_t length = std::min<size_t>(capacity, message.size() - start);
        Frame &frame = frames[i];
        frame.payload.assign(message.begin() + static_cast<ptrdiff_t>(start),
                             message.begin() + static_cast<ptrdiff_t>(start + length));
        frame.header.header_len = kFrameHeaderSize;
        frame.header.total_len = total;
        frame.header.payload_len = static_cast<uint32_t>(length);
        frame.header.frame_count = count;
        frame.header.frame_index = i;
        frame.header.sub_protocol = kSubProtocol;
        set_true_checksum(frame);
    }
    return frames;
}

std::vector<InPacket> to_packets(const std::vector<Frame> &frames, uint32_t delay_ms) {
    std::vector<InPacket> packets;
    packets.reserve(frames.size());
    for (const Frame &frame : frames) {
        packets.push_back(InPacket{encode_frame(frame), packets.empty() ? delay_ms : 0});
    }
    return packets;
}

std::vector<InPacket> message_packets(const std::vector<OutMessage> &messages, uint32_t capacity) {
    std::vector<InPacket> packets;
    for (const OutMessage &message : messages) {
        std::vector<InPacket> more =
            to_packets(cut_message(message.type, message.data, capacity), message.delay_ms);
        packets.insert(packets.end(), more.begin(), more.end());
    }
    return packets;
}

std::vector<Frame> faulty_message(FrameFault fault, uint16_t type, const std::vector<uint8_t> &data,
                                  uint32_t capacity, const FaultOptions &options) {
    std::vector<Frame> frames = cut_message(type, data, capacity);
    switch (fault) {
        case FrameFault::kContinuationFirst:
            if (frames.size() < 2) {
                return {};
            }
            frames.erase(frames.begin());
            return frames;
        case FrameFault::kFirstFrameTwice: {
            if (frames.size() < 2) {
                return {};
            }
            std::vector<uint8_t> decoy_data(data);
            for (uint8_t &byte : decoy_data) {
                byte = static_cast<uint8_t>(~byte);
            }
            frames.insert(frames.begin(), cut_message(type, decoy_data, capacity).front());
            return frames;
        }
        case FrameFault::kMismatchedContinuation: {
            const uint32_t index = options.frame == 0 ? 1 : options.frame;
            if (index >= frames.size()) {
                return {};
            }
            frames[index].header.total_len += 1;
            return frames;
        }
        case FrameFault::kZeroPayload: {
            if (options.frame >= frames.size()) {
                return {};
            }
            Frame &spoilt = frames[options.frame];
            spoilt.payload.clear();
            spoilt.header.payload_len = 0;
            set_true_checksum(spoilt);
            return frames;
        }
        case FrameFault::kClaimsLargest: {
            Frame first = frames.front();
            first.header.total_len = QLHID_MAX_ANSWER_SIZE;
            first.header.frame_count = 1;
            return {first};
        }
        case FrameFault::kShortFrame: {
            if (options.frame + 1 >= frames.size()) {
                return {};
            }
            Frame &spoilt = frames[options.frame];
            spoilt.payload.pop_back();
            spoilt.header.payload_len -= 1;
            set_true_checksum(spoilt);
            return frames;
        }
        case FrameFault::kFrameTwice: {
            const uint32_t index = options.frame == 0 ? 1 : options.frame;
            if (index >= frames.size()) {
                return {};
            }
            const Frame again = frames[index];
            frames.insert(frames.begin() + index + 1, again);
            return frames;
        }
        case FrameFault::kMissingFrames: {
            const uint32_t index = options.frame == 0 ? 1 : options.frame;
            if (index + 2 >= frames.size()) {
                return {};
            }
            frames.erase(frames.begin() + index, frames.begin() + index + 2);
            return frames;
        }
        case FrameFault::kDataBeyondTotal: {
            Frame &first = frames.front();
            put_u32(first.payload.data() + 4, static_cast<uint32_t>(data.size()) + 1);
            set_true_checksum(first);
            return frames;
        }
        default:
            if (!spoil_one_frame(fault, frames, capacity, options)) {
                return {};
            }
            return frames;
    }
}

namespace {

constexpr const char *kFaultNames[] = {
#define QLHID_SIM_FAULT_NAME(fault, name) name,
    QLHID_SIM_FRAME_FAULTS(QLHID_SIM_FAULT_NAME)
#undef QLHID_SIM_FAULT_NAME
};
static_assert(sizeof kFaultNames / sizeof kFaultNames[0] == kFrameFaultCount,
              "one name for each frame fault");

}  // namespace

const char *fault_name(FrameFault fault) {
    const auto index = static_cast<size_t>(fault);
    return index < kFrameFaultCount ? kFaultNames[index] : "";
}

bool fault_by_name(const std::string &name, FrameFault *fault) {
    for (size_t i = 0; i < kFrameFaultCount; ++i) {
        if (name == kFaultNames[i]) {
            *fault = kAllFrameFaults[i];
            return true;
        }
    }
    return false;
}

SplitMessage split_message(uint16_t type, const std::vector<uint8_t> &data, uint32_t capacity,
                           uint32_t frames_now) {
    std::vector<Frame> frames = cut_message(type, data, capacity);
    const size_t cut = std::min<size_t>(frames_now, frames.size());
    SplitMessage split;
    split.now = to_packets(std::vector<Frame>(frames.begin(), frames.begin() + cut));
    split.later = to_packets(std::vector<Frame>(frames.begin() + cut, frames.end()));
    return split;
}

}  // namespace qlhid::sim

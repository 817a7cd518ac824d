// SPDX-License-Identifier: MIT
#include "model/reassembly.h"

#include <algorithm>

namespace qlhid::sim {

namespace {

std::string describe(const char *what, uint64_t a, uint64_t b) {
    return std::string(what) + " " + std::to_string(a) + " / " + std::to_string(b);
}

// Why the frame cannot be taken, judged on itself alone; empty when it can.
std::string frame_fault(const uint8_t *bytes, size_t length, uint32_t capacity,
                        const FrameHeader &header) {
    if (length < kFrameHeaderSize) {
        return "short frame: " + std::to_string(length) + " bytes";
    }
    if (!frame_magic_matches(bytes)) {
        return "bad magic";
    }
    if (header.sub_protocol != kSubProtocol) {
        return "bad sub_protocol " + std::to_string(header.sub_protocol);
    }
    const size_t carried = length - kFrameHeaderSize;
    if (header.payload_len == 0 || header.payload_len != carried) {
        return describe("payload_len / bytes after the header:", header.payload_len, carried);
    }
    // The host sends a transfer's announcement as one frame whatever its write
    // size: a transfer longer than a packet, which the bus splits into packets.
    const bool whole_message = header.frame_count == 1 && header.frame_index == 0 &&
                               header.payload_len == header.total_len;
    if (header.payload_len > capacity && !whole_message) {
        return describe("payload_len / capacity:", header.payload_len, capacity);
    }
    const uint32_t sum = payload_checksum(bytes + kFrameHeaderSize, carried);
    if (sum != header.checksum) {
        return describe("checksum / payload sum:", header.checksum, sum);
    }
    if (header.frame_count == 0 || header.frame_index >= header.frame_count) {
        return describe("frame_index / frame_count:", header.frame_index, header.frame_count);
    }
    if (header.total_len < kMessageHeaderSize) {
        return "total_len " + std::to_string(header.total_len) + " below a message header";
    }
    if (!whole_message && header.frame_count != frames_for(header.total_len, capacity)) {
        return describe("frame_count / total_len:", header.frame_count, header.total_len);
    }
    const bool last = header.frame_index + 1 == header.frame_count;
    const uint64_t due =
        last ? header.total_len - static_cast<uint64_t>(header.frame_index) * capacity : capacity;
    if (header.payload_len != due) {
        return describe("payload_len / length the cutting gives:", header.payload_len, due);
    }
    return {};
}

void abandon(Reassembly &reassembly, MessageSink &sink) {
    if (reassembly.begun) {
        sink.message_abandoned();
    }
    reassembly.assembling = false;
    reassembly.begun = false;
}

// Puts the payload in; false when the message header contradicts the frames.
bool place(Reassembly &reassembly, const uint8_t *payload, uint32_t length, MessageSink &sink,
           std::vector<std::string> &faults) {
    uint32_t used = 0;
    if (reassembly.received < kMessageHeaderSize) {
        used = std::min(length, kMessageHeaderSize - reassembly.received);
        std::copy(payload, payload + used, reassembly.header + reassembly.received);
        reassembly.received += used;
        if (reassembly.received == kMessageHeaderSize) {
            const MessageHeader header = decode_message_header(reassembly.header);
            if (static_cast<uint64_t>(header.data_len) + kMessageHeaderSize !=
                reassembly.total_len) {
                faults.push_back(describe("message data_len / frame total_len:", header.data_len,
                                          reassembly.total_len));
                return false;
            }
            sink.message_begins(header.type, header.data_len);
            reassembly.begun = true;
        }
    }
    if (used < length) {
        sink.message_data(payload + used, length - used);
        reassembly.received += length - used;
    }
    return true;
}

}  // namespace

void accept_host_frame(Reassembly &reassembly, const uint8_t *bytes, size_t length,
                       MessageSink &sink, std::vector<std::string> &faults) {
    const FrameHeader header =
        length >= kFrameHeaderSize ? decode_frame_header(bytes) : FrameHeader{};
    const std::string fault = frame_fault(bytes, length, reassembly.capacity, header);
    if (!fault.empty()) {
        faults.push_back(fault);
        return;
    }

    if (header.frame_index == 0) {
        if (reassembly.assembling) {
            faults.push_back("message left incomplete after frame " +
                             std::to_string(reassembly.next_index - 1) + " of " +
                             std::to_string(reassembly.frame_count));
            abandon(reassembly, sink);
        }
        reassembly.assembling = true;
        reassembly.begun = false;
        reassembly.total_len = header.total_len;
        reassembly.frame_count = header.frame_count;
        reassembly.next_index = 0;
        reassembly.received = 0;
    } else if (!reassembly.assembling) {
        faults.push_back("continuation frame " + std::to_string(header.frame_index) +
                         " without a first frame");
        return;
    } else if (header.total_len != reassembly.total_len ||
               header.frame_count != reassembly.frame_count) {
        faults.push_back("frame " + std::to_string(header.frame_index) +
                         " belongs to another message: " +
                         describe("total_len / frame_count", header.total_len, header.frame_count));
        return;
    } else if (header.frame_index != reassembly.next_index) {
        faults.push_back(
            describe("frame_index / index expected:", header.frame_index, reassembly.next_index));
        return;
    }

    if (!place(reassembly, bytes + kFrameHeaderSize, header.payload_len, sink, faults)) {
        abandon(reassembly, sink);
        return;
    }
    reassembly.next_index = header.frame_index + 1;
    if (reassembly.next_index == reassembly.frame_count) {
        sink.message_ends();
        reassembly.assembling = false;
        reassembly.begun = false;
    }
}

}  // namespace qlhid::sim

// SPDX-License-Identifier: MIT
#include "capture/exchange_script.h"

#include <cstdio>
#include <optional>

#include "model/frames.h"
#include "model/wire.h"

namespace qlhid::sim {
namespace {

std::string data_text(const std::vector<uint8_t> &data) {
    bool printable = true;
    for (uint8_t byte : data) {
        printable = printable && ((byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\t');
    }
    if (!printable) {
        return "hex:" + hex_bytes(data.data(), data.size());
    }
    std::string text = "\"";
    for (uint8_t byte : data) {
        if (byte == '"' || byte == '\\') {
            text.push_back('\\');
            text.push_back(static_cast<char>(byte));
        } else if (byte == '\n') {
            text += "\\n";
        } else if (byte == '\t') {
            text += "\\t";
        } else {
            text.push_back(static_cast<char>(byte));
        }
    }
    return text + "\"";
}

std::string delay_text(uint32_t delay_ms) {
    return delay_ms == 0 ? std::string() : " delay=" + std::to_string(delay_ms);
}

struct Message {
    uint16_t type = 0;
    std::vector<uint8_t> data;
    uint32_t delay_ms = 0;
};

// The packets as whole, well-formed messages cut at `capacity`, the frames of
// each following at once; nothing when they are anything else.
std::optional<std::vector<Message>> as_messages(const std::vector<InPacket> &packets,
                                                uint32_t capacity) {
    std::vector<Message> messages;
    std::vector<uint8_t> body;
    uint32_t expected_index = 0;
    FrameHeader first{};
    for (const InPacket &packet : packets) {
        const std::vector<uint8_t> &bytes = packet.bytes;
        if (bytes.size() < kFrameHeaderSize || !frame_magic_matches(bytes.data())) {
            return std::nullopt;
        }
        const FrameHeader header = decode_frame_header(bytes.data());
        if (header.sub_protocol != kSubProtocol ||
            bytes.size() != kFrameHeaderSize + header.payload_len ||
            payload_checksum(bytes.data() + kFrameHeaderSize, header.payload_len) !=
                header.checksum ||
            header.frame_index != expected_index || header.frame_count == 0 ||
            header.payload_len == 0 || header.payload_len > capacity) {
            return std::nullopt;
        }
        if (expected_index == 0) {
            first = header;
            if (header.total_len < kMessageHeaderSize ||
                frames_for(header.total_len, capacity) != header.frame_count) {
                return std::nullopt;
            }
            messages.push_back(Message{0, {}, packet.delay_ms});
            body.clear();
        } else if (packet.delay_ms != 0 || header.total_len != first.total_len ||
                   header.frame_count != first.frame_count) {
            return std::nullopt;
        }
        const bool last = header.frame_index + 1 == header.frame_count;
        const uint32_t expected_len =
            last ? first.total_len - (first.frame_count - 1) * capacity : capacity;
        if (header.payload_len != expected_len) {
            return std::nullopt;
        }
        body.insert(body.end(), bytes.begin() + kFrameHeaderSize, bytes.end());
        if (!last) {
            ++expected_index;
            continue;
        }
        const MessageHeader message = decode_message_header(body.data());
        if (message.data_len + kMessageHeaderSize != first.total_len) {
            return std::nullopt;
        }
        messages.back().type = message.type;
        messages.back().data.assign(body.begin() + kMessageHeaderSize, body.end());
        expected_index = 0;
    }
    if (expected_index != 0) {
        return std::nullopt;
    }
    return messages;
}

// The reaction lines for what the module sent for one request.
std::vector<std::string> reaction_lines(const std::vector<InPacket> &packets, uint32_t capacity) {
    std::vector<std::string> lines;
    if (const auto messages = as_messages(packets, capacity)) {
        for (const Message &message : *messages) {
            if (message.type == kTypeStatus && message.data.size() == 1) {
                lines.push_back("status " + std::to_string(message.data[0]) +
                                delay_text(message.delay_ms));
            } else {
                lines.push_back("answer " + std::to_string(message.type) + " " +
                                data_text(message.data) + delay_text(message.delay_ms));
            }
        }
        return lines;
    }
    for (const InPacket &packet : packets) {
        lines.push_back("packet hex:" + hex_bytes(packet.bytes.data(), packet.bytes.size()) +
                        delay_text(packet.delay_ms));
    }
    return lines;
}

// What the host asked for, from the last message the module took.
std::string request_name(const ReceivedMessage &message) {
    switch (message.type) {
        case kTypeInfo:
            return "information query";
        case kTypeReboot:
            return "reboot request";
        case kTypeUpgrade:
            return "upgrade image of " + std::to_string(message.data_len) + " bytes";
        case kTypeCommand: {
            CommandBlock block{};
            if (message.data.size() == kCommandBlockSize &&
                decode_command_block(message.data.data(), &block)) {
                return "command " + std::to_string(block.command);
            }
            return "command text " + data_text(message.data);
        }
        default:
            return "message of type " + std::to_string(message.type);
    }
}

}  // namespace

bool exchange_script(const CapturedExchange &exchange, const std::string &source,
                     std::string *script, std::string *error) {
    const ModuleDescription &d = exchange.description;
    const uint32_t capacity = read_capacity(d);
    if (capacity == 0) {
        *error = "the module's IN packet size of " + std::to_string(d.in_max_packet_size) +
                 " bytes cannot carry a frame (a frame needs " +
                 std::to_string(kFrameHeaderSize + 1) +
                 "), so no script can serve it; --replay still serves the capture";
        return false;
    }
    char module_line[200];
    std::snprintf(module_line, sizeof module_line,
                  "module vendor=0x%04x product=0x%04x in-endpoint=0x%02x out-endpoint=0x%02x "
                  "in=%u out=%u\n",
                  d.vendor_id, d.product_id, d.in_endpoint, d.out_endpoint, d.in_max_packet_size,
                  d.out_max_packet_size);
    std::string text = "# The module's side of " + source + " (device " +
                       std::to_string(exchange.bus) + "/" + std::to_string(exchange.device) +
                       "): one reaction a request, as captured.\n";
    for (const std::string &note : exchange.notes) {
        text += "# " + note + "\n";
    }
    text += module_line;
    for (const InPacket &packet : exchange.unasked) {
        text += "unasked packet hex:" + hex_bytes(packet.bytes.data(), packet.bytes.size()) +
                delay_text(packet.delay_ms) + "\n";
    }
    if (exchange.vanish_at_start) {
        text += "disappear\n";
    }

    // A standard module takes the writes too: where it would answer, a
    // request ends.
    Module probe(d);
    probe.keep_bytes(0);
    std::vector<InPacket> pending;
    bool vanish = false;
    bool failing_noted = false;
    uint32_t frames = 0;
    size_t requests = 0;
    for (size_t i = 0; i < exchange.steps.size(); ++i) {
        const ReplayStep &step = exchange.steps[i];
        if (!failing_noted && step.result != static_cast<int>(step.write_length)) {
            text += "# write " + std::to_string(i) + " reported " + std::to_string(step.result) +
                    " (this line makes every frame from it on do so)\n";
            text +=
                "fail-writes " + std::to_string(frames) + " " + std::to_string(step.result) + "\n";
            failing_noted = true;
        }
        frames += step.write_length > 0 ? 1 : 0;
        pending.insert(pending.end(), step.answer.begin(), step.answer.end());
        vanish = vanish || step.vanish;
        if (step.result < 0) {
            continue;
        }
        probe.host_write(step.write.data(), step.write.size());
        InPacket ignored;
        bool answered = false;
        while (probe.take_packet(&ignored, nullptr)) {
            answered = true;
        }
        if (!answered && !vanish) {
            continue;
        }
        const std::vector<ReceivedMessage> messages = probe.messages();
        text += "\n# request " + std::to_string(++requests) + " (write " + std::to_string(i) +
                "): " + (messages.empty() ? std::string("?") : request_name(messages.back())) +
                "\n";
        const std::vector<std::string> lines = reaction_lines(pending, capacity);
        if (lines.empty()) {
            text += vanish ? "vanish\n" : "silence\n";
        } else if (lines.size() == 1 && !vanish) {
            text += lines[0] + "\n";
        } else {
            text += "begin\n";
            for (const std::string &line : lines) {
                text += "  " + line + "\n";
            }
            text += vanish ? "  vanish\nend\n" : "end\n";
        }
        pending.clear();
        if (vanish) {
            break;
        }
    }
    if (!pending.empty()) {
        text += "\n# " + std::to_string(pending.size()) +
                " packets after the last request are left out\n";
    }
    *script = std::move(text);
    return true;
}

}  // namespace qlhid::sim

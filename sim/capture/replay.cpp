// SPDX-License-Identifier: MIT
#include "capture/replay.h"

#include <algorithm>
#include <map>
#include <set>

#include "model/frames.h"
#include "model/wire.h"

namespace qlhid::sim {
namespace {

bool carries_frame(const std::vector<uint8_t> &data) {
    return data.size() >= kFrameHeaderSize && frame_magic_matches(data.data());
}

bool is_transfer(const UrbEvent &event) {
    return event.transfer == TransferType::kInterrupt || event.transfer == TransferType::kBulk;
}

// Rounded to the nearest millisecond, at most UINT32_MAX; any two stamps.
uint32_t milliseconds_between(int64_t from_us, int64_t to_us) {
    if (to_us <= from_us) {
        return 0;
    }
    // The difference of two int64_t fits in a uint64_t.
    const uint64_t us = static_cast<uint64_t>(to_us) - static_cast<uint64_t>(from_us);
    const uint64_t ms = us / 1000 + (us % 1000 >= 500 ? 1 : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
}

// The OUT wMaxPacketSize that makes the host cut frames as the capture shows:
// a frame that is not its message's last is exactly one frame size long.
void infer_out_size(const std::vector<ReplayStep> &steps, CapturedExchange *exchange) {
    size_t largest = 0;
    for (const ReplayStep &step : steps) {
        largest = std::max(largest, step.write.size());
        if (!carries_frame(step.write)) {
            continue;
        }
        const FrameHeader header = decode_frame_header(step.write.data());
        if (header.frame_count > 1 && header.frame_index + 1 < header.frame_count &&
            step.write.size() == kFrameHeaderSize + header.payload_len) {
            exchange->description.out_max_packet_size = static_cast<uint16_t>(step.write.size());
            return;
        }
    }
    exchange->description.out_max_packet_size = largest > 1024 ? 2048 : 1024;
    exchange->notes.push_back("no message of the host spans frames: OUT packet size taken as " +
                              std::to_string(exchange->description.out_max_packet_size));
}

}  // namespace

std::string hex_bytes(const uint8_t *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

bool exchange_from_events(const std::vector<UrbEvent> &events, CapturedExchange *exchange,
                          std::string *error) {
    CapturedExchange out;
    // The module: the first device whose OUT transfers carry frames.
    const UrbEvent *first = nullptr;
    std::set<std::pair<uint16_t, uint8_t>> framed_devices;
    for (const UrbEvent &event : events) {
        if (is_transfer(event) && !event.is_in() && event.kind == UrbEventKind::kSubmit &&
            carries_frame(event.data)) {
            framed_devices.insert({event.bus, event.device});
            if (first == nullptr) {
                first = &event;
            }
        }
    }
    if (first == nullptr) {
        *error = "the capture holds no frame written to a module";
        return false;
    }
    out.bus = first->bus;
    out.device = first->device;
    out.description.out_endpoint = first->endpoint;
    if (framed_devices.size() > 1) {
        out.notes.push_back("frames go to " + std::to_string(framed_devices.size()) +
                            " devices; replaying the first");
    }
    const auto mine = [&out](const UrbEvent &event) {
        return is_transfer(event) && event.bus == out.bus && event.device == out.device;
    };
    // Its IN endpoint: the one whose completions carry frames.
    bool in_found = false;
    uint32_t largest_read = 0;
    for (const UrbEvent &event : events) {
        if (mine(event) && event.is_in() && event.kind == UrbEventKind::kComplete &&
            carries_frame(event.data)) {
            out.description.in_endpoint = event.endpoint;
            in_found = true;
            break;
        }
    }
    for (const UrbEvent &event : events) {
        if (mine(event) && event.endpoint == out.description.in_endpoint &&
            event.kind == UrbEventKind::kSubmit) {
            largest_read = std::max(largest_read, event.length);
        }
    }
    if (!in_found) {
        out.notes.push_back("the module sent no frame");
    }
    // The host reads whole frames: its read size is the IN packet size, and a
    // frame of the module that is not its message's last is exactly that long
    // (a capture that does not show the reads, as USBPcap's, still shows those).
    uint32_t full_frame = 0;
    for (const UrbEvent &event : events) {
        if (mine(event) && event.endpoint == out.description.in_endpoint &&
            event.kind == UrbEventKind::kComplete && carries_frame(event.data)) {
            const FrameHeader header = decode_frame_header(event.data.data());
            if (header.frame_count > 1 && header.frame_index + 1 < header.frame_count &&
                event.data.size() == kFrameHeaderSize + header.payload_len) {
                full_frame = static_cast<uint32_t>(event.data.size());
                break;
            }
        }
    }
    const uint32_t read_size = largest_read > 0 ? largest_read : full_frame;
    if (read_size > 0) {
        out.description.in_max_packet_size =
            static_cast<uint16_t>(std::min<uint32_t>(read_size, 0xFFFF));
    } else {
        out.notes.push_back(
            "neither the host's reads nor a full frame of the module are in the capture: IN "
            "packet size taken as 1024");
    }

    std::map<uint64_t, size_t> pending_writes;  // URB id -> step
    int64_t anchor_us = 0;
    bool anchored = false;  // packets before the first write count from the device's first event
    bool vanished = false;
    for (const UrbEvent &event : events) {
        if (!mine(event)) {
            continue;
        }
        if (!anchored) {
            anchor_us = event.time_us;
            anchored = true;
        }
        if (event.endpoint == out.description.out_endpoint) {
            if (event.kind == UrbEventKind::kSubmit) {
                ReplayStep step;
                step.write = event.data;
                step.write_length = event.length;
                step.result = static_cast<int>(event.length);
                if (event.data.size() < event.length) {
                    out.notes.push_back("write " + std::to_string(out.steps.size()) +
                                        " was cut in the capture to " +
                                        std::to_string(event.data.size()) + " of " +
                                        std::to_string(event.length) + " bytes");
                }
                pending_writes[event.urb_id] = out.steps.size();
                out.steps.push_back(std::move(step));
                anchor_us = event.time_us;
            } else {
                auto found = pending_writes.find(event.urb_id);
                if (found == pending_writes.end()) {
                    continue;
                }
                ReplayStep &step = out.steps[found->second];
                step.result = event.kind == UrbEventKind::kSubmitError || event.status != 0
                                  ? event.status
                              : event.length_is_actual ? static_cast<int>(event.length)
                                                       : static_cast<int>(step.write_length);
                if (event.kind == UrbEventKind::kSubmitError && event.length == 0) {
                    step.result = event.status;
                }
                pending_writes.erase(found);
            }
            continue;
        }
        if (event.endpoint != out.description.in_endpoint ||
            event.kind != UrbEventKind::kComplete) {
            continue;
        }
        if (event.status == kUrbCancelled || event.status == kUrbReset) {
            continue;  // a read the host gave up on
        }
        if (event.status == kUrbNoDevice || event.status == kUrbShutdown) {
            if (out.steps.empty()) {
                out.vanish_at_start = true;
            } else {
                out.steps.back().vanish = true;
            }
            vanished = true;
            break;
        }
        if (event.status != 0) {
            out.notes.push_back("a read failed with status " + std::to_string(event.status) +
                                " after write " + std::to_string(out.steps.size()) + "; left out");
            continue;
        }
        InPacket packet{event.data, milliseconds_between(anchor_us, event.time_us)};
        anchor_us = std::max(anchor_us, event.time_us);
        if (event.data.size() < event.length) {
            out.notes.push_back("a packet was cut in the capture; replayed as cut");
        }
        (out.steps.empty() ? out.unasked : out.steps.back().answer).push_back(std::move(packet));
    }
    if (vanished) {
        out.notes.push_back("the module vanishes from the capture at its first failed read");
    }
    infer_out_size(out.steps, &out);
    *exchange = std::move(out);
    return true;
}

void drop_timing(CapturedExchange *exchange) {
    for (InPacket &packet : exchange->unasked) {
        packet.delay_ms = 0;
    }
    for (ReplayStep &step : exchange->steps) {
        for (InPacket &packet : step.answer) {
            packet.delay_ms = 0;
        }
    }
}

}  // namespace qlhid::sim

// SPDX-License-Identifier: MIT
#include "capture/replay_source.h"

#include <algorithm>

namespace qlhid::sim {

namespace {

std::vector<InPacket> timed(std::vector<InPacket> packets, bool fast) {
    if (fast) {
        for (InPacket &packet : packets) {
            packet.delay_ms = 0;
        }
    }
    return packets;
}

}  // namespace

Replay::Replay(const CapturedExchange &exchange, const ReplayOptions &options)
    : exchange_(exchange), options_(options) {}

bool Replay::serve(const uint8_t *data, size_t length, Served *served) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::vector<ReplayStep> &steps = exchange_.steps;
    const size_t index = next_;
    if (index < steps.size()) {
        const ReplayStep &step = steps[index];
        if (step.write_length == length && step.write.size() <= length &&
            (step.write.empty() || std::equal(step.write.begin(), step.write.end(), data))) {
            ++next_;
            served->result = step.result;
            if (step.result >= 0) {
                served->answer = timed(step.answer, options_.fast);
                served->vanish = step.vanish;
            }
            return true;
        }
    }
    std::string line = "write " + std::to_string(index);
    line += index < steps.size() ? " differs from the capture" : " goes beyond the capture";
    line += ": sent " + std::to_string(length) + " bytes " + hex_bytes(data, length);
    if (index < steps.size()) {
        const ReplayStep &step = steps[index];
        line += ", captured " + std::to_string(step.write_length) + " bytes " +
                hex_bytes(step.write.data(), step.write.size());
    } else {
        line += ", the capture has " + std::to_string(steps.size()) + " writes";
    }
    line += options_.strict ? "; the module stays silent from here on"
                            : "; the module answers on its own from here on";
    reports_.push_back(line);
    if (options_.report) {
        options_.report(line);
    }
    return false;
}

bool Replay::silent_when_done() const {
    return options_.strict;
}

std::vector<std::string> Replay::reports() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reports_;
}

size_t Replay::matched() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return next_;
}

size_t Replay::captured_writes() const {
    return exchange_.steps.size();
}

std::shared_ptr<Replay> replay(Module &module, const CapturedExchange &exchange,
                               const ReplayOptions &options) {
    auto source = std::make_shared<Replay>(exchange, options);
    module.serve_from(source, timed(exchange.unasked, options.fast), exchange.vanish_at_start);
    return source;
}

}  // namespace qlhid::sim

// SPDX-License-Identifier: MIT
// The capture reader on any bytes, and what qlhid-sim makes of what it reads:
// the input is a pcap or pcapng file (or anything else). Whatever it holds,
// reading it must stay inside its bytes and do no undefined arithmetic (the
// sanitizers judge). When it gives a module's exchange, the round trip must
// hold: the script written from it is one that the script reader takes (or
// the writer says why there can be none), and the exchange replayed against
// its own captured writes matches every one of them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/exchange_script.h"
#include "capture/replay.h"
#include "capture/replay_source.h"
#include "model/module.h"
#include "script/script.h"

namespace {

using namespace qlhid::sim;

// Writes longer than this are not fed back (a capture may claim up to 4 GiB).
constexpr uint32_t kLongestWrite = 1u << 16;

[[noreturn]] void finding(const std::string &what) {
    std::fprintf(stderr, "capture_reader_fuzzer: %s\n", what.c_str());
    std::abort();
}

void script_round_trip(const CapturedExchange &exchange) {
    std::string script;
    std::string error;
    if (!exchange_script(exchange, "fuzz.pcap", &script, &error)) {
        if (error.empty()) {
            finding("no script, and no reason given");
        }
        return;
    }
    std::vector<ModuleScript> modules;
    if (!parse_script(script, &modules, &error)) {
        finding("the written script is refused: " + error + "\n" + script);
    }
    if (modules.size() != 1) {
        finding("the written script describes " + std::to_string(modules.size()) + " modules");
    }
    // The scripted module takes the captured writes as any module would.
    Module scripted(modules[0].description);
    scripted.keep_bytes(0);
    apply_script(modules[0], scripted);
    for (const ReplayStep &step : exchange.steps) {
        if (step.write_length > kLongestWrite) {
            break;
        }
        std::vector<uint8_t> write = step.write;
        write.resize(step.write_length);
        scripted.host_write(write.data(), write.size());
        InPacket packet;
        while (scripted.take_packet(&packet, nullptr)) {
        }
    }
}

void replay_round_trip(const CapturedExchange &exchange) {
    if (exchange.vanish_at_start) {
        return;
    }
    Module module(exchange.description);
    module.keep_bytes(0);
    ReplayOptions options;
    options.fast = true;
    const auto source = replay(module, exchange, options);
    size_t fed = 0;
    for (const ReplayStep &step : exchange.steps) {
        if (step.write_length > kLongestWrite) {
            return;
        }
        // The capture may have cut the write: the rest is any bytes.
        std::vector<uint8_t> write = step.write;
        write.resize(step.write_length);
        module.host_write(write.data(), write.size());
        ++fed;
        InPacket packet;
        while (module.take_packet(&packet, nullptr)) {
        }
        if (step.vanish && step.result >= 0) {
            break;  // the module is gone: nothing more reaches it
        }
    }
    if (source->matched() != fed) {
        std::string steps;
        for (const ReplayStep &step : exchange.steps) {
            steps += "\n  write of " + std::to_string(step.write_length) + " (" +
                     std::to_string(step.write.size()) + " captured), result " +
                     std::to_string(step.result) + ", " + std::to_string(step.answer.size()) +
                     " packets" + (step.vanish ? ", vanish" : "");
        }
        for (const std::string &report : source->reports()) {
            steps += "\n  " + report;
        }
        finding("the replay matched " + std::to_string(source->matched()) + " of its own " +
                std::to_string(fed) + " captured writes:" + steps);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<UrbEvent> events;
    std::string error;
    if (!parse_capture(bytes, &events, &error)) {
        if (error.empty()) {
            finding("a capture refused without a reason");
        }
        return 0;
    }
    CapturedExchange exchange;
    if (!exchange_from_events(events, &exchange, &error)) {
        return 0;
    }
    script_round_trip(exchange);
    replay_round_trip(exchange);
    return 0;
}

// SPDX-License-Identifier: MIT
#include "program/composition.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "capture/capture_reader.h"
#include "capture/exchange_script.h"

namespace qlhid::sim::port {

bool load_replay(const Options &options, CapturedExchange *exchange, std::string *error) {
    std::vector<UrbEvent> events;
    if (!read_capture(options.replay, &events, error)) {
        return false;
    }
    if (!exchange_from_events(events, exchange, error)) {
        *error = options.replay + ": " + *error;
        return false;
    }
    if (options.replay_fast) {
        drop_timing(exchange);
    }
    return true;
}

bool write_replay_script(const Options &options, std::string *error) {
    CapturedExchange exchange;
    if (!load_replay(options, &exchange, error)) {
        return false;
    }
    std::string script;
    if (!exchange_script(exchange, options.replay, &script, error)) {
        *error = options.replay + ": no script: " + *error;
        return false;
    }
    // What --script would refuse is never written.
    std::vector<ModuleScript> parsed;
    std::string refused;
    if (!parse_script(script, &parsed, &refused)) {
        *error = options.replay + ": no script: the one made from it would be refused: " + refused;
        return false;
    }
    std::ofstream out(options.write_script, std::ios::binary);
    out << script;
    if (!out.flush()) {
        *error = options.write_script + ": cannot be written";
        return false;
    }
    return true;
}

bool compose_modules(const Options &options, std::vector<ModuleScript> *modules,
                     std::string *error) {
    std::vector<ModuleScript> scripted;
    if (!options.replay.empty()) {
        auto exchange = std::make_shared<CapturedExchange>();
        if (!load_replay(options, exchange.get(), error)) {
            return false;
        }
        ReplayOptions replay;
        replay.fast = options.replay_fast;
        replay.strict = options.replay_strict;
        replay.report = [](const std::string &line) {
            std::fprintf(stderr, "qlhid-sim: replay: %s\n", line.c_str());
        };
        ModuleScript module{exchange->description, {}};
        module.steps.push_back(
            [exchange, replay](Module &m) { sim::replay(m, *exchange, replay); });
        scripted.push_back(std::move(module));
    }
    for (const std::string &path : options.scripts) {
        std::vector<ModuleScript> part;
        if (!load_script(path, &part, error)) {
            if (error->rfind(path, 0) != 0) {
                *error = path + ": " + *error;
            }
            return false;
        }
        scripted.insert(scripted.end(), part.begin(), part.end());
    }
    const size_t count = options.modules ? static_cast<size_t>(*options.modules)
                                         : std::max<size_t>(1, scripted.size());
    if (count < scripted.size()) {
        *error = "the scripts describe " + std::to_string(scripted.size()) +
                 " modules, more than --modules " + std::to_string(count);
        return false;
    }
    if (count > static_cast<size_t>(kMaxModules)) {
        *error = "at most " + std::to_string(kMaxModules) + " modules";
        return false;
    }
    scripted.resize(count);  // plain modules after the scripted ones
    for (size_t i = 0; i < scripted.size(); ++i) {
        // Each module its own serial number: module i's is i + 1.
        if (!scripted[i].serial_given) {
            scripted[i].description.serial_number = serial_for_module(i);
        }
        scripted[i].description = with_overrides(options, scripted[i].description);
    }
    if (options.keyboard) {
        scripted.push_back(ModuleScript{keyboard_description(), {}});
    }
    *modules = std::move(scripted);
    return true;
}

int prepare_modules(const Options &options, std::vector<ModuleScript> *modules) {
    std::string error;
    if (!options.write_script.empty()) {
        if (!write_replay_script(options, &error)) {
            return setup_failed(error);
        }
        if (options.command.empty()) {
            return 0;
        }
    }
    return compose_modules(options, modules, &error) ? kServeModules : setup_failed(error);
}

int host_main(int argc, char **argv, const HostWords &host, ServeFn serve) {
    Options options;
    const int answered = read_command_line(argc, argv, host, &options);
    if (answered != kRunCommand) {
        return answered;
    }
    std::vector<ModuleScript> modules;
    const int prepared = prepare_modules(options, &modules);
    if (prepared != kServeModules) {
        return prepared;
    }
    return serve(options, modules);
}

}  // namespace qlhid::sim::port

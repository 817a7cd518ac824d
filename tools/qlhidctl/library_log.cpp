// SPDX-License-Identifier: MIT
#include "library_log.h"

#include <mutex>

#include "qlhid.h"
#include "safe_text.h"

namespace qlhidctl {

namespace {

struct LogRoute {
    std::mutex mutex;
    FILE *text_out = nullptr;  // null: keep the lines for the JSON results
    bool debug_lines = false;
    nlohmann::json kept = nlohmann::json::array();
};

LogRoute route;

// The lines of a thread inside a ModuleLog, kept apart from the others (the
// library calls its handler on the thread that made the call).
thread_local nlohmann::json *own_lines = nullptr;

void on_library_line(void *, int32_t channel, const char *line) {
    std::lock_guard<std::mutex> guard(route.mutex);
    const bool debugger = channel == QLHID_LOG_DEBUGGER;
    if (route.text_out == nullptr) {
        nlohmann::json &kept = own_lines != nullptr ? *own_lines : route.kept;
        kept.push_back({{"channel", debugger ? "debugger" : "output"}, {"line", line}});
    } else if (!debugger || route.debug_lines) {
        std::fprintf(route.text_out, "%s\n", escape_controls(line).c_str());
        std::fflush(route.text_out);
    }
}

}  // namespace

void route_library_log(const Console &console, bool debug_lines) {
    {
        std::lock_guard<std::mutex> guard(route.mutex);
        route.text_out = console.json ? nullptr : console.err;
        route.debug_lines = debug_lines;
    }
    QLHID_SetLogHandler(on_library_line, nullptr);
}

ModuleLog::ModuleLog() : previous_(own_lines) {
    own_lines = &lines_;
}

ModuleLog::~ModuleLog() {
    own_lines = previous_;
}

nlohmann::json take_library_log() {
    std::lock_guard<std::mutex> guard(route.mutex);
    nlohmann::json lines = nlohmann::json::array();
    lines.swap(route.kept);
    if (own_lines != nullptr) {
        for (nlohmann::json &line : *own_lines) {
            lines.push_back(std::move(line));
        }
        *own_lines = nlohmann::json::array();
    }
    return lines;
}

}  // namespace qlhidctl

// SPDX-License-Identifier: MIT
#include "fleet.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "exit_codes.h"
#include "library_log.h"
#include "module_access.h"
#include "module_return.h"
#include "report.h"
#include "safe_text.h"

namespace qlhidctl {

namespace {

using Clock = std::chrono::steady_clock;

struct ModuleRun {
    ModuleIdentity identity;
    QLHID_Session *session = nullptr;
    Result result;
    int exit_code = kExitOk;
};

// Prints one module's progress as a line of its own when it moves on by a
// quarter or changes phase (only on a terminal, and never with --json).
class ProgressLines {
  public:
    ProgressLines(const Console &console, std::mutex &printing, const std::string &serial,
                  const std::string &command)
        : console_(console), printing_(printing), serial_(serial), command_(command) {}

    void report(int32_t percent, const char *phase) {
        if (console_.json || !console_.progress_terminal) {
            return;
        }
        const int quarter = percent / 25;
        if (quarter == last_quarter_ && phase == last_phase_) {
            return;
        }
        last_quarter_ = quarter;
        last_phase_ = phase;
        const std::lock_guard<std::mutex> hold(printing_);
        std::fprintf(console_.progress, "%s %s: %d%% %s\n", shown_module_string(serial_).c_str(),
                     command_.c_str(), static_cast<int>(percent), phase);
        std::fflush(console_.progress);
    }

  private:
    const Console &console_;
    std::mutex &printing_;
    std::string serial_;
    std::string command_;
    int last_quarter_ = -1;
    std::string last_phase_;
};

void run_one(ModuleRun &run, const std::string &command, const FleetChoice &choice,
             const ModuleRequest &request, const Console &console, std::mutex &printing) {
    ProgressLines lines(console, printing, run.identity.serial, command);
    const ModuleProgress progress = [&lines](int32_t percent, const char *phase) {
        lines.report(percent, phase);
    };
    const auto started = Clock::now();
    run.result = request(run.session, progress);
    if (run.result.status == QLHID_SUCCESS && choice.reboot) {
        progress(100, "rebooting");
        run.result.status = QLHID_Reboot(run.session, 0);
        if (run.result.status != QLHID_SUCCESS) {
            run.result.detail = QLHID_LastError();
        }
    }
    if (run.result.status == QLHID_SUCCESS && choice.wait) {
        progress(100, "waiting for it to come back");
        QLHID_Close(run.session);
        run.session = nullptr;
        Result back = await_return(run.result.command, run.identity.serial, run.identity.bus,
                                   run.identity.device, choice.wait_ms, &run.session);
        for (auto &[key, value] : back.fields.items()) {
            run.result.fields[key] = value;
        }
        run.result.status = back.status;
        run.result.detail = back.detail;
        run.result.answer = back.answer;
        if (back.status == QLHID_SUCCESS) {
            run.result.summary = shown_module_string(run.identity.serial) + ": back, " +
                                 escape_controls(back.fields.value("info", std::string()));
        }
        progress(100, back.status == QLHID_SUCCESS ? "back" : "not back");
    }
    run.result.fields["serial"] = latin1_to_utf8(run.identity.serial);
    run.result.fields["seconds"] = std::chrono::duration<double>(Clock::now() - started).count();
    if (run.result.status != QLHID_SUCCESS) {
        run.result.detail = "module " + run.identity.serial + ": " + run.result.detail;
    } else if (!run.result.summary || run.result.summary->empty()) {
        std::string text = run.result.command + ": ok";
        if (run.result.answer.present) {
            text = std::string(run.result.answer.bytes.begin(), run.result.answer.bytes.end());
            while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) {
                text.pop_back();
            }
        }
        run.result.summary =
            shown_module_string(run.identity.serial) + ": " + escape_controls(text);
    }
    if (run.session != nullptr) {
        QLHID_Close(run.session);
        run.session = nullptr;
    }
}

}  // namespace

bool parse_serials(const std::string &text, std::vector<std::string> *serials, std::string *error) {
    serials->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string serial = text.substr(start, comma - start);
        if (serial.empty()) {
            *error = "--serials takes serial numbers separated by commas, none empty";
            return false;
        }
        serials->push_back(serial);
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

int run_fleet(const Invocation &invocation, const std::string &command, const FleetChoice &choice,
              const ModuleRequest &request) {
    const Console &console = invocation.console;
    Discovery discovery;
    std::vector<std::unique_ptr<ModuleRun>> runs;
    const std::vector<ModuleIdentity> modules = discovery.modules();
    if (!many_modules(choice)) {
        // One module, as -d or --serial pick it.
        std::string error;
        const int index = select_module(invocation.choice, modules, &error);
        if (index < 0) {
            return report_error(console, command, error, kExitUnavailable, kNoDevice);
        }
        for (const ModuleIdentity &module : modules) {
            if (module.index == index) {
                runs.push_back(std::make_unique<ModuleRun>());
                runs.back()->identity = module;
            }
        }
    } else if (choice.serials.empty()) {
        for (const ModuleIdentity &module : modules) {
            runs.push_back(std::make_unique<ModuleRun>());
            runs.back()->identity = module;
        }
    } else {
        for (const std::string &serial : choice.serials) {
            const ModuleIdentity *found = nullptr;
            for (const ModuleIdentity &module : modules) {
                if (module.serial == serial) {
                    found = &module;
                    break;
                }
            }
            if (found == nullptr) {
                return report_error(console, command, "no module with serial number " + serial,
                                    kExitUnavailable, kNoDevice, {{"serial", serial}});
            }
            runs.push_back(std::make_unique<ModuleRun>());
            runs.back()->identity = *found;
        }
    }
    if (runs.empty()) {
        return report_error(console, command, "no module attached", kExitUnavailable, kNoDevice);
    }
    // Every session opens before any thread walks the bus again.
    int exit_code = kExitOk;
    for (auto &run : runs) {
        const int32_t status = QLHID_Open(run->identity.index, &run->session);
        if (status != QLHID_SUCCESS) {
            run->result.command = command;
            run->result.status = status;
            run->result.detail = "module " + run->identity.serial + ": " + QLHID_LastError();
            run->session = nullptr;
        }
    }
    std::mutex printing;
    std::vector<std::thread> threads;
    for (auto &run : runs) {
        if (run->session != nullptr) {
            ModuleRun &one = *run;
            threads.emplace_back([&one, &command, &choice, &request, &console, &printing] {
                const ModuleLog own_log;
                run_one(one, command, choice, request, console, printing);
                const std::lock_guard<std::mutex> hold(printing);
                one.exit_code = report_result(console, one.result, one.identity.index);
            });
        } else {
            const std::lock_guard<std::mutex> hold(printing);
            run->exit_code = report_result(console, run->result, run->identity.index);
        }
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const auto &run : runs) {
        if (exit_code == kExitOk && run->exit_code != kExitOk) {
            exit_code = run->exit_code;
        }
    }
    return exit_code;
}

}  // namespace qlhidctl

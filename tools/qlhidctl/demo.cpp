// SPDX-License-Identifier: MIT
// `qlhidctl demo`: one whole session against a module, every kind of request
// once, one line per step with its status and time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "module_access.h"
#include "module_list.h"
#include "report.h"
#include "requests.h"
#include "safe_text.h"
#include "text_format.h"
#include "transfer.h"

namespace qlhidctl {

namespace {

// Large enough for the progress bar to be seen moving.
constexpr size_t kTransferFileSize = 256 * 1024;
constexpr size_t kFirmwareImageSize = 1024 * 1024;
constexpr size_t kDetailWidth = 48;
const char *const kConfigText = "volume=3;brightness=70;demo=1";

// A folder with the generated files, removed with them at the end.
class ScratchFolder {
  public:
    ScratchFolder() {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) {
            return;
        }
        std::random_device seed;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path folder = base / ("qlhidctl-demo-" + std::to_string(seed()));
            if (fs::create_directory(folder, error)) {
                path_ = folder;
                return;
            }
            if (error) {
                return;
            }
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        for (const std::filesystem::path &file : files_) {
            std::filesystem::remove(file, ignored);
        }
        if (!path_.empty()) {
            std::filesystem::remove(path_, ignored);
        }
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // Writes `size` bytes of a fixed pseudo-random sequence; gives the path,
    // or empty when it cannot.
    std::string generate(const std::string &name, size_t size, uint32_t seed) {
        if (path_.empty()) {
            return std::string();
        }
        const std::string file = (path_ / name).string();
        FILE *out = std::fopen(file.c_str(), "wb");
        if (out == nullptr) {
            return std::string();
        }
        files_.push_back(file);
        uint32_t state = seed;
        std::vector<uint8_t> bytes(size);
        for (uint8_t &byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<uint8_t>(state);
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        return std::fclose(out) == 0 && written ? file : std::string();
    }

    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::vector<std::filesystem::path> files_;
};

// Runs `step` with the working folder changed to `folder`, then changes back,
// so that a file in it can be named without a path: the module receives the
// bare name, the same in every run.
Result in_folder(const std::filesystem::path &folder, const std::function<Result()> &step) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error || (std::filesystem::current_path(folder, error), error)) {
        return step();
    }
    Result result = step();
    std::filesystem::current_path(here, error);
    if (error) {
        std::fprintf(stderr, "qlhidctl: demo: cannot return to %s: %s\n", here.string().c_str(),
                     error.message().c_str());
    }
    return result;
}

struct Step {
    std::string what;
    std::function<Result()> run;
    bool changes = false;  // writes to the module: run only with --yes
};

// The commands that do one at a time what the skipped steps do.
const char *const kChangingCommands =
    "qlhidctl config set TYPE TEXT, register face TEXT, register palm TEXT, data OPERATION, "
    "send FILE, upgrade IMAGE, reboot";

// What a step line says after its status: the answer's first line, cut to
// `width` characters.
std::string step_detail(const Result &result, size_t width) {
    if (result.status != QLHID_SUCCESS) {
        return result.summary && !result.summary->empty() ? *result.summary
                                                          : QLHID_StatusText(result.status);
    }
    std::string detail;
    if (result.summary && !result.summary->empty()) {
        detail = *result.summary;
    } else if (result.answer.present && is_printable_text(result.answer.bytes)) {
        detail = "\"" + as_text(result.answer.bytes) + "\"";
    } else if (result.answer.present) {
        detail = std::to_string(result.answer.bytes.size()) + " bytes";
    } else {
        detail = "ok";
    }
    const size_t line_end = detail.find_first_of("\r\n");
    if (line_end != std::string::npos) {
        detail = detail.substr(0, line_end) + " ...";
    }
    if (detail.size() > width) {
        detail = width > 3 ? detail.substr(0, width - 3) + "..." : std::string();
    }
    return detail;
}

// Room for the detail after `head`: on a terminal the rest of the line, so
// nothing wraps; otherwise a fixed width.
size_t detail_width(const Console &console, const std::string &head) {
    if (!console.progress_terminal || console.progress != console.out) {
        return kDetailWidth;
    }
    const int room = console.progress_columns - 1 - static_cast<int>(head.size());
    return room > 0 ? static_cast<size_t>(room) : 0;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

Result failed(const char *command, int32_t status, const std::string &summary) {
    Result result;
    result.command = command;
    result.status = status;
    result.summary = summary;
    return result;
}

std::string joined(const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// What the demo's steps share: the module, its session and what they leave for
// the steps after them (configuration 2 as it was, whether it was put back).
struct Demo {
    const Console &console;
    Discovery &discovery;
    QLHID_Session *session;
    int device;
    QLHID_DeviceInfo info;
    ScratchFolder scratch;
    std::optional<std::string> original_config;
    bool config_restored = false;
};

// Every step of a whole session, in order; those that change the module say so.
std::vector<Step> demo_steps(Demo &demo) {
    QLHID_Session *s = demo.session;
    const int device = demo.device;
    const QLHID_DeviceInfo &info = demo.info;
    std::optional<std::string> &original_config = demo.original_config;
    bool &config_restored = demo.config_restored;
    ScratchFolder &scratch = demo.scratch;
    const Console &console = demo.console;
    std::vector<Step> steps = {
        {"list",
         [&demo, device, &info] {
             Result result = list_modules(demo.discovery.count());
             const int32_t count = demo.discovery.count();
             result.summary = std::to_string(count) + (count == 1 ? " module" : " modules") +
                              ", using " + std::to_string(device) + ": " + usb_id(info) + " on " +
                              shown_module_string(info.bus_name) + "/" +
                              shown_module_string(info.device_name);
             return result;
         }},
        {"info", [s] { return request_info(s); }},
    };
    for (int32_t type : {2, 3, 4, 6, 0}) {
        steps.push_back({"config get " + std::to_string(type), [s, type, &original_config] {
                             Result result = request_config_get(s, type);
                             if (type == 2 && result.status == QLHID_SUCCESS &&
                                 result.answer.present && is_printable_text(result.answer.bytes)) {
                                 original_config = as_text(result.answer.bytes);
                             }
                             return result;
                         }});
    }
    steps.push_back({"config set 2",
                     [s, &original_config] {
                         if (!original_config) {
                             // What cannot be put back is not changed.
                             return failed("config set", QLHID_ERROR_DEVICE_FAILED,
                                           "not written: configuration 2 could not be read "
                                           "first, so it could not be restored");
                         }
                         return request_config_set(s, 2, kConfigText);
                     },
                     true});
    steps.push_back({"config get 2 (read back)",
                     [s] {
                         Result result = request_config_get(s, 2);
                         if (result.status == QLHID_SUCCESS) {
                             const bool same = result.answer.present &&
                                               as_text(result.answer.bytes) == kConfigText;
                             result.summary = same ? "matches what was written"
                                                   : "differs from what was written";
                             if (!same) {
                                 result.status = QLHID_ERROR_DEVICE_FAILED;
                             }
                         }
                         return result;
                     },
                     true});
    steps.push_back({"config set 2 (restore)",
                     [s, &original_config, &config_restored] {
                         if (!original_config) {
                             return failed("config set", QLHID_ERROR_DEVICE_FAILED,
                                           "nothing to restore");
                         }
                         Result result = request_config_set(s, 2, *original_config);
                         config_restored = result.status == QLHID_SUCCESS;
                         result.summary = config_restored ? "configuration 2 is as it was"
                                                          : "configuration 2 NOT restored";
                         return result;
                     },
                     true});
    steps.push_back(
        {"register face", [s] { return request_register_face(s, "name=demo-face"); }, true});
    steps.push_back(
        {"register palm", [s] { return request_register_palm(s, "name=demo-palm"); }, true});
    steps.push_back({"poll", [s] { return request_poll(s); }});
    steps.push_back({"data 1", [s] { return request_module_data(s, 1, std::nullopt); }, true});
    steps.push_back({"send transfer.bin",
                     [&console, &scratch, s, device] {
                         const std::string file =
                             scratch.generate("transfer.bin", kTransferFileSize, 0x2C7A0504u);
                         if (file.empty()) {
                             return failed("send", QLHID_ERROR_FILE_OPEN,
                                           "cannot generate the file to send");
                         }
                         Result result = in_folder(scratch.path(), [&] {
                             return request_transfer(console, s, device, false, "transfer.bin");
                         });
                         result.summary = result.status == QLHID_SUCCESS
                                              ? std::to_string(kTransferFileSize) + " bytes sent"
                                              : std::string();
                         return result;
                     },
                     true});
    steps.push_back({"upgrade firmware.img",
                     [&console, &scratch, s, device] {
                         const std::string file =
                             scratch.generate("firmware.img", kFirmwareImageSize, 0x1D6B0002u);
                         if (file.empty()) {
                             return failed("upgrade", QLHID_ERROR_FILE_OPEN,
                                           "cannot generate the firmware image");
                         }
                         Result result = request_transfer(console, s, device, true, file);
                         result.summary =
                             result.status == QLHID_SUCCESS ? "upgrade complete" : std::string();
                         return result;
                     },
                     true});
    steps.push_back({"reboot", [s] { return request_reboot(s, 0); }, true});

    return steps;
}

// Only the steps that change nothing; the names of the others go to *skipped.
std::vector<Step> reading_only(std::vector<Step> steps, std::vector<std::string> *skipped) {
    std::vector<Step> reading;
    for (Step &step : steps) {
        if (step.changes) {
            skipped->push_back(step.what);
        } else {
            reading.push_back(std::move(step));
        }
    }
    return reading;
}

struct Tally {
    int first_failure = kExitOk;
    size_t failures = 0;
};

// Runs the steps one after another, one line (or JSON object) each.
Tally run_steps(const Console &console, std::vector<Step> &steps, int device) {
    Tally tally;
    for (size_t n = 0; n < steps.size(); ++n) {
        const auto start = std::chrono::steady_clock::now();
        Result result = steps[n].run();
        const double ms = milliseconds_since(start);
        const int code = exit_code_for_status(result.status);
        if (code != kExitOk) {
            ++tally.failures;
            if (tally.first_failure == kExitOk) {
                tally.first_failure = code;
            }
        }
        if (console.json) {
            nlohmann::json object = result_json(result, device);
            object["step"] = n + 1;
            object["what"] = steps[n].what;
            object["milliseconds"] = ms;
            emit_json(console, object);
        } else {
            char head[128];
            std::snprintf(head, sizeof head, "%3zu  %-24s %-14s %8.1f ms  ", n + 1,
                          steps[n].what.c_str(), QLHID_StatusName(result.status), ms);
            const std::string line = head + step_detail(result, detail_width(console, head));
            std::fprintf(console.out, "%s\n", line.c_str());
            std::fflush(stdout);
        }
    }
    return tally;
}

// The demo's last words: how many steps failed, what was skipped and how to run
// it, whether configuration 2 is as it was.
void print_summary(const Demo &demo, const std::vector<Step> &steps,
                   const std::vector<std::string> &skipped, const Tally &tally, bool changes,
                   double total_s) {
    const Console &console = demo.console;
    const int device = demo.device;
    const bool config_restored = demo.config_restored;
    const size_t failures = tally.failures;
    const int first_failure = tally.first_failure;
    const std::string how =
        "run them with qlhidctl demo --yes (it writes configuration 2 and restores it, registers a "
        "face and a palm, runs module-data operation 1, sends a file, installs a generated "
        "firmware image and reboots the module), or one at a time with " +
        std::string(kChangingCommands);
    if (console.json) {
        nlohmann::json summary = {{"command", "demo"},     {"device", device},
                                  {"steps", steps.size()}, {"failed", failures},
                                  {"seconds", total_s},    {"changes", changes},
                                  {"skipped", skipped},    {"exit_code", first_failure}};
        if (changes) {
            summary["restored"] =
                config_restored ? nlohmann::json::array({2}) : nlohmann::json::array();
        } else {
            summary["how_to_run_skipped"] = how;
        }
        emit_json(console, summary);
    } else {
        if (failures == 0) {
            std::fprintf(console.out, "demo: all %zu steps succeeded in %.2f s\n", steps.size(),
                         total_s);
        } else {
            std::fprintf(console.out, "demo: %zu of %zu steps failed\n", failures, steps.size());
        }
        if (!changes) {
            std::fprintf(console.out,
                         "demo: skipped %zu steps that change the module: %s\n"
                         "demo: %s\n",
                         skipped.size(), joined(skipped).c_str(), how.c_str());
        } else if (config_restored) {
            std::fprintf(console.out, "demo: configuration 2 was restored to what it was\n");
        } else {
            std::fprintf(console.out,
                         "demo: configuration 2 was NOT restored; write it back with "
                         "qlhidctl config set 2 TEXT\n");
        }
    }
    std::fflush(console.out);
    if (failures != 0) {
        std::fprintf(console.err, "qlhidctl: demo: %zu of %zu steps failed\n", failures,
                     steps.size());
    }
}

}  // namespace

int run_demo(const Invocation &invocation, bool changes) {
    const Console &console = invocation.console;
    const auto session_start = std::chrono::steady_clock::now();

    Discovery discovery;
    OpenSession session;
    int device = kNoDevice;
    if (const int code =
            open_module(console, "demo", invocation.choice, discovery, session, &device)) {
        return code;
    }
    Demo demo{console, discovery, session.get(), device, {}, {}, {}, false};
    QLHID_GetDeviceInfo(device, &demo.info);
    // The banner is no result: it goes with the diagnostics, so that standard
    // output holds only the steps.
    std::fflush(console.out);
    std::fprintf(console.err, "qlhidctl demo: %s with module %d (%s on bus %s device %s)\n",
                 changes ? "a whole session, changes included,"
                         : "reading only (nothing on the module is changed; --yes runs the rest)",
                 device, usb_id(demo.info).c_str(), shown_module_string(demo.info.bus_name).c_str(),
                 shown_module_string(demo.info.device_name).c_str());
    std::fflush(console.err);

    std::vector<std::string> skipped;
    std::vector<Step> steps = demo_steps(demo);
    if (!changes) {
        steps = reading_only(std::move(steps), &skipped);
    }
    const Tally tally = run_steps(console, steps, device);
    print_summary(demo, steps, skipped, tally, changes, milliseconds_since(session_start) / 1000.0);
    return tally.first_failure;
}

}  // namespace qlhidctl

// SPDX-License-Identifier: MIT
#include "report.h"

#include "exit_codes.h"
#include "library_log.h"
#include "qlhid.h"
#include "safe_text.h"
#include "text_format.h"

namespace qlhidctl {

namespace {

void print_answer(FILE *out, const Answer &answer) {
    if (is_printable_text(answer.bytes)) {
        const std::string text = as_text(answer.bytes);
        std::fputs(text.c_str(), out);
        if (text.empty() || text.back() != '\n') {
            std::fputc('\n', out);
        }
    } else {
        std::fputs(hex_dump(answer.bytes).c_str(), out);
    }
}

}  // namespace

namespace {

nlohmann::json device_json(int device) {
    return device == kNoDevice ? nlohmann::json(nullptr) : nlohmann::json(device);
}

}  // namespace

nlohmann::json result_json(const Result &result, int device) {
    nlohmann::json object = {
        {"command", result.command},
        {"device", device_json(device)},
        {"status", result.status},
        {"name", QLHID_StatusName(result.status)},
        {"description", QLHID_StatusText(result.status)},
    };
    if (!result.answer.present) {
        object["answer"] = nullptr;
    } else if (is_printable_text(result.answer.bytes)) {
        object["answer"] = as_text(result.answer.bytes);
    } else {
        object["answer"] = nullptr;
        object["answer_hex"] = hex_string(result.answer.bytes);
    }
    object["length"] = result.answer.bytes.size();
    object["exit_code"] = exit_code_for_status(result.status);
    if (result.status != QLHID_SUCCESS) {
        object["detail"] = result.detail;
    }
    for (const auto &field : result.fields.items()) {
        object[field.key()] = field.value();
    }
    return object;
}

void emit_json(const Console &console, const nlohmann::json &object) {
    nlohmann::json with_log = object;
    with_log["log"] = take_library_log();
    // Every character beyond ASCII as \uXXXX, so that no C1 control reaches a
    // terminal either; texts from the module need not be UTF-8: such bytes
    // become U+FFFD.
    const std::string line =
        with_log.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
    std::fputs(line.c_str(), console.out);
    std::fflush(console.out);
}

int report_result(const Console &console, const Result &result, int device) {
    const int exit_code = exit_code_for_status(result.status);
    if (console.json) {
        emit_json(console, result_json(result, device));
    } else if (result.status == QLHID_SUCCESS) {
        if (result.summary) {
            if (!result.summary->empty()) {
                std::fprintf(console.out, "%s\n", result.summary->c_str());
            }
        } else if (result.answer.present) {
            print_answer(console.out, result.answer);
        } else {
            std::fprintf(console.out, "%s: ok\n", result.command.c_str());
        }
        std::fflush(console.out);
    }
    if (result.status != QLHID_SUCCESS) {
        std::fflush(stdout);
        // The library's line on why, unless it only repeats the status's text.
        const char *text = QLHID_StatusText(result.status);
        const bool more = !result.detail.empty() && result.detail != text;
        std::fprintf(console.err, "qlhidctl: %s: %s: %s%s%s\n", result.command.c_str(),
                     QLHID_StatusName(result.status), text, more ? ": " : "",
                     more ? escape_controls(result.detail).c_str() : "");
    }
    return exit_code;
}

int report_error(const Console &console, const std::string &command, const std::string &message,
                 int exit_code, int device, const nlohmann::json &fields) {
    if (console.json) {
        nlohmann::json object = {
            {"command", command.empty() ? nlohmann::json(nullptr) : nlohmann::json(command)},
            {"device", device_json(device)},
            {"status", nullptr},
            {"error", message},
            {"exit_code", exit_code}};
        for (const auto &field : fields.items()) {
            object[field.key()] = field.value();
        }
        emit_json(console, object);
    }
    std::fflush(stdout);
    // The message may quote a module's strings (a serial number that matched).
    const std::string shown = escape_controls(message);
    if (command.empty()) {
        std::fprintf(console.err, "qlhidctl: %s\n", shown.c_str());
    } else {
        std::fprintf(console.err, "qlhidctl: %s: %s\n", command.c_str(), shown.c_str());
    }
    return exit_code;
}

}  // namespace qlhidctl

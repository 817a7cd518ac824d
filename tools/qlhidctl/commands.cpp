// SPDX-License-Identifier: MIT
#include "commands.h"

#include <cerrno>
#include <cstring>

#include "exit_codes.h"
#include "host.h"
#include "module_access.h"
#include "module_list.h"
#include "module_return.h"
#include "report.h"
#include "requests.h"
#include "text_format.h"
#include "transfer.h"

namespace qlhidctl {

namespace {

// A poll's answer on one line behind the time (bytes that are not text follow as a dump).
std::string watch_line(const std::string &stamp, const Result &result) {
    if (!result.answer.present) {
        return stamp + " ok";
    }
    if (is_printable_text(result.answer.bytes)) {
        std::string text = as_text(result.answer.bytes);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return stamp + " " + text;
    }
    std::string dump = hex_dump(result.answer.bytes);
    dump.pop_back();
    return stamp + " " + std::to_string(result.answer.bytes.size()) + " bytes:\n" + dump;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (written != bytes.size() || !closed) {
        *error = std::strerror(written != bytes.size() ? write_errno : errno);
        return false;
    }
    return true;
}

}  // namespace

int run_list(const Invocation &invocation) {
    Discovery discovery;
    Result result = list_modules(discovery.count());
    if (discovery.count() <= 0) {
        // Still a list for a script that reads it, with no entries.
        std::string message = "no module attached";
        if (!discovery.detail().empty()) {
            message += ": " + discovery.detail();
            result.fields["detail"] = discovery.detail();
        }
        return report_error(invocation.console, "list", message, kExitUnavailable, kNoDevice,
                            result.fields);
    }
    return report_result(invocation.console, result, kNoDevice);
}

int run_request(const Invocation &invocation, const std::string &command,
                const std::function<Result(QLHID_Session *)> &request) {
    Discovery discovery;
    OpenSession session;
    int device = kNoDevice;
    if (const int code = open_module(invocation.console, command, invocation.choice, discovery,
                                     session, &device)) {
        return code;
    }
    return report_result(invocation.console, request(session.get()), device);
}

int run_snapshot(const Invocation &invocation, uint32_t type,
                 const std::optional<std::string> &output) {
    Discovery discovery;
    OpenSession session;
    int device = kNoDevice;
    if (const int code = open_module(invocation.console, "snapshot", invocation.choice, discovery,
                                     session, &device)) {
        return code;
    }
    Result result = request_snapshot(session.get(), type);
    if (result.status == QLHID_SUCCESS && output) {
        std::string error;
        if (!write_file(*output, result.answer.bytes, &error)) {
            return report_error(invocation.console, "snapshot",
                                "cannot write " + *output + ": " + error, kExitCannotCreate,
                                device);
        }
        result.summary = "snapshot: " + std::to_string(result.answer.bytes.size()) +
                         " bytes written to " + *output;
        result.fields["output"] = *output;
    }
    return report_result(invocation.console, result, device);
}

int run_poll(const Invocation &invocation, bool watch, int interval_ms, int count) {
    Discovery discovery;
    OpenSession session;
    int device = kNoDevice;
    if (const int code = open_module(invocation.console, "poll", invocation.choice, discovery,
                                     session, &device)) {
        return code;
    }
    if (!watch) {
        return report_result(invocation.console, request_poll(session.get()), device);
    }
    catch_stop_requests();
    for (int polls = 0; !stop_requested(); ++polls) {
        if (polls > 0) {
            pause_ms(interval_ms);
            if (stop_requested()) {
                break;
            }
        }
        Result result = request_poll(session.get());
        const std::string stamp = wall_clock_stamp();
        result.summary = watch_line(stamp, result);
        result.fields["time"] = stamp;
        const int code = report_result(invocation.console, result, device);
        if (code != kExitOk) {
            return code;
        }
        if (count > 0 && polls + 1 >= count) {
            break;
        }
    }
    return kExitOk;
}

int run_transfer(const Invocation &invocation, bool upgrade, const std::string &path,
                 const ReturnChoice &after) {
    const char *command = upgrade ? "upgrade" : "send";
    Discovery discovery;
    OpenSession session;
    int device = kNoDevice;
    if (const int code = open_module(invocation.console, command, invocation.choice, discovery,
                                     session, &device)) {
        return code;
    }
    // Who it is, read before it may leave the bus.
    ModuleIdentity identity;
    if (after.wait) {
        for (const ModuleIdentity &module : discovery.modules()) {
            if (module.index == device) {
                identity = module;
            }
        }
    }
    Result result = request_transfer(invocation.console, session.get(), device, upgrade, path);
    if (result.status == QLHID_SUCCESS && after.reboot) {
        result.status = QLHID_Reboot(session.get(), 0);
        if (result.status != QLHID_SUCCESS) {
            result.detail = QLHID_LastError();
        }
    }
    if (result.status != QLHID_SUCCESS || !after.wait) {
        return report_result(invocation.console, result, device);
    }
    QLHID_Close(session.get());
    *session.out() = nullptr;
    Result back = await_return(command, identity.serial, identity.bus, identity.device,
                               after.wait_ms, session.out());
    for (auto &[key, value] : back.fields.items()) {
        result.fields[key] = value;
    }
    result.status = back.status;
    result.detail = back.detail;
    result.answer = back.answer;
    result.summary = back.status == QLHID_SUCCESS
                         ? std::optional<std::string>(command + std::string(": back, ") +
                                                      back.fields.value("info", std::string()))
                         : std::nullopt;
    return report_result(invocation.console, result, device);
}

}  // namespace qlhidctl

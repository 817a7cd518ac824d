// SPDX-License-Identifier: MIT
#include "module_return.h"

#include <chrono>
#include <thread>

#include "requests.h"
#include "text_format.h"

namespace qlhidctl {

std::mutex &walk_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

using Clock = std::chrono::steady_clock;

// One walk: the index of the module with `serial`, or -1.
int find_now(const std::string &serial) {
    int32_t index = -1;
    if (QLHID_WaitForModule(serial.c_str(), 1, 0, &index) != QLHID_SUCCESS) {
        return -1;
    }
    return index;
}

bool same_place(int index, const std::string &bus, const std::string &device) {
    QLHID_DeviceInfo info{};
    return QLHID_GetDeviceInfo(index, &info) == QLHID_SUCCESS && bus == info.bus_name &&
           device == info.device_name;
}

Result failure(const std::string &command, int32_t status, const std::string &detail) {
    Result result;
    result.command = command;
    result.status = status;
    result.detail = detail;
    result.fields["came_back"] = false;
    return result;
}

}  // namespace

Result await_return(const std::string &command, const std::string &serial, const std::string &bus,
                    const std::string &device, uint32_t limit_ms, QLHID_Session **session) {
    const auto started = Clock::now();
    const auto until = started + std::chrono::milliseconds(limit_ms);
    const auto pause = std::chrono::milliseconds(QLHID_RESCAN_INTERVAL_MS);
    if (serial.empty()) {
        return failure(command, QLHID_ERROR_INVALID_PARAM,
                       "the module has no serial number to find it again by");
    }
    // It leaves: gone from the bus, or already back at another place.
    for (bool left = false; !left;) {
        {
            const std::lock_guard<std::mutex> hold(walk_lock());
            const int index = find_now(serial);
            left = index < 0 || !same_place(index, bus, device);
        }
        if (!left) {
            if (Clock::now() >= until) {
                return failure(command, QLHID_ERROR_TIMEOUT,
                               "the module did not leave the bus to reboot (--reboot sends the "
                               "reboot when it does not reboot by itself)");
            }
            std::this_thread::sleep_for(pause);
        }
    }
    // It comes back, and opens.
    int index = -1;
    std::string last_failure;
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(walk_lock());
            index = find_now(serial);
            if (index >= 0) {
                const int32_t opened = QLHID_Open(index, session);
                if (opened == QLHID_SUCCESS) {
                    break;
                }
                last_failure = QLHID_LastError();
            }
        }
        if (Clock::now() >= until) {
            return failure(command, QLHID_ERROR_TIMEOUT,
                           last_failure.empty()
                               ? "the module did not come back in time"
                               : "the module came back but could not be opened: " + last_failure);
        }
        std::this_thread::sleep_for(pause);
    }
    Result info = request_info(*session);
    Result result;
    result.command = command;
    result.status = info.status;
    result.detail = info.detail;
    result.fields["came_back"] = true;
    result.fields["index"] = index;
    result.fields["return_seconds"] = std::chrono::duration<double>(Clock::now() - started).count();
    if (info.status == QLHID_SUCCESS) {
        result.answer = info.answer;
        result.fields["info"] = as_text(info.answer.bytes);
    }
    return result;
}

}  // namespace qlhidctl

// SPDX-License-Identifier: MIT
#include "watch.h"

#include <cstdio>
#include <string>

#include "exit_codes.h"
#include "host.h"
#include "module_access.h"
#include "report.h"
#include "safe_text.h"

namespace qlhidctl {

namespace {

std::string event_line(const QLHID_HotplugEvent &event) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", event.vendor_id, event.product_id);
    std::string line = event.kind == QLHID_HOTPLUG_ARRIVED ? "arrived " : "left    ";
    line += std::string(ids) + " at " + shown_module_string(event.bus_name) + "/" +
            shown_module_string(event.device_name);
    line += ", serial " +
            (event.serial_number[0] != '\0' ? shown_module_string(event.serial_number) : "-");
    if (event.kind == QLHID_HOTPLUG_ARRIVED) {
        line += ", index " + std::to_string(event.index);
    }
    return line;
}

}  // namespace

int run_watch(const Invocation &invocation, int count) {
    const Console &console = invocation.console;
    Discovery discovery;
    if (QLHID_SetHotplug(1) != QLHID_SUCCESS) {
        return report_error(console, "watch", QLHID_LastError(), kExitSoftware, kNoDevice);
    }
    InterruptWatch interrupt([] { exit_now(kExitOk); });  // Ctrl-C ends the watch
    for (int seen = 0; count == 0 || seen < count;) {
        QLHID_HotplugEvent event{};
        const int32_t status = QLHID_NextHotplugEvent(&event, 1000);
        if (status == QLHID_ERROR_TIMEOUT) {
            continue;
        }
        if (status != QLHID_SUCCESS) {
            return report_error(console, "watch", QLHID_LastError(), exit_code_for_status(status),
                                kNoDevice);
        }
        ++seen;
        if (console.json) {
            emit_json(console,
                      {{"command", "watch"},
                       {"event", event.kind == QLHID_HOTPLUG_ARRIVED ? "arrived" : "left"},
                       {"vendor_id", event.vendor_id},
                       {"product_id", event.product_id},
                       {"bus", latin1_to_utf8(event.bus_name)},
                       {"device", latin1_to_utf8(event.device_name)},
                       {"serial", latin1_to_utf8(event.serial_number)},
                       {"index", event.kind == QLHID_HOTPLUG_ARRIVED ? nlohmann::json(event.index)
                                                                     : nlohmann::json(nullptr)}});
        } else {
            std::fprintf(console.out, "%s\n", event_line(event).c_str());
            std::fflush(console.out);
        }
    }
    return kExitOk;
}

}  // namespace qlhidctl

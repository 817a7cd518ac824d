// SPDX-License-Identifier: MIT
#include "sim_environment.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launch_options.h"
#include "program/composition.h"
#include "program/state_dir.h"
#include "virtual_bus.h"

namespace qlhid::sim::win32 {

namespace {

// Writes the state folder when the DLL goes, after the program's last call.
struct StateWriter {
    // Empty means that no state folder was named, and nothing is written.
    std::string dir;

    ~StateWriter() {
        if (dir.empty()) {
            return;
        }
        for (size_t i = 0; i < module_count(); ++i) {
            const std::vector<std::string> events = device_events(i);
            std::string error;
            bool written = false;
            with_module(i, [&](Module &module) {
                written = port::write_module_state(dir, i, module, events, &error);
            });
            // One module's failure is reported and the loop goes on to the others.
            if (!written) {
                std::fprintf(stderr, "qlhid-sim: %s\n", error.c_str());
            }
        }
    }
};

void configure() {
    const char *text = std::getenv(kOptionsVariable);
    // Without the variable, modules set through qlhid_vusb_load are left alone.
    if (text == nullptr) {
        return;
    }
    port::Options options;
    std::vector<ModuleScript> modules;
    std::string error;
    if (!options_from_text(text, &options, &error) ||
        !port::compose_modules(options, &modules, &error)) {
        std::fprintf(stderr, "qlhid-sim: %s\n", error.c_str());
        return;
    }
    // Both steps above must succeed first; on an error the program runs on without these modules.
    set_modules(modules);
    static StateWriter writer;
    writer.dir = options.state_dir;
    if (!options.pcap.empty()) {
        // Constructed after writer, so it is destroyed before it: the capture closes before the
        // state is written.
        static PcapWriter capture;  // closed when the DLL goes
        if (capture.open(options.pcap, &error)) {
            // Must follow set_modules, as only the modules current at this moment are attached.
            capture_modules(&capture);
        } else {
            std::fprintf(stderr, "qlhid-sim: %s\n", error.c_str());
        }
    }
}

}  // namespace

void configure_from_environment() {
    // The language runs a local static's initialiser once and makes concurrent callers wait for
    // it, so none goes on with half the setup. A failed attempt counts as done too.
    static const bool configured = (configure(), true);
    (void)configured;
}

}  // namespace qlhid::sim::win32

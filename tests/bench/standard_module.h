// SPDX-License-Identifier: MIT
// Quick set-ups for tests that need a module on the bus and a session with it.
#ifndef QLHID_TESTS_BENCH_STANDARD_MODULE_H
#define QLHID_TESTS_BENCH_STANDARD_MODULE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "bench.h"
#include "sim/model/module.h"

namespace qlhid::bench {

// A device presenting the module as its description says (one configuration,
// one HID interface, the IN and OUT endpoints), carrying the module.
Device module_device(const std::shared_ptr<sim::Module> &module);

// Puts one bus holding one device per description on the bench and gives the
// modules, in table order.
std::vector<std::shared_ptr<sim::Module>> attach_modules(
    const std::vector<sim::ModuleDescription> &descriptions);

struct OpenedModule {
    std::shared_ptr<sim::Module> module;
    ScopedSession session;
    int32_t init_status = 0;
    int32_t open_status = 0;
};

// The standard module: 0x2C7A:0x0504, HID interface 0, endpoints 0x81 (IN)
// and 0x01 (OUT) with the given packet sizes.
sim::ModuleDescription standard_description(uint16_t in_size = 64, uint16_t out_size = 64);

// Attaches one module, runs QLHID_Init and QLHID_Open(0).
OpenedModule open_module(const sim::ModuleDescription &description);
OpenedModule open_standard_module(uint16_t in_size = 64, uint16_t out_size = 64);

}  // namespace qlhid::bench

#endif

// SPDX-License-Identifier: MIT
// The standard requests on a module's control endpoint, answered as a real
// device answers them: GET_STATUS, GET_CONFIGURATION, GET_INTERFACE and
// GET_DESCRIPTOR for the device, its configuration, its strings (US English)
// and its interface's HID and report descriptors. A full-speed module stalls
// the device qualifier and other-speed configuration, as a device that runs at
// one speed only must; a high-speed one describes them. Everything else
// (the debug and BOS descriptors, SET requests, class and vendor requests)
// stalls.
#ifndef QLHID_SIM_PORT_CONTROL_REQUESTS_H
#define QLHID_SIM_PORT_CONTROL_REQUESTS_H

#include <cstdint>
#include <vector>

#include "model/module.h"

namespace qlhid::sim::port {

// The eight bytes that start a control transfer.
struct ControlSetup {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// Decodes the setup packet at the start of a control transfer's buffer.
ControlSetup decode_setup(const uint8_t *bytes);

struct ControlAnswer {
    bool stall = false;          // the device answers with a stall (EPIPE on Linux)
    bool to_interface = false;   // addressed to the interface: the host needs it claimed
    std::vector<uint8_t> bytes;  // an IN request's data, cut to wLength
};

ControlAnswer answer_control(const ModuleDescription &description, const ControlSetup &setup);

// A module whose endpoints take more than 64 bytes a packet runs at high speed
// (480 Mbit/s); others at full speed (12 Mbit/s).
bool high_speed(const ModuleDescription &description);

}  // namespace qlhid::sim::port

#endif

// SPDX-License-Identifier: MIT
// A module's side of a captured exchange, ready to be served again: the
// host's writes in order, each with what it reported and the IN packets the
// module sent after it (with their timing), taken from the URB events of a
// capture. Module::replay() serves it.
#ifndef QLHID_SIM_REPLAY_H
#define QLHID_SIM_REPLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/module.h"
#include "capture/usb_capture.h"

namespace qlhid::sim {

struct ReplayStep {
    std::vector<uint8_t> write;    // the OUT transfer as captured
    uint32_t write_length = 0;     // its length (more than write.size() when the capture cut it)
    int result = 0;                // what it reported: the length moved, or a negative errno
    std::vector<InPacket> answer;  // IN packets after it, each delayed as captured
    bool vanish = false;           // after `answer` the module was gone
};

struct CapturedExchange {
    uint16_t bus = 0;
    uint8_t device = 0;
    // Endpoints and packet sizes as far as the capture shows them (see notes).
    ModuleDescription description;
    std::vector<InPacket> unasked;  // IN packets before the first write
    bool vanish_at_start = false;
    std::vector<ReplayStep> steps;
    // What was inferred or left out, one line each.
    std::vector<std::string> notes;
};

// Picks the module (the first device whose OUT transfers carry frames) and
// turns its interrupt and bulk transfers into steps. False with *error set
// when the events hold no such device.
bool exchange_from_events(const std::vector<UrbEvent> &events, CapturedExchange *exchange,
                          std::string *error);

// The same exchange without its timing (every packet at once).
void drop_timing(CapturedExchange *exchange);

// Bytes as lower-case hexadecimal, for reports ("ff55ffaa...").
std::string hex_bytes(const uint8_t *bytes, size_t length);

}  // namespace qlhid::sim

#endif

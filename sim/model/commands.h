// SPDX-License-Identifier: MIT
// The module's own answers to the host's requests: configuration, the
// information query, registration, snapshots, match polls, module data and
// reboot. Transfers (types 0 and 1) are transfers.h's.
#ifndef QLHID_SIM_COMMANDS_H
#define QLHID_SIM_COMMANDS_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "model/frames.h"
#include "model/module.h"

namespace qlhid::sim {

struct CommandState {
    std::map<int32_t, std::string> config;  // by configuration slot (config_slot)
    uint32_t face_records = 0;
    uint32_t palm_records = 0;
    std::deque<std::string> matches;
    // A command block announced a text of `pending_len` bytes, which comes next.
    bool awaiting_text = false;
    uint32_t pending_command = 0;
    uint32_t pending_len = 0;
    // A block without text was answered; an empty text message may follow it.
    bool absorb_empty_text = false;
    // What the information text reports as the serial number.
    std::string serial_number;
    // What it reports the module runs: the checksum of the last upgrade image
    // installed (16 hexadecimal digits), empty before any.
    std::string running_image;
    // A well-formed reboot request was answered, and not yet acted on.
    bool reboot_requested = false;
};

// What a complete message from the host calls for.
struct Outcome {
    bool answer_due = false;         // the host now awaits one answer
    std::vector<OutMessage> answer;  // the module's own answer, when due
};

Outcome handle_message(CommandState &state, const ReceivedMessage &message,
                       std::vector<std::string> &faults);

// A message outside the command sequence (a transfer) arrived: a command still
// waiting for its text is dropped.
void end_command_sequence(CommandState &state, std::vector<std::string> &faults);

// The configuration slot a type number selects: 2, 3, 4, 6, or one slot that
// every other number shares (read and written as 142 and 143).
int32_t config_slot(int32_t config_type);
std::string config_text(const CommandState &state, int32_t config_type);
void set_config_text(CommandState &state, int32_t config_type, const std::string &text);

}  // namespace qlhid::sim

#endif

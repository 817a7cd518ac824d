// SPDX-License-Identifier: MIT
// Answer types: configuration reads come back as type 2, configuration writes
// as type 3, the information query as type 8, every other command as type 10;
// a command the module does not know gets a type-7 failure.
#include "model/commands.h"

#include <algorithm>
#include <cstring>

#include "model/wire.h"

namespace qlhid::sim {

namespace {

constexpr int32_t kSharedSlot = 0;
constexpr uint16_t kConfigReadAnswer = kTypeText2;
constexpr uint16_t kConfigWriteAnswer = kTypeText3;
constexpr uint8_t kStatusFailure = 1;

struct ConfigCode {
    uint32_t read;
    uint32_t write;
    int32_t slot;
};

constexpr ConfigCode kConfigCodes[] = {
    {117, 118, 2}, {335, 336, 3}, {337, 338, 4}, {31, 30, 6}, {142, 143, kSharedSlot},
};

struct DefaultConfig {
    int32_t slot;
    const char *text;
};

constexpr DefaultConfig kDefaultConfig[] = {
    {2, "face_threshold:80,liveness:1"},  {3, "palm_threshold:75,palm_hand:any"},
    {4, "led_level:60,ir_level:40"},      {6, "work_mode:0,sleep_after:300"},
    {kSharedSlot, "volume:5,language:0"},
};

constexpr uint32_t kModuleDataCodes[] = {104, 106, 103, 107, 122, 133, 128, 522, 520, 500,
                                         501, 550, 202, 553, 552, 521, 551, 156, 157, 158};

enum : uint32_t {
    kRegisterFace = 109,
    kRegisterPalm = 200,
    kMergePalm = 201,
    kSnapshotImage = 53,
    kSnapshotText = 51,
    kPollMatch = 22,
};

constexpr char kVersionText[] = "firmware:2.1.0,hardware:1.0,serial:";
constexpr char kInfoQuery[] = {'g', 'i', 'f', 'o'};
constexpr char kRebootTag[] = {'h', 'e', 'r', 't'};

// A tiny picture: a header ("SNAP", width, height, bits) and a 4 x 4 grey ramp.
std::vector<uint8_t> snapshot_image() {
    std::vector<uint8_t> image = {'S', 'N', 'A', 'P', 4, 0, 4, 0, 8, 0};
    for (int i = 0; i < 16; ++i) {
        image.push_back(static_cast<uint8_t>(i * 17));
    }
    return image;
}

Outcome answer(uint16_t type, const std::string &text) {
    return Outcome{true, {text_message(type, text)}};
}

Outcome answer_bytes(uint16_t type, std::vector<uint8_t> data) {
    return Outcome{true, {OutMessage{type, std::move(data), 0}}};
}

const ConfigCode *config_code(uint32_t command, bool *write) {
    for (const ConfigCode &code : kConfigCodes) {
        if (command == code.read || command == code.write) {
            *write = command == code.write;
            return &code;
        }
    }
    return nullptr;
}

bool is_module_data_code(uint32_t command) {
    return std::find(std::begin(kModuleDataCodes), std::end(kModuleDataCodes), command) !=
           std::end(kModuleDataCodes);
}

Outcome command_answer(CommandState &state, uint32_t command, const std::string &text) {
    bool write = false;
    if (const ConfigCode *code = config_code(command, &write)) {
        if (!write) {
            return answer(kConfigReadAnswer, config_text(state, code->slot));
        }
        state.config[code->slot] = text;
        return answer(kConfigWriteAnswer, "set config success");
    }
    switch (command) {
        case kRegisterFace:
            return answer(kTypeCommand,
                          "register face success,id:" + std::to_string(++state.face_records));
        case kRegisterPalm:
            return answer(kTypeCommand,
                          "register palm success,id:" + std::to_string(++state.palm_records));
        case kMergePalm:
            return answer(kTypeCommand,
                          "merge palm success,records:" + std::to_string(state.palm_records));
        case kSnapshotImage:
            return answer_bytes(kTypeCommand, snapshot_image());
        case kSnapshotText:
            return answer(kTypeCommand, "snapshot:4x4,faces:0,palms:0");
        case kPollMatch:
            if (state.matches.empty()) {
                return answer(kTypeCommand, "no match");
            } else {
                const std::string match = state.matches.front();
                state.matches.pop_front();
                return answer(kTypeCommand, match);
            }
        default:
            break;
    }
    if (is_module_data_code(command)) {
        return answer(kTypeCommand, "command:" + std::to_string(command) +
                                        ",result:success,received:" + std::to_string(text.size()));
    }
    return answer_bytes(kTypeStatus, {kStatusFailure});
}

Outcome command_message(CommandState &state, const ReceivedMessage &message,
                        std::vector<std::string> &faults) {
    const std::string text(message.data.begin(), message.data.end());
    if (state.awaiting_text) {
        state.awaiting_text = false;
        if (message.data.size() != state.pending_len) {
            faults.push_back("command " + std::to_string(state.pending_command) + " announced " +
                             std::to_string(state.pending_len) + " bytes of text, " +
                             std::to_string(message.data.size()) + " came");
        }
        return command_answer(state, state.pending_command, text);
    }
    if (state.absorb_empty_text && message.data.empty()) {
        state.absorb_empty_text = false;
        return {};
    }
    state.absorb_empty_text = false;
    CommandBlock block{};
    if (message.data.size() != kCommandBlockSize ||
        !decode_command_block(message.data.data(), &block)) {
        faults.push_back("type-10 message of " + std::to_string(message.data.size()) +
                         " bytes is no command block");
        return {};
    }
    if (block.data_len > 0) {
        state.awaiting_text = true;
        state.pending_command = block.command;
        state.pending_len = block.data_len;
        return {};
    }
    state.absorb_empty_text = true;
    return command_answer(state, block.command, std::string());
}

Outcome info_query(const CommandState &state, const ReceivedMessage &message) {
    if (message.data.size() != sizeof kInfoQuery ||
        std::memcmp(message.data.data(), kInfoQuery, sizeof kInfoQuery) != 0) {
        return answer_bytes(kTypeStatus, {kStatusFailure});
    }
    std::string text = kVersionText + state.serial_number;
    if (!state.running_image.empty()) {
        text += ",image:" + state.running_image;
    }
    return answer(kTypeInfo, text);
}

// The acknowledgement repeats the reboot value; a request without "hert" and
// a value is acknowledged with no data, which the host reads as failure.
Outcome reboot(CommandState &state, const ReceivedMessage &message) {
    if (message.data.size() != sizeof kRebootTag + 4 ||
        std::memcmp(message.data.data(), kRebootTag, sizeof kRebootTag) != 0) {
        return answer_bytes(kTypeReboot, {});
    }
    state.reboot_requested = true;
    return answer_bytes(kTypeReboot,
                        std::vector<uint8_t>(message.data.begin() + 4, message.data.end()));
}

}  // namespace

int32_t config_slot(int32_t config_type) {
    switch (config_type) {
        case 2:
        case 3:
        case 4:
        case 6:
            return config_type;
        default:
            return kSharedSlot;
    }
}

std::string config_text(const CommandState &state, int32_t config_type) {
    const int32_t slot = config_slot(config_type);
    const auto stored = state.config.find(slot);
    if (stored != state.config.end()) {
        return stored->second;
    }
    for (const DefaultConfig &entry : kDefaultConfig) {
        if (entry.slot == slot) {
            return entry.text;
        }
    }
    return std::string();
}

void set_config_text(CommandState &state, int32_t config_type, const std::string &text) {
    state.config[config_slot(config_type)] = text;
}

void end_command_sequence(CommandState &state, std::vector<std::string> &faults) {
    if (state.awaiting_text) {
        faults.push_back("command " + std::to_string(state.pending_command) +
                         " dropped: its text did not follow");
    }
    state.awaiting_text = false;
    state.absorb_empty_text = false;
}

Outcome handle_message(CommandState &state, const ReceivedMessage &message,
                       std::vector<std::string> &faults) {
    if (message.type == kTypeCommand) {
        return command_message(state, message, faults);
    }
    end_command_sequence(state, faults);
    switch (message.type) {
        case kTypeInfo:
            return info_query(state, message);
        case kTypeReboot:
            return reboot(state, message);
        default:
            faults.push_back("message type " + std::to_string(message.type) + " is no request");
            return {};
    }
}

}  // namespace qlhid::sim

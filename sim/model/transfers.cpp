// SPDX-License-Identifier: MIT
#include "model/transfers.h"

#include <algorithm>
#include <cstring>

#include "model/wire.h"

namespace qlhid::sim {

namespace {

constexpr size_t kUpgradeAnnouncementSize = 8;
constexpr size_t kNameFieldSize = 256;
constexpr size_t kFileAnnouncementSize = 8 + kNameFieldSize;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr int kStagePercents[] = {0, 50, 100};

}  // namespace

uint64_t file_digest(uint64_t digest, const uint8_t *bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        digest = (digest ^ bytes[i]) * kFnvPrime;
    }
    return digest;
}

bool parse_announcement(uint16_t type, const std::vector<uint8_t> &data, Announcement *announcement,
                        std::string *why) {
    const bool upgrade = type == kTypeUpgrade;
    const size_t expected = upgrade ? kUpgradeAnnouncementSize : kFileAnnouncementSize;
    const char *tag = upgrade ? "upgd" : "file";
    if (type != kTypeUpgrade && type != kTypeFile) {
        *why = "type " + std::to_string(type) + " is no transfer";
        return false;
    }
    if (data.size() != expected) {
        *why = std::string("announcement of ") + std::to_string(data.size()) + " bytes where " +
               std::to_string(expected) + " belong";
        return false;
    }
    if (std::memcmp(data.data(), tag, 4) != 0) {
        *why = std::string("announcement without the tag \"") + tag + "\"";
        return false;
    }
    announcement->upgrade = upgrade;
    announcement->size = get_u32(data.data() + 4);
    announcement->name.clear();
    if (!upgrade) {
        const auto field = data.begin() + 8;
        announcement->name.assign(field, std::find(field, data.end(), uint8_t{0}));
    }
    return true;
}

void receive_file_bytes(ReceivedFile &file, const uint8_t *bytes, size_t length,
                        size_t keep_limit) {
    file.digest = file_digest(file.digest, bytes, length);
    file.received_size += static_cast<uint32_t>(length);
    const size_t room = keep_limit > file.bytes.size() ? keep_limit - file.bytes.size() : 0;
    file.bytes.insert(file.bytes.end(), bytes, bytes + std::min(room, length));
}

std::vector<OutMessage> upgrade_status_messages() {
    std::vector<OutMessage> messages;
    for (int stage = 0; stage < 2; ++stage) {
        for (int percent : kStagePercents) {
            messages.push_back(text_message(
                kTypeUpgrade,
                "stage:" + std::to_string(stage) + ",progress:" + std::to_string(percent)));
        }
    }
    messages.push_back(text_message(kTypeUpgrade, "upgrade complete"));
    return messages;
}

}  // namespace qlhid::sim

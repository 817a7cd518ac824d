// SPDX-License-Identifier: MIT
// Transfers from the host: a named file (type 1) or a firmware image (type 0),
// each announced by a short message and then sent as one long data message.
#ifndef QLHID_SIM_TRANSFERS_H
#define QLHID_SIM_TRANSFERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/frames.h"
#include "model/module.h"

namespace qlhid::sim {

struct Announcement {
    bool upgrade = false;
    std::string name;  // empty for an upgrade
    uint32_t size = 0;
};

// Reads the announcement of a transfer: type 0 with "upgd" and the size (8
// bytes), or type 1 with "file", the size and a 256-byte name field (264
// bytes). False, with the reason in *why, when the message is not one.
bool parse_announcement(uint16_t type, const std::vector<uint8_t> &data, Announcement *announcement,
                        std::string *why);

// Takes the next bytes of a file: all are counted and digested, the first
// `keep_limit` kept.
void receive_file_bytes(ReceivedFile &file, const uint8_t *bytes, size_t length, size_t keep_limit);

// The module's answer once an image is in: status texts "stage:a,progress:b"
// through the first stage (a 0) and the second (a 1), then "upgrade complete".
std::vector<OutMessage> upgrade_status_messages();

}  // namespace qlhid::sim

#endif

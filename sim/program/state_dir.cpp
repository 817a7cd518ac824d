// SPDX-License-Identifier: MIT
#include "program/state_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "capture/replay_source.h"

namespace qlhid::sim::port {
namespace {

namespace fs = std::filesystem;

std::string hex_prefix(const std::vector<uint8_t> &bytes, size_t limit) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string digest_text(uint64_t digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// Tabs and line ends in a received name would break the table's lines.
std::string printable(const std::string &text) {
    std::string out;
    for (char c : text) {
        out.push_back(c == '\t' || c == '\n' || c == '\r' ? '?' : c);
    }
    return out;
}

bool write_text(const fs::path &path, const std::string &text, std::string *error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

std::string module_state_dir(const std::string &dir, size_t index) {
    return (fs::path(dir) / ("module" + std::to_string(index))).string();
}

bool clear_module_state(const std::string &dir, size_t index, std::string *error) {
    std::error_code failure;
    fs::remove_all(module_state_dir(dir, index), failure);
    if (failure) {
        *error = "cannot clear " + module_state_dir(dir, index) + ": " + failure.message();
        return false;
    }
    return true;
}

bool write_module_state(const std::string &dir, size_t index, const Module &module,
                        const std::vector<std::string> &events, std::string *error) {
    const fs::path folder = module_state_dir(dir, index);
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure) {
        *error = "cannot create " + folder.string() + ": " + failure.message();
        return false;
    }

    std::string messages;
    for (const ReceivedMessage &message : module.messages()) {
        messages += std::to_string(message.type) + "\t" + std::to_string(message.data_len) + "\t" +
                    hex_prefix(message.data, 64) + "\n";
    }
    std::string transfers;
    for (const std::vector<uint8_t> &transfer : module.out_transfers()) {
        transfers += std::to_string(transfer.size()) + "\t" + hex_prefix(transfer, 48) + "\n";
    }
    std::string files;
    const std::vector<ReceivedFile> received = module.files();
    for (size_t n = 0; n < received.size(); ++n) {
        const ReceivedFile &file = received[n];
        files += std::to_string(n) + "\t" + (file.upgrade ? "upgrade" : "file") + "\t" +
                 printable(file.name) + "\t" + std::to_string(file.announced_size) + "\t" +
                 std::to_string(file.received_size) + "\t" + digest_text(file.digest) + "\n";
        const std::string bytes(file.bytes.begin(), file.bytes.end());
        if (!write_text(folder / ("file" + std::to_string(n) + ".bin"), bytes, error)) {
            return false;
        }
    }
    std::string log;
    for (const std::string &line : events) {
        log += line + "\n";
    }
    std::string faults;
    for (const std::string &line : module.host_faults()) {
        faults += line + "\n";
    }
    std::string replay;
    if (const auto replayed = std::dynamic_pointer_cast<Replay>(module.reaction_source())) {
        for (const std::string &line : replayed->reports()) {
            replay += line + "\n";
        }
    }
    return write_text(folder / "messages.tsv", messages, error) &&
           write_text(folder / "replay.log", replay, error) &&
           write_text(folder / "transfers.tsv", transfers, error) &&
           write_text(folder / "files.tsv", files, error) &&
           write_text(folder / "events.log", log, error) &&
           write_text(folder / "faults.log", faults, error);
}

}  // namespace qlhid::sim::port

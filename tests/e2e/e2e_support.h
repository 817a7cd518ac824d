// SPDX-License-Identifier: MIT
// Small helpers shared by the end-to-end programs: checks that report and
// count failures, and readers for what qlhid-sim leaves in its state folder
// (see sim/program/state_dir.h for the layout).
//
// Each program runs in two roles: "run" inside qlhid-sim, talking to the
// virtual modules through the library, and "check" afterwards, reading what
// the modules received.
#ifndef QLHID_TESTS_E2E_SUPPORT_H
#define QLHID_TESTS_E2E_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qlhid.h"

namespace e2e {

inline int &failures() {
    static int count = 0;
    return count;
}

inline void fail_at(const char *file, int line, const std::string &what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
    ++failures();
}

template <typename A, typename B>
std::string describe(const char *expression, const A &actual, const B &expected) {
    std::ostringstream text;
    text << expression << " (got " << actual << ", expected " << expected << ")";
    return text.str();
}

#define E2E_CHECK(condition)                              \
    do {                                                  \
        if (!(condition)) {                               \
            e2e::fail_at(__FILE__, __LINE__, #condition); \
        }                                                 \
    } while (0)

#define E2E_EQ(actual, expected)                                                             \
    do {                                                                                     \
        const auto &e2e_actual = (actual);                                                   \
        const auto &e2e_expected = (expected);                                               \
        if (!(e2e_actual == e2e_expected)) {                                                 \
            e2e::fail_at(__FILE__, __LINE__,                                                 \
                         e2e::describe(#actual " == " #expected, e2e_actual, e2e_expected)); \
        }                                                                                    \
    } while (0)

// Two lists alike: the same size, and each element (as far as both go).
#define E2E_LIST_EQ(actual, expected)                                                           \
    do {                                                                                        \
        const auto &e2e_list = (actual);                                                        \
        const auto &e2e_wanted = (expected);                                                    \
        E2E_EQ(e2e_list.size(), e2e_wanted.size());                                             \
        for (size_t e2e_i = 0; e2e_i < e2e_list.size() && e2e_i < e2e_wanted.size(); ++e2e_i) { \
            E2E_EQ(e2e_list[e2e_i], e2e_wanted[e2e_i]);                                         \
        }                                                                                       \
    } while (0)

// The program's exit status: 0 when every check held.
inline int finish(const char *program) {
    if (failures() != 0) {
        std::fprintf(stderr, "%s: %d check(s) failed\n", program, failures());
        return 1;
    }
    return 0;
}

inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The lines of a text file, each split at tabs; empty when it is missing.
inline std::vector<std::vector<std::string>> read_table(const std::string &path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

inline std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    for (const auto &row : read_table(path)) {
        std::string line = row[0];
        for (size_t i = 1; i < row.size(); ++i) {
            line += "\t" + row[i];
        }
        lines.push_back(line);
    }
    return lines;
}

// The state folder of module `index`.
inline std::string module_dir(const std::string &state_dir, int index) {
    return state_dir + "/module" + std::to_string(index);
}

inline std::string hex(const uint8_t *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

inline std::string hex(const std::string &text) {
    return hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

inline std::string hex_u32(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return hex(bytes, 4);
}

// The data of a command block as the module's message log shows it.
inline std::string command_block_hex(uint32_t command, uint32_t data_len) {
    return hex(std::string("conf")) + hex_u32(command) + hex_u32(data_len);
}

// 64-bit FNV-1a, the digest qlhid-sim gives for each received file.
inline uint64_t fnv1a(const std::vector<uint8_t> &bytes) {
    uint64_t digest = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        digest = (digest ^ b) * 1099511628211ull;
    }
    return digest;
}

inline std::string digest_hex(uint64_t digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// The frame size the library uses for an endpoint of this wMaxPacketSize.
inline uint32_t frame_size(uint32_t max_packet_size) {
    return max_packet_size <= 1024 ? max_packet_size : 2048;
}

// Transfer lengths of one message of `data_len` bytes cut at `frame` bytes a
// frame, each frame 36 header bytes plus its payload.
inline std::vector<uint32_t> frame_lengths(uint32_t data_len, uint32_t frame) {
    const uint32_t capacity = frame - 36;
    const uint32_t total = data_len + 12;
    std::vector<uint32_t> lengths;
    for (uint32_t sent = 0; sent < total; sent += capacity) {
        lengths.push_back(36 + (total - sent < capacity ? total - sent : capacity));
    }
    return lengths;
}

// The USB library's names for module `i` (from 0) of qlhid-sim: libusb-0.1 on
// Linux sees /dev/bus/usb/001/(i + 2); libusb-win32 lists every device on
// "bus-0" under its driver's device number, i + 1, with vendor and product.
inline std::string module_bus_name() {
#if defined(_WIN32)
    return "bus-0";
#else
    return "001";
#endif
}
// The device name of one of the modules: on Linux the set of names of N
// modules is 002 to N + 1, whichever module has which (qlhid-sim numbers its
// modules in libusb-0.1's order).
inline std::string module_device_name(int i, uint16_t vendor = 0x2C7A, uint16_t product = 0x0504) {
    char name[64];
#if defined(_WIN32)
    std::snprintf(name, sizeof name, "\\\\.\\libusb0-%04d--0x%04x-0x%04x", i + 1,
                  static_cast<unsigned>(vendor), static_cast<unsigned>(product));
#else
    (void)vendor;
    (void)product;
    std::snprintf(name, sizeof name, "%03d", i + 2);
#endif
    return name;
}

inline long number(const char *text) {
    return std::strtol(text, nullptr, 0);
}

// Discovers the bus; true when it holds exactly `expected` modules (a check
// fails otherwise).
inline bool discovers(int32_t expected) {
    int32_t count = 0;
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, expected);
    return count == expected;
}

// Discovers the bus, which holds one module, and opens it; null when it does
// not open (a check fails).
inline QLHID_Session *open_one_module() {
    discovers(1);
    QLHID_Session *session = nullptr;
    E2E_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
    return session;
}

// A match poll with an answer of up to `capacity` bytes; *text is the answer
// without its closing NUL on success, empty otherwise.
inline int32_t poll(QLHID_Session *session, std::string *text, uint32_t capacity = 256) {
    std::vector<uint8_t> response(capacity);
    uint32_t length = capacity;
    const int32_t status = QLHID_PollMatchResult(session, response.data(), &length);
    text->clear();
    if (status == QLHID_SUCCESS && length >= 1 && length <= capacity) {
        text->assign(reinterpret_cast<const char *>(response.data()), length - 1);
    }
    return status;
}

// One part of an end-to-end program: "run" inside qlhid-sim, or "check"
// reading the state folder afterwards. `words` name the arguments after the
// part's name (for the usage line); `go` gets exactly that many.
struct Part {
    const char *words;
    std::function<void(char **args)> go;
};

inline size_t word_count(const char *words) {
    size_t count = 0;
    for (const char *at = words; *at != '\0'; ++at) {
        count += (at == words || at[-1] == ' ') && *at != ' ' ? 1 : 0;
    }
    return count;
}

// The one main of every end-to-end program: `program run ARGS...` or
// `program check STATE_DIR ARGS...` (a program without a check: run only);
// the usage line and exit status 2 for anything else, else finish()'s status.
inline int main_of(int argc, char **argv, const Part &run, const Part *check) {
    const std::pair<const char *, const Part *> parts[] = {{"run", &run}, {"check", check}};
    for (const auto &[name, part] : parts) {
        if (part != nullptr && argc >= 2 && std::strcmp(argv[1], name) == 0 &&
            static_cast<size_t>(argc) == 2 + word_count(part->words)) {
            part->go(argv + 2);
            return finish(argv[0]);
        }
    }
    std::string usage = std::string("run") + (*run.words != '\0' ? " " : "") + run.words;
    if (check != nullptr) {
        usage += std::string(" | check ") + check->words;
    }
    std::fprintf(stderr, "usage: %s %s\n", argv[0], usage.c_str());
    return 2;
}

inline int main_of(int argc, char **argv, const Part &run, const Part &check) {
    return main_of(argc, argv, run, &check);
}

inline int main_of(int argc, char **argv, const Part &run) {
    return main_of(argc, argv, run, nullptr);
}

}  // namespace e2e

#endif

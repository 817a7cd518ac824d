// SPDX-License-Identifier: MIT
#include "device_choice.h"

#include <cstdio>
#include <cstdlib>

namespace qlhidctl {

namespace {

constexpr int kMaxIndex = 2147483647;

bool all_digits(const std::string &text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A decimal number up to `limit`, without sign.
bool read_decimal(const std::string &text, long long limit, long long *value) {
    if (!all_digits(text)) {
        return false;
    }
    long long number = 0;
    for (char c : text) {
        number = number * 10 + (c - '0');
        if (number > limit) {
            return false;
        }
    }
    *value = number;
    return true;
}

// One to four hex digits, with or without "0x".
bool read_hex16(std::string text, uint16_t *value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
    }
    if (text.empty() || text.size() > 4) {
        return false;
    }
    unsigned number = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        number = number * 16 + digit;
    }
    *value = static_cast<uint16_t>(number);
    return true;
}

// Bus and device names are the USB library's; "1" and "001" are the same
// number, so numeric names compare by value.
bool same_name(const std::string &given, const std::string &name) {
    if (given == name) {
        return true;
    }
    long long a = 0;
    long long b = 0;
    return read_decimal(given, kMaxIndex, &a) && read_decimal(name, kMaxIndex, &b) && a == b;
}

std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

bool matches(const DeviceChoice &choice, const ModuleIdentity &module) {
    if (!choice.text.empty()) {
        switch (choice.kind) {
            case DeviceChoice::kIndex:
                if (module.index != choice.index) {
                    return false;
                }
                break;
            case DeviceChoice::kPlace:
                if (!same_name(choice.bus, module.bus) ||
                    !same_name(choice.device, module.device)) {
                    return false;
                }
                break;
            case DeviceChoice::kId:
                if (module.vendor_id != choice.vendor || module.product_id != choice.product) {
                    return false;
                }
                break;
        }
    }
    return !choice.serial || *choice.serial == module.serial;
}

// "-d 2c7a:0504 --serial X", as the user gave it.
std::string asked_for(const DeviceChoice &choice) {
    std::string text;
    if (!choice.text.empty()) {
        text = "-d " + choice.text;
    }
    if (choice.serial) {
        text += (text.empty() ? "--serial " : " --serial ") + *choice.serial;
    }
    return text;
}

std::string module_count(size_t count) {
    return std::to_string(count) + (count == 1 ? " module" : " modules");
}

std::string listing(const std::vector<const ModuleIdentity *> &modules) {
    std::string text;
    for (const ModuleIdentity *module : modules) {
        text += (text.empty() ? "" : "; ") + describe_module(*module);
    }
    return text;
}

}  // namespace

const char *const kDeviceForms =
    "a module index as `list` numbers them (0, 1, ...), BUS/DEV as `list` shows it (001/002), "
    "or VID:PID in hex (2c7a:0504)";

bool parse_device_choice(const std::string &text, DeviceChoice *choice, std::string *error) {
    DeviceChoice parsed;
    parsed.serial = choice->serial;
    parsed.text = text;
    const size_t slash = text.find('/');
    const size_t colon = text.find(':');
    long long index = 0;
    bool good = false;
    if (read_decimal(text, kMaxIndex, &index)) {
        parsed.kind = DeviceChoice::kIndex;
        parsed.index = static_cast<int>(index);
        good = true;
    } else if (slash != std::string::npos && slash > 0 && slash + 1 < text.size() &&
               text.find('/', slash + 1) == std::string::npos) {
        parsed.kind = DeviceChoice::kPlace;
        parsed.bus = text.substr(0, slash);
        parsed.device = text.substr(slash + 1);
        good = true;
    } else if (colon != std::string::npos) {
        parsed.kind = DeviceChoice::kId;
        good = read_hex16(text.substr(0, colon), &parsed.vendor) &&
               read_hex16(text.substr(colon + 1), &parsed.product);
    }
    if (!good) {
        *error = "-d " + text + ": takes " + kDeviceForms;
        return false;
    }
    *choice = parsed;
    return true;
}

std::string describe_module(const ModuleIdentity &module) {
    std::string text = std::to_string(module.index) + ": " + hex4(module.vendor_id) + ":" +
                       hex4(module.product_id) + " at " + module.bus + "/" + module.device;
    text += module.serial.empty() ? ", no serial" : ", serial " + module.serial;
    return text;
}

int select_module(const DeviceChoice &choice, const std::vector<ModuleIdentity> &modules,
                  std::string *error) {
    if (modules.empty()) {
        *error = "no module attached";
        return -1;
    }
    const bool by_index_only = !choice.serial && choice.kind == DeviceChoice::kIndex;
    if (by_index_only) {
        const int index = choice.text.empty() ? 0 : choice.index;
        if (index >= 0 && static_cast<size_t>(index) < modules.size()) {
            return index;
        }
    }
    std::vector<const ModuleIdentity *> all;
    std::vector<const ModuleIdentity *> matching;
    for (const ModuleIdentity &module : modules) {
        all.push_back(&module);
        if (matches(choice, module)) {
            matching.push_back(&module);
        }
    }
    if (by_index_only) {
        // Each module in every form -d and --serial take: index, VID:PID, BUS/DEV, serial.
        *error = "no module at index " + std::to_string(choice.index) + "; found " +
                 module_count(modules.size()) + ": " + listing(all);
        return -1;
    }
    if (matching.size() == 1) {
        return matching.front()->index;
    }
    if (matching.empty()) {
        *error = "no module matches " + asked_for(choice) + "; found " +
                 module_count(modules.size()) + ": " + listing(all);
    } else {
        *error = asked_for(choice) + " matches " + module_count(matching.size()) + ": " +
                 listing(matching) + "; choose one with -d BUS/DEV or --serial";
    }
    return -1;
}

}  // namespace qlhidctl

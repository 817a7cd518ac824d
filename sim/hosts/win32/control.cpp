// SPDX-License-Identifier: MIT
// The control functions of the virtual libusb0.dll (qlhid_vusb.h).
#include "qlhid_vusb.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "virtual_bus.h"

namespace bus = qlhid::sim::win32;
using qlhid::sim::Module;
using qlhid::sim::ModuleDescription;
using qlhid::sim::ModuleScript;

namespace {

// Returns the full length even when less is copied, so a caller can pass null or size 0 to learn
// the length first. Text gives up one byte to the terminator, which the returned length leaves
// out: "claim 0\n" in a buffer of 5 becomes "clai" plus the zero, and 8 is returned.
int32_t copy_out(const void *bytes, size_t length, void *out, size_t size, bool text) {
    if (out != nullptr && size > 0) {
        const size_t room = text ? size - 1 : size;
        const size_t n = std::min(length, room);
        // The data pointer of an empty vector may be null, and memcpy must not be given null even
        // for zero bytes.
        if (n > 0) {
            std::memcpy(out, bytes, n);
        }
        if (text) {
            static_cast<char *>(out)[n] = '\0';
        }
    }
    return static_cast<int32_t>(length);
}

int32_t copy_text(const std::string &text, char *out, size_t size) {
    return copy_out(text.data(), text.size(), out, size, true);
}

// Each line gets its own newline, the last one too, so an empty list gives 0 and stays distinct
// from the -1 of a missing module.
int32_t copy_lines(const std::vector<std::string> &lines, char *out, size_t size) {
    std::string text;
    for (const std::string &line : lines) {
        text += line;
        text += '\n';
    }
    return copy_text(text, out, size);
}

// Whether the script's first directive is a module line.
bool has_module_line(const std::string &script) {
    size_t pos = 0;
    while (pos < script.size()) {
        size_t end = script.find('\n', pos);
        if (end == std::string::npos) {
            end = script.size();
        }
        // The search is not bounded by the line, but a newline is not among the skipped
        // characters: a blank line gives first == end, and blanks up to the end of the script give
        // npos. Both fail the test below and the scan moves on. In "# x\n  module vendor=1" the
        // comment line is passed over, then first is 6 and word_end 12, which gives "module".
        const size_t first = script.find_first_not_of(" \t\r", pos);
        if (first < end && script[first] != '#') {
            // The whole word is compared, so "modules" does not match. The min covers a word that
            // ends the script, where word_end is npos.
            const size_t word_end = script.find_first_of(" \t\r\n", first);
            return script.compare(first, std::min(word_end, end) - first, "module") == 0;
        }
        pos = end + 1;
    }
    return false;
}

// The script line that describes a module as it is.
std::string module_line(const ModuleDescription &d) {
    // Numbers come out in decimal, so an endpoint 0x81 is written as 129. The closing newline lets
    // a caller append its script directly.
    return "module vendor=" + std::to_string(d.vendor_id) +
           " product=" + std::to_string(d.product_id) +
           " configuration=" + std::to_string(d.configuration_value) +
           " interface=" + std::to_string(d.interface_number) +
           " in-endpoint=" + std::to_string(d.in_endpoint) +
           " out-endpoint=" + std::to_string(d.out_endpoint) +
           " in=" + std::to_string(d.in_max_packet_size) +
           " out=" + std::to_string(d.out_max_packet_size) +
           " subclass=" + std::to_string(d.interface_subclass) +
           " protocol=" + std::to_string(d.interface_protocol) + "\n";
}

// The registry lock is released again before this returns, so the answer can be outdated by the
// next call. The getters that use with_module therefore start from -1, which stands if with_module
// finds the index out of range.
bool valid(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < bus::module_count();
}

}  // namespace

extern "C" {

int32_t qlhid_vusb_load(const char *script, char *error, size_t error_size) {
    std::vector<ModuleScript> modules;
    std::string why;
    if (script == nullptr || !qlhid::sim::parse_script(script, &modules, &why)) {
        copy_text(script == nullptr ? "no script" : why, error, error_size);
        return -1;
    }
    // Reached only once the whole script has parsed, so a bad script leaves the present modules in
    // place.
    bus::set_modules(modules);
    return static_cast<int32_t>(modules.size());
}

int32_t qlhid_vusb_apply(int32_t index, const char *script, char *error, size_t error_size) {
    if (script == nullptr || has_module_line(script)) {
        copy_text("a script without module lines is needed", error, error_size);
        return -1;
    }
    ModuleDescription description;
    // The callback runs before with_module returns, so it can fill the local by reference.
    if (!valid(index) || !bus::with_module(static_cast<size_t>(index), [&](Module &module) {
            description = module.description();
        })) {
        copy_text("no module " + std::to_string(index), error, error_size);
        return -1;
    }
    // Parsed as the module's own script, so that messages are cut at its sizes.
    // Line numbers in an error count that module line as line 1.
    std::vector<ModuleScript> modules;
    std::string why;
    if (!qlhid::sim::parse_script(module_line(description) + script, &modules, &why)) {
        copy_text(why, error, error_size);
        return -1;
    }
    // Parsing is finished by now, so a script with an error in it has changed nothing on the
    // module. The prepended module line guarantees that modules[0] is this module's entry.
    bus::with_module(static_cast<size_t>(index),
                     [&](Module &module) { qlhid::sim::apply_script(modules[0], module); });
    return 0;
}

int32_t qlhid_vusb_module_count(void) {
    return static_cast<int32_t>(bus::module_count());
}

int32_t qlhid_vusb_force_result(int32_t index, const char *call, int32_t result) {
    if (index < 0 || call == nullptr) {
        return -1;
    }
    // The bus checks the upper bound and the word itself, and also refuses the word for closing,
    // which cannot be forced.
    return bus::force_result(static_cast<size_t>(index), call, result) ? 0 : -1;
}

int32_t qlhid_vusb_events(int32_t index, char *out, size_t size) {
    // Needed because device_events gives an empty list for an unknown index, which would read as a
    // module without events.
    if (!valid(index)) {
        return -1;
    }
    return copy_lines(bus::device_events(static_cast<size_t>(index)), out, size);
}

int32_t qlhid_vusb_open_handles(int32_t index) {
    // Without this an unknown index would give 0, the same as a module with no open handles.
    if (!valid(index)) {
        return -1;
    }
    return static_cast<int32_t>(bus::open_handles(static_cast<size_t>(index)));
}

int32_t qlhid_vusb_host_faults(int32_t index, char *out, size_t size) {
    int32_t result = -1;
    if (valid(index)) {
        bus::with_module(static_cast<size_t>(index), [&](Module &module) {
            result = copy_lines(module.host_faults(), out, size);
        });
    }
    return result;
}

int32_t qlhid_vusb_message_count(int32_t index) {
    int32_t result = -1;
    if (valid(index)) {
        bus::with_module(static_cast<size_t>(index), [&](Module &module) {
            result = static_cast<int32_t>(module.messages().size());
        });
    }
    return result;
}

int32_t qlhid_vusb_message(int32_t index, int32_t message, uint16_t *type, uint8_t *data,
                           size_t size) {
    int32_t result = -1;
    if (valid(index) && message >= 0) {
        bus::with_module(static_cast<size_t>(index), [&](Module &module) {
            // Kept in a local so that m below refers to a list that lives until the copy is done.
            const auto messages = module.messages();
            if (static_cast<size_t>(message) >= messages.size()) {
                return;
            }
            const auto &m = messages[static_cast<size_t>(message)];
            // The type is optional and is set even when data is null, so one call can fetch the
            // type and the length needed.
            if (type != nullptr) {
                *type = m.type;
            }
            // Bytes get no terminator and may fill the whole buffer; a result larger than size
            // tells the caller that the message was cut.
            result = copy_out(m.data.data(), m.data.size(), data, size, false);
        });
    }
    return result;
}

int32_t qlhid_vusb_file_count(int32_t index) {
    int32_t result = -1;
    if (valid(index)) {
        bus::with_module(static_cast<size_t>(index), [&](Module &module) {
            result = static_cast<int32_t>(module.files().size());
        });
    }
    return result;
}

int32_t qlhid_vusb_file(int32_t index, int32_t file, qlhid_vusb_file_info *info) {
    int32_t result = -1;
    if (valid(index) && file >= 0 && info != nullptr) {
        bus::with_module(static_cast<size_t>(index), [&](Module &module) {
            const auto files = module.files();
            // Past the end, info keeps what the caller had in it and the result stays -1.
            if (static_cast<size_t>(file) >= files.size()) {
                return;
            }
            const auto &f = files[static_cast<size_t>(file)];
            *info = qlhid_vusb_file_info{};
            info->upgrade = f.upgrade ? 1 : 0;
            // The field holds 259 characters and the terminator. The full length is dropped here,
            // so the caller is not told of a cut.
            copy_text(f.name, info->name, sizeof info->name);
            info->announced_size = f.announced_size;
            info->received_size = f.received_size;
            info->digest = f.digest;
            result = 0;
        });
    }
    return result;
}

int32_t qlhid_vusb_config_text(int32_t index, int32_t type, char *out, size_t size) {
    int32_t result = -1;
    if (valid(index)) {
        bus::with_module(static_cast<size_t>(index), [&](Module &module) {
            result = copy_text(module.config_text(type), out, size);
        });
    }
    return result;
}

}  // extern "C"

// SPDX-License-Identifier: MIT
#include "script/script.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "model/frames.h"
#include "model/wire.h"

namespace qlhid::sim {

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

// The words of one line: positional words and texts, and key=value options.
struct Words {
    std::vector<Token> positional;
    std::map<std::string, std::string> options;
};

class ScriptError {
  public:
    explicit ScriptError(std::string message) : message_(std::move(message)) {}
    const std::string &message() const { return message_; }

  private:
    std::string message_;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads a quoted text from just after its opening quote; `pos` ends after the closing one.
std::string quoted_text(const std::string &line, size_t &pos) {
    std::string text;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            return text;
        }
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        if (pos >= line.size()) {
            break;
        }
        const char e = line[pos++];
        switch (e) {
            case 'n':
                text.push_back('\n');
                break;
            case 'r':
                text.push_back('\r');
                break;
            case 't':
                text.push_back('\t');
                break;
            case '0':
                text.push_back('\0');
                break;
            case '\\':
            case '"':
                text.push_back(e);
                break;
            case 'x': {
                const int high = pos < line.size() ? hex_digit(line[pos]) : -1;
                const int low = pos + 1 < line.size() ? hex_digit(line[pos + 1]) : -1;
                if (high < 0 || low < 0) {
                    throw ScriptError("\\x needs two hexadecimal digits");
                }
                text.push_back(static_cast<char>(high * 16 + low));
                pos += 2;
                break;
            }
            default:
                throw ScriptError(std::string("unknown escape \\") + e);
        }
    }
    throw ScriptError("text without its closing quote");
}

std::vector<Token> tokenize(const std::string &line) {
    std::vector<Token> tokens;
    size_t pos = 0;
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            ++pos;
            tokens.push_back(Token{quoted_text(line, pos), true});
        } else {
            const size_t end = line.find_first_of(" \t\r#\"", pos);
            const size_t stop = end == std::string::npos ? line.size() : end;
            tokens.push_back(Token{line.substr(pos, stop - pos), false});
            pos = stop;
        }
    }
    return tokens;
}

Words split_words(const std::vector<Token> &tokens, size_t from) {
    Words words;
    for (size_t i = from; i < tokens.size(); ++i) {
        const Token &token = tokens[i];
        const size_t equals = token.text.find('=');
        if (!token.quoted && equals != std::string::npos && equals > 0) {
            words.options[token.text.substr(0, equals)] = token.text.substr(equals + 1);
        } else {
            words.positional.push_back(token);
        }
    }
    return words;
}

int64_t number(const std::string &text, int64_t low, int64_t high, const char *what) {
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || value < low ||
        value > high) {
        throw ScriptError(std::string(what) + " \"" + text + "\" is not a number from " +
                          std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

std::vector<uint8_t> data_of(const Token &token) {
    if (token.quoted) {
        return std::vector<uint8_t>(token.text.begin(), token.text.end());
    }
    static const std::string kHex = "hex:";
    if (token.text.compare(0, kHex.size(), kHex) != 0) {
        throw ScriptError("data \"" + token.text + "\" is neither a quoted text nor hex:...");
    }
    const std::string digits = token.text.substr(kHex.size());
    if (digits.size() % 2 != 0) {
        throw ScriptError("hex data with an odd number of digits");
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_digit(digits[i]);
        const int low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0) {
            throw ScriptError("hex data with a character that is no hexadecimal digit");
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

void expect_positional(const Words &words, size_t count, const char *form) {
    if (words.positional.size() != count) {
        throw ScriptError(std::string("expected: ") + form);
    }
}

void allow_options(const Words &words, std::initializer_list<const char *> allowed) {
    for (const auto &option : words.options) {
        bool known = false;
        for (const char *name : allowed) {
            known = known || option.first == name;
        }
        if (!known) {
            throw ScriptError("unknown option " + option.first);
        }
    }
}

int64_t option(const Words &words, const char *name, int64_t fallback, int64_t low, int64_t high) {
    const auto found = words.options.find(name);
    return found == words.options.end() ? fallback : number(found->second, low, high, name);
}

uint16_t message_type(const Token &token) {
    return static_cast<uint16_t>(number(token.text, 0, UINT16_MAX, "message type"));
}

// The packets of an answer, status or fault line, starting at its keyword.
std::vector<InPacket> message_form(const std::vector<Token> &tokens, size_t at, uint32_t capacity) {
    if (at >= tokens.size()) {
        throw ScriptError("expected: answer, status, fault or packet");
    }
    if (capacity == 0) {
        throw ScriptError("the module's IN endpoint is too small to carry a frame");
    }
    const std::string &keyword = tokens[at].text;
    const Words words = split_words(tokens, at + 1);
    if (keyword == "answer") {
        expect_positional(words, 2, "answer TYPE DATA [delay=MS]");
        allow_options(words, {"delay"});
        const auto delay = static_cast<uint32_t>(option(words, "delay", 0, 0, UINT32_MAX));
        return message_packets(
            {OutMessage{message_type(words.positional[0]), data_of(words.positional[1]), delay}},
            capacity);
    }
    if (keyword == "status") {
        expect_positional(words, 1, "status VALUE [delay=MS]");
        allow_options(words, {"delay"});
        const auto value = static_cast<uint8_t>(number(words.positional[0].text, 0, 255, "status"));
        const auto delay = static_cast<uint32_t>(option(words, "delay", 0, 0, UINT32_MAX));
        return message_packets({OutMessage{kTypeStatus, {value}, delay}}, capacity);
    }
    if (keyword == "packet") {
        expect_positional(words, 1, "packet DATA [delay=MS]");
        allow_options(words, {"delay"});
        const auto delay = static_cast<uint32_t>(option(words, "delay", 0, 0, UINT32_MAX));
        return {InPacket{data_of(words.positional[0]), delay}};
    }
    if (keyword == "fault") {
        expect_positional(words, 3, "fault KIND TYPE DATA [frame=N] [sub-protocol=N] [delay=MS]");
        allow_options(words, {"frame", "sub-protocol", "delay"});
        FrameFault fault{};
        if (!fault_by_name(words.positional[0].text, &fault)) {
            throw ScriptError("unknown fault " + words.positional[0].text);
        }
        FaultOptions options;
        options.frame = static_cast<uint32_t>(option(words, "frame", 0, 0, UINT32_MAX));
        options.sub_protocol = static_cast<uint8_t>(option(words, "sub-protocol", 2, 0, 255));
        const auto delay = static_cast<uint32_t>(option(words, "delay", 0, 0, UINT32_MAX));
        const std::vector<Frame> frames =
            faulty_message(fault, message_type(words.positional[1]), data_of(words.positional[2]),
                           capacity, options);
        if (frames.empty()) {
            throw ScriptError(std::string("the message cannot carry the fault ") +
                              fault_name(fault) + " at a read capacity of " +
                              std::to_string(capacity) + " bytes");
        }
        return to_packets(frames, delay);
    }
    throw ScriptError("expected: answer, status, fault or packet, not " + keyword);
}

// A text option: hex:HHHH... or the value as it stands.
std::string text_option(const Words &words, const char *name, const std::string &fallback) {
    const auto found = words.options.find(name);
    if (found == words.options.end()) {
        return fallback;
    }
    if (found->second.compare(0, 4, "hex:") != 0) {
        return found->second;
    }
    const std::vector<uint8_t> bytes = data_of(Token{found->second, false});
    return std::string(bytes.begin(), bytes.end());
}

ModuleDescription module_description(const std::vector<Token> &tokens, bool *serial_given) {
    const Words words = split_words(tokens, 1);
    expect_positional(words, 0, "module [key=value]...");
    allow_options(words, {"vendor", "product", "configuration", "interface", "in-endpoint",
                          "out-endpoint", "in", "out", "manufacturer-name", "product-name",
                          "serial", "subclass", "protocol"});
    ModuleDescription d;
    d.manufacturer = text_option(words, "manufacturer-name", d.manufacturer);
    d.product = text_option(words, "product-name", d.product);
    *serial_given = words.options.count("serial") != 0;
    d.serial_number = text_option(words, "serial", d.serial_number);
    d.vendor_id = static_cast<uint16_t>(option(words, "vendor", d.vendor_id, 0, UINT16_MAX));
    d.product_id = static_cast<uint16_t>(option(words, "product", d.product_id, 0, UINT16_MAX));
    d.configuration_value =
        static_cast<uint8_t>(option(words, "configuration", d.configuration_value, 0, UINT8_MAX));
    d.interface_number =
        static_cast<uint8_t>(option(words, "interface", d.interface_number, 0, UINT8_MAX));
    d.in_endpoint = static_cast<uint8_t>(option(words, "in-endpoint", d.in_endpoint, 0, UINT8_MAX));
    d.out_endpoint =
        static_cast<uint8_t>(option(words, "out-endpoint", d.out_endpoint, 0, UINT8_MAX));
    d.interface_subclass =
        static_cast<uint8_t>(option(words, "subclass", d.interface_subclass, 0, UINT8_MAX));
    d.interface_protocol =
        static_cast<uint8_t>(option(words, "protocol", d.interface_protocol, 0, UINT8_MAX));
    d.in_max_packet_size =
        static_cast<uint16_t>(option(words, "in", d.in_max_packet_size, 0, UINT16_MAX));
    d.out_max_packet_size =
        static_cast<uint16_t>(option(words, "out", d.out_max_packet_size, 0, UINT16_MAX));
    return d;
}

class Parser {
  public:
    explicit Parser(std::vector<ModuleScript> &modules) : modules_(modules) {}

    void line(const std::vector<Token> &tokens) {
        if (tokens.empty()) {
            return;
        }
        if (tokens[0].quoted) {
            throw ScriptError("a line starts with a directive, not a text");
        }
        const std::string &keyword = tokens[0].text;
        if (keyword == "module") {
            if (in_block_) {
                throw ScriptError("module inside begin ... end");
            }
            if (!modules_.empty() && !explicit_modules_) {
                throw ScriptError("a script with module lines must begin with one");
            }
            explicit_modules_ = true;
            ModuleScript module;
            module.description = module_description(tokens, &module.serial_given);
            modules_.push_back(std::move(module));
            return;
        }
        if (modules_.empty()) {
            modules_.push_back(ModuleScript{});
        }
        if (in_block_) {
            block_line(tokens);
        } else {
            directive(tokens);
        }
    }

    void finish() {
        if (in_block_) {
            throw ScriptError("begin without end");
        }
        if (modules_.empty()) {
            modules_.push_back(ModuleScript{});
        }
    }

  private:
    ModuleScript &current() { return modules_.back(); }
    uint32_t capacity() { return read_capacity(current().description); }
    void add(std::function<void(Module &)> step) { current().steps.push_back(std::move(step)); }

    void block_line(const std::vector<Token> &tokens) {
        const std::string &keyword = tokens[0].text;
        if (keyword == "end") {
            expect_positional(split_words(tokens, 1), 0, "end");
            in_block_ = false;
            if (block_vanishes_) {
                add([packets = std::move(block_)](Module &m) {
                    m.script_packets_then_vanish(packets);
                });
            } else {
                add([packets = std::move(block_)](Module &m) { m.script_packets(packets); });
            }
            block_.clear();
            block_vanishes_ = false;
            return;
        }
        if (block_vanishes_) {
            throw ScriptError("vanish ends a begin ... end block: only end may follow it");
        }
        if (keyword == "vanish") {
            expect_positional(split_words(tokens, 1), 0, "vanish");
            block_vanishes_ = true;
            return;
        }
        if (keyword == "begin") {
            throw ScriptError("begin inside begin ... end");
        }
        std::vector<InPacket> more = message_form(tokens, 0, capacity());
        block_.insert(block_.end(), more.begin(), more.end());
    }

    void directive(const std::vector<Token> &tokens) {
        const std::string &keyword = tokens[0].text;
        const Words words = split_words(tokens, 1);
        if (keyword == "answer" || keyword == "status" || keyword == "fault" ||
            keyword == "packet") {
            add([packets = message_form(tokens, 0, capacity())](Module &m) {
                m.script_packets(packets);
            });
        } else if (keyword == "begin") {
            expect_positional(words, 0, "begin");
            in_block_ = true;
        } else if (keyword == "end") {
            throw ScriptError("end without begin");
        } else if (keyword == "silence") {
            expect_positional(words, 0, "silence");
            add([](Module &m) { m.script_silence(); });
        } else if (keyword == "vanish") {
            expect_positional(words, 0, "vanish");
            add([](Module &m) { m.script_vanish(); });
        } else if (keyword == "leftover") {
            expect_positional(words, 2, "leftover TYPE DATA [frames=N]");
            allow_options(words, {"frames"});
            if (capacity() == 0) {
                throw ScriptError("the module's IN endpoint is too small to carry a frame");
            }
            const auto frames_now =
                static_cast<uint32_t>(option(words, "frames", 1, 1, UINT32_MAX));
            SplitMessage split =
                split_message(message_type(words.positional[0]), data_of(words.positional[1]),
                              capacity(), frames_now);
            if (split.later.empty()) {
                throw ScriptError("nothing is left over: the message has no frame after frame " +
                                  std::to_string(frames_now - 1));
            }
            add([split](Module &m) { m.script_leftover(split.now, split.later); });
        } else if (keyword == "unasked") {
            add([packets = message_form(tokens, 1, capacity())](Module &m) {
                m.push_unasked(packets);
            });
        } else if (keyword == "fail-writes") {
            expect_positional(words, 2, "fail-writes FROM RESULT");
            const auto from =
                static_cast<uint32_t>(number(words.positional[0].text, 0, UINT32_MAX, "FROM"));
            const auto result =
                static_cast<int>(number(words.positional[1].text, INT32_MIN, INT32_MAX, "RESULT"));
            add([from, result](Module &m) { m.fail_writes_from(from, result); });
        } else if (keyword == "disappear") {
            expect_positional(words, 0, "disappear");
            add([](Module &m) { m.disappear(); });
        } else if (keyword == "match") {
            expect_positional(words, 1, "match TEXT");
            const std::vector<uint8_t> text = data_of(words.positional[0]);
            add([match = std::string(text.begin(), text.end())](Module &m) {
                m.queue_match(match);
            });
        } else if (keyword == "config") {
            expect_positional(words, 2, "config TYPE TEXT");
            const auto type = static_cast<int32_t>(
                number(words.positional[0].text, INT32_MIN, INT32_MAX, "TYPE"));
            const std::vector<uint8_t> text = data_of(words.positional[1]);
            add([type, value = std::string(text.begin(), text.end())](Module &m) {
                m.set_config_text(type, value);
            });
        } else if (keyword == "signal") {
            expect_positional(words, 1, "signal NAME write=N | packet=N");
            allow_options(words, {"write", "packet"});
            const std::string &name = words.positional[0].text;
            const int signal_number = name == "INT"    ? kSignalInterrupt
                                      : name == "TERM" ? kSignalTerminate
                                      : name == "HUP"  ? kSignalHangUp
                                                       : 0;
            if (signal_number == 0) {
                throw ScriptError("signal takes INT, TERM or HUP, not " + name);
            }
            const bool at_write = words.options.count("write") != 0;
            if (at_write == (words.options.count("packet") != 0)) {
                throw ScriptError("signal takes one of write=N and packet=N");
            }
            const auto at = static_cast<uint64_t>(
                option(words, at_write ? "write" : "packet", 0, 0, INT64_MAX));
            const SignalPoint point = at_write ? SignalPoint::kOutFrame : SignalPoint::kInPacket;
            add([point, at, signal_number](Module &m) {
                m.signal_program_at(point, at, signal_number);
            });
        } else if (keyword == "plug") {
            expect_positional(words, 0, "plug at=MS");
            allow_options(words, {"at"});
            if (words.options.count("at") == 0) {
                throw ScriptError("plug takes at=MS");
            }
            const auto at = static_cast<uint32_t>(option(words, "at", 0, 0, UINT32_MAX));
            add([at](Module &m) { m.schedule_plug(at, true); });
        } else if (keyword == "unplug") {
            expect_positional(words, 0, "unplug at=MS | listed=N");
            allow_options(words, {"at", "listed"});
            if ((words.options.count("at") == 0) == (words.options.count("listed") == 0)) {
                throw ScriptError("unplug takes one of at=MS and listed=N");
            }
            const auto at = static_cast<uint32_t>(option(words, "at", 0, 0, UINT32_MAX));
            const auto listed = static_cast<uint32_t>(option(words, "listed", 0, 1, UINT32_MAX));
            add([at, listed](Module &m) { m.schedule_plug(at, false, listed); });
        } else if (keyword == "keep-bytes") {
            expect_positional(words, 1, "keep-bytes N");
            const auto limit =
                static_cast<size_t>(number(words.positional[0].text, 0, INT64_MAX, "N"));
            add([limit](Module &m) { m.keep_bytes(limit); });
        } else {
            throw ScriptError("unknown directive " + keyword);
        }
    }

    std::vector<ModuleScript> &modules_;
    bool explicit_modules_ = false;
    bool in_block_ = false;
    bool block_vanishes_ = false;
    std::vector<InPacket> block_;
};

}  // namespace

bool parse_script(const std::string &text, std::vector<ModuleScript> *modules, std::string *error) {
    std::vector<ModuleScript> parsed;
    Parser parser(parsed);
    std::istringstream lines(text);
    std::string line;
    int number_of_line = 0;
    try {
        while (std::getline(lines, line)) {
            ++number_of_line;
            parser.line(tokenize(line));
        }
        parser.finish();
    } catch (const ScriptError &failure) {
        *error = "line " + std::to_string(number_of_line) + ": " + failure.message();
        return false;
    }
    *modules = std::move(parsed);
    return true;
}

bool load_script(const std::string &path, std::vector<ModuleScript> *modules, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parse_script(text.str(), modules, error);
}

void apply_script(const ModuleScript &script, Module &module) {
    for (const auto &step : script.steps) {
        step(module);
    }
}

}  // namespace qlhid::sim

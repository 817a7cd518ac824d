// SPDX-License-Identifier: MIT
// The module: takes the host's frames, puts its messages together, answers the
// requests (its own answer or a scripted reaction) and queues the answer's
// packets for the IN endpoint.
#include "model/module.h"

#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>

#include "model/commands.h"
#include "model/frames.h"
#include "model/reassembly.h"
#include "capture/replay.h"
#include "model/transfers.h"

namespace qlhid::sim {

namespace {

constexpr size_t kDefaultKeepLimit = 16u * 1024u * 1024u;

struct Reaction {
    enum Kind { kPackets, kSilence, kVanish } kind = kPackets;
    std::vector<InPacket> packets;
    std::vector<InPacket> left_over;
    bool vanish_after = false;  // gone once `packets` are taken
};

}  // namespace

struct Module::State final : MessageSink {
    explicit State(const ModuleDescription &module_description) : description(module_description) {
        reassembly.capacity = write_capacity(description);
        commands.serial_number = description.serial_number;
    }

    const ModuleDescription description;
    mutable std::mutex mutex;

    Reassembly reassembly;
    CommandState commands;
    std::optional<Announcement> announced;

    std::deque<InPacket> in_queue;
    std::deque<Reaction> reactions;
    std::vector<InPacket> left_over;
    bool gone = false;

    bool writes_failing = false;
    uint64_t failing_from = 0;
    int failing_result = 0;
    uint64_t frames_written = 0;
    uint64_t packets_taken = 0;
    size_t keep_limit = kDefaultKeepLimit;

    struct PendingSignal {
        SignalPoint point;
        uint64_t at;
        int number;
    };
    std::vector<PendingSignal> signals;
    std::function<void(int)> signal_sink;

    // Raises the signals due at `count` transfers of `point` so far.
    void raise_signals(SignalPoint point, uint64_t count) {
        for (auto it = signals.begin(); it != signals.end();) {
            if (it->point == point && it->at == count) {
                if (signal_sink) {
                    signal_sink(it->number);
                }
                it = signals.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<std::vector<uint8_t>> out_transfers;
    size_t out_bytes_kept = 0;
    uint64_t out_count = 0;
    std::vector<ReceivedMessage> messages;
    std::vector<ReceivedFile> files;
    std::vector<std::string> faults;
    std::vector<std::string> found;  // by the OUT write being taken, not yet in `faults`

    // Replay: the captured exchange, the next captured write, and whether the
    // captured answers are served (active) or none at all (silent).
    std::shared_ptr<const CapturedExchange> exchange;
    ReplayOptions replay_options;
    size_t replay_next = 0;
    bool replay_active = false;
    bool replay_silent = false;
    std::vector<std::string> replay_reports;
    // Once the packets queued now are taken, the module is gone.
    bool vanish_when_drained = false;

    // The message being received: collected here, or streamed into `file`.
    ReceivedMessage current;
    bool streaming_file = false;
    ReceivedFile file;

    void record_write(const uint8_t *data, size_t length) {
        ++out_count;
        if (length <= keep_limit - std::min(keep_limit, out_bytes_kept) &&
            out_transfers.size() + 1 == out_count) {
            out_transfers.emplace_back(data, data + length);
            out_bytes_kept += length;
        }
    }

    // Moves what was found in the OUT write just taken to `faults`.
    void note_found() {
        const std::string lead = "write " + std::to_string(out_count - 1) + ": ";
        for (std::string &line : found) {
            faults.push_back(lead + line);
        }
        found.clear();
    }

    void message_begins(uint16_t type, uint32_t data_len) override {
        current = ReceivedMessage{type, {}, data_len};
        streaming_file = announced && (type == kTypeUpgrade) == announced->upgrade &&
                         (type == kTypeUpgrade || type == kTypeFile) && data_len == announced->size;
        if (streaming_file) {
            file = ReceivedFile{};
            file.upgrade = announced->upgrade;
            file.name = announced->name;
            file.announced_size = announced->size;
        }
    }

    void message_data(const uint8_t *bytes, size_t length) override {
        if (streaming_file) {
            receive_file_bytes(file, bytes, length, keep_limit);
        } else {
            current.data.insert(current.data.end(), bytes, bytes + length);
        }
    }

    void message_ends() override {
        messages.push_back(current);
        complete();
    }

    void message_abandoned() override {
        if (streaming_file) {
            announced.reset();
            streaming_file = false;
            found.push_back("transfer abandoned after " + std::to_string(file.received_size) +
                            " of " + std::to_string(file.announced_size) + " bytes");
        }
        current = ReceivedMessage{};
    }

    void complete() {
        if (streaming_file) {
            streaming_file = false;
            announced.reset();
            files.push_back(std::move(file));
            if (files.back().upgrade) {
                respond(upgrade_status_messages());
            }
            return;
        }
        if (announced) {
            found.push_back("announced transfer of " + std::to_string(announced->size) +
                            " bytes not followed by its data");
            announced.reset();
        }
        if (current.type == kTypeUpgrade || current.type == kTypeFile) {
            end_command_sequence(commands, found);
            Announcement announcement;
            std::string why;
            if (parse_announcement(current.type, current.data, &announcement, &why)) {
                announced = announcement;
            } else {
                found.push_back(why);
            }
            return;
        }
        Outcome outcome = handle_message(commands, current, found);
        if (outcome.answer_due) {
            respond(outcome.answer);
        }
    }

    void queue(const std::vector<InPacket> &packets) {
        in_queue.insert(in_queue.end(), packets.begin(), packets.end());
    }

    // A request is complete: what was left over goes first, then the scripted
    // reaction or the module's own answer.
    void respond(const std::vector<OutMessage> &own) {
        if (replay_active || replay_silent) {
            return;  // the captured answers (or none) instead
        }
        queue(left_over);
        left_over.clear();
        if (reactions.empty()) {
            const uint32_t capacity = read_capacity(description);
            if (capacity == 0) {
                found.push_back("no answer: the IN endpoint is too small for a frame");
                return;
            }
            queue(message_packets(own, capacity));
            return;
        }
        Reaction reaction = std::move(reactions.front());
        reactions.pop_front();
        switch (reaction.kind) {
            case Reaction::kPackets:
                queue(reaction.packets);
                left_over = std::move(reaction.left_over);
                vanish_when_drained = vanish_when_drained || reaction.vanish_after;
                break;
            case Reaction::kSilence:
                break;
            case Reaction::kVanish:
                gone = true;
                break;
        }
    }

    void add_reaction(Reaction reaction) { reactions.push_back(std::move(reaction)); }

    void queue_replayed(const std::vector<InPacket> &packets) {
        for (InPacket packet : packets) {
            if (replay_options.fast) {
                packet.delay_ms = 0;
            }
            in_queue.push_back(std::move(packet));
        }
    }

    // A write while replaying: what it reports when it is the next captured
    // one, nothing when it differs (then the replay ends here).
    std::optional<int> replay_write(const uint8_t *data, size_t length) {
        const std::vector<ReplayStep> &steps = exchange->steps;
        const size_t index = replay_next;
        if (index < steps.size()) {
            const ReplayStep &step = steps[index];
            if (step.write_length == length && step.write.size() <= length &&
                (step.write.empty() || std::equal(step.write.begin(), step.write.end(), data))) {
                ++replay_next;
                if (step.result < 0) {
                    // The captured write failed: nothing reached the module.
                    gone = gone || step.result == -ENODEV;
                    return step.result;
                }
                if (length > 0) {
                    ++frames_written;
                    accept_host_frame(reassembly, data, length, *this, found);
                    note_found();
                }
                queue_replayed(step.answer);
                vanish_when_drained = vanish_when_drained || step.vanish;
                return step.result;
            }
        }
        std::string line = "write " + std::to_string(index);
        line += index < steps.size() ? " differs from the capture" : " goes beyond the capture";
        line += ": sent " + std::to_string(length) + " bytes " + hex_bytes(data, length);
        if (index < steps.size()) {
            const ReplayStep &step = steps[index];
            line += ", captured " + std::to_string(step.write_length) + " bytes " +
                    hex_bytes(step.write.data(), step.write.size());
        } else {
            line += ", the capture has " + std::to_string(steps.size()) + " writes";
        }
        line += replay_options.strict ? "; the module stays silent from here on"
                                      : "; the module answers on its own from here on";
        replay_reports.push_back(line);
        if (replay_options.report) {
            replay_options.report(line);
        }
        replay_active = false;
        replay_silent = replay_options.strict;
        return std::nullopt;
    }
};

std::string serial_for_module(size_t index) {
    char serial[24];
    std::snprintf(serial, sizeof serial, "%08zu", index + 1);
    return serial;
}

Module::Module(const ModuleDescription &description)
    : state_(std::make_unique<State>(description)) {}

Module::~Module() = default;

const ModuleDescription &Module::description() const {
    return state_->description;
}

int Module::host_write(const uint8_t *data, size_t length) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    State &s = *state_;
    s.record_write(data, length);
    if (s.gone) {
        return -ENODEV;
    }
    if (s.replay_active) {
        if (const std::optional<int> replayed = s.replay_write(data, length)) {
            return *replayed;
        }
    }
    if (length == 0) {
        // Fails only once a failing frame has been written.
        const bool failing = s.writes_failing && s.frames_written > s.failing_from;
        return failing ? s.failing_result : 0;
    }
    const bool failing = s.writes_failing && s.frames_written >= s.failing_from;
    s.raise_signals(SignalPoint::kOutFrame, s.frames_written);
    ++s.frames_written;
    if (failing) {
        return s.failing_result;
    }
    accept_host_frame(s.reassembly, data, length, s, s.found);
    s.note_found();
    return static_cast<int>(length);
}

bool Module::take_packet(InPacket *packet, int *error) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    State &s = *state_;
    if (s.in_queue.empty() && s.vanish_when_drained) {
        s.gone = true;
    }
    if (error != nullptr) {
        *error = s.gone ? -ENODEV : 0;
    }
    if (s.gone || s.in_queue.empty()) {
        return false;
    }
    *packet = std::move(s.in_queue.front());
    s.in_queue.pop_front();
    s.raise_signals(SignalPoint::kInPacket, s.packets_taken);
    ++s.packets_taken;
    return true;
}

void Module::replay(const CapturedExchange &exchange, const ReplayOptions &options) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    State &s = *state_;
    s.exchange = std::make_shared<const CapturedExchange>(exchange);
    s.replay_options = options;
    s.replay_next = 0;
    s.replay_active = true;
    s.replay_silent = false;
    s.queue_replayed(exchange.unasked);
    s.vanish_when_drained = exchange.vanish_at_start;
}

std::vector<std::string> Module::replay_reports() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->replay_reports;
}

size_t Module::replay_matched() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->replay_next;
}

size_t Module::replay_captured_writes() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->exchange ? state_->exchange->steps.size() : 0;
}

bool Module::gone() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->gone || (state_->vanish_when_drained && state_->in_queue.empty());
}

void Module::script_answer(uint16_t type, const std::vector<uint8_t> &data, uint32_t delay_ms) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Reaction reaction;
    const uint32_t capacity = read_capacity(state_->description);
    if (capacity > 0) {
        reaction.packets = message_packets({OutMessage{type, data, delay_ms}}, capacity);
    }
    state_->add_reaction(std::move(reaction));
}

void Module::script_text(uint16_t type, const std::string &text, uint32_t delay_ms) {
    script_answer(type, std::vector<uint8_t>(text.begin(), text.end()), delay_ms);
}

void Module::script_silence() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Reaction reaction;
    reaction.kind = Reaction::kSilence;
    state_->add_reaction(std::move(reaction));
}

void Module::script_packets(const std::vector<InPacket> &packets) {
    script_leftover(packets, {});
}

void Module::script_leftover(const std::vector<InPacket> &packets,
                             const std::vector<InPacket> &left_over) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Reaction reaction;
    reaction.packets = packets;
    reaction.left_over = left_over;
    state_->add_reaction(std::move(reaction));
}

void Module::script_vanish() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Reaction reaction;
    reaction.kind = Reaction::kVanish;
    state_->add_reaction(std::move(reaction));
}

void Module::script_packets_then_vanish(const std::vector<InPacket> &packets) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Reaction reaction;
    reaction.packets = packets;
    reaction.vanish_after = true;
    state_->add_reaction(std::move(reaction));
}

void Module::push_unasked(const std::vector<InPacket> &packets) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->queue(packets);
}

void Module::fail_writes_from(uint32_t from_frame, int result) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->writes_failing = true;
    state_->failing_from = state_->frames_written + from_frame;
    state_->failing_result = result;
}

void Module::stop_failing_writes() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->writes_failing = false;
}

void Module::disappear() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->gone = true;
}

void Module::signal_program_at(SignalPoint point, uint64_t at, int signal_number) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->signals.push_back({point, at, signal_number});
}

void Module::set_signal_sink(std::function<void(int)> sink) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->signal_sink = std::move(sink);
}

void Module::queue_match(const std::string &text) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->commands.matches.push_back(text);
}

void Module::set_config_text(int32_t config_type, const std::string &text) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    sim::set_config_text(state_->commands, config_type, text);
}

void Module::keep_bytes(size_t limit) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->keep_limit = limit;
}

std::vector<std::vector<uint8_t>> Module::out_transfers() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->out_transfers;
}

uint64_t Module::out_transfer_count() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->out_count;
}

std::vector<ReceivedMessage> Module::messages() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->messages;
}

std::vector<ReceivedFile> Module::files() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->files;
}

std::string Module::config_text(int32_t config_type) const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return sim::config_text(state_->commands, config_type);
}

std::vector<std::string> Module::host_faults() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->faults;
}

}  // namespace qlhid::sim

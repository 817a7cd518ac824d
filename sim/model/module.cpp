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

    // The life on the bus (follow_life).
    bool leaves_on_reboot = false;
    bool leaves_after_upgrade = false;
    std::function<void()> on_leave;
    bool leave_when_drained = false;  // once the packets queued now are taken
    uint32_t life = 0;
    std::vector<PlugChange> plug_schedule;
    uint64_t listings = 0;
    std::function<void(uint64_t)> on_listed;

    void end_life() {
        ++life;
        leave_when_drained = false;
        in_queue.clear();
        left_over.clear();
        announced.reset();
        streaming_file = false;
        current = ReceivedMessage{};
        reassembly = Reassembly{};
        reassembly.capacity = write_capacity(description);
        commands.awaiting_text = false;
        commands.absorb_empty_text = false;
    }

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

    // The source served first (active), or done and keeping the module silent.
    std::shared_ptr<ReactionSource> source;
    bool source_active = false;
    bool source_silent = false;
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
                char checksum[20];
                std::snprintf(checksum, sizeof checksum, "%016llx",
                              static_cast<unsigned long long>(files.back().digest));
                commands.running_image = checksum;
                respond(upgrade_status_messages());
                leave_when_drained = leave_when_drained || leaves_after_upgrade;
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
        if (commands.reboot_requested) {
            commands.reboot_requested = false;
            leave_when_drained = leave_when_drained || leaves_on_reboot;
        }
    }

    void queue(const std::vector<InPacket> &packets) {
        in_queue.insert(in_queue.end(), packets.begin(), packets.end());
    }

    // A request is complete: what was left over goes first, then the scripted
    // reaction or the module's own answer.
    void respond(const std::vector<OutMessage> &own) {
        if (source_active || source_silent) {
            return;  // the source's answers (or none) instead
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

    // A write while a source is active: what it reports when the source serves
    // it; nothing when the source is done with it.
    std::optional<int> served_write(const uint8_t *data, size_t length) {
        ReactionSource::Served served;
        if (!source->serve(data, length, &served)) {
            source_active = false;
            source_silent = source->silent_when_done();
            return std::nullopt;
        }
        if (served.result < 0) {
            // The write failed: nothing reached the module.
            gone = gone || served.result == -ENODEV;
            return served.result;
        }
        if (length > 0) {
            ++frames_written;
            accept_host_frame(reassembly, data, length, *this, found);
            note_found();
        }
        queue(served.answer);
        vanish_when_drained = vanish_when_drained || served.vanish;
        return served.result;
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
    if (s.source_active) {
        if (const std::optional<int> served = s.served_write(data, length)) {
            return *served;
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
    std::function<void()> left;
    {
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
        if (s.in_queue.empty() && s.leave_when_drained) {
            s.end_life();
            left = s.on_leave;
        }
    }
    if (left) {
        left();
    }
    return true;
}

void Module::follow_life(bool on_reboot, bool after_upgrade, std::function<void()> on_leave) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->leaves_on_reboot = on_reboot;
    state_->leaves_after_upgrade = after_upgrade;
    state_->on_leave = std::move(on_leave);
}

uint32_t Module::life() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->life;
}

void Module::leave_bus() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->end_life();
}

void Module::schedule_plug(uint32_t at_ms, bool attached, uint32_t listed) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->plug_schedule.push_back({at_ms, attached, listed});
}

void Module::note_listed() {
    std::function<void(uint64_t)> listener;
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        count = ++state_->listings;
        listener = state_->on_listed;
    }
    if (listener) {
        listener(count);
    }
}

void Module::follow_listings(std::function<void(uint64_t)> on_listed) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->on_listed = std::move(on_listed);
}

std::vector<Module::PlugChange> Module::plug_schedule() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->plug_schedule;
}

std::string Module::running_image() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->commands.running_image;
}

void Module::serve_from(std::shared_ptr<ReactionSource> source,
                        const std::vector<InPacket> &unasked, bool vanish_at_start) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    State &s = *state_;
    s.source = std::move(source);
    s.source_active = s.source != nullptr;
    s.source_silent = false;
    s.queue(unasked);
    s.vanish_when_drained = vanish_at_start;
}

std::shared_ptr<ReactionSource> Module::reaction_source() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->source;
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

// SPDX-License-Identifier: MIT
// The virtual recognition module: the device side of the framed protocol and a
// plausible command set, independent of how it is attached. The in-process test
// bench (virtual libusb-0.1, virtual clock) and the umockdev host behind
// qlhid-sim (real libusb-0.1) both drive this one model, so a scenario behaves
// the same on both.
//
// Thread safety: every public member may be called from any thread; the model
// serialises them internally.
#ifndef QLHID_SIM_MODULE_H
#define QLHID_SIM_MODULE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qlhid::sim {

// What the module presents on the bus.
struct ModuleDescription {
    uint16_t vendor_id = 0x2C7A;
    uint16_t product_id = 0x0504;
    uint8_t configuration_value = 1;
    uint8_t interface_number = 0;
    uint8_t in_endpoint = 0x81;   // 0: the interface has no IN endpoint
    uint8_t out_endpoint = 0x01;  // 0: the interface has no OUT endpoint
    // What the HID interface says it is: 0 and 0 for a module; 1 and 1 for a
    // boot keyboard, 1 and 2 for a boot mouse (devices that are not modules,
    // which a host must leave to their driver).
    uint8_t interface_subclass = 0;
    uint8_t interface_protocol = 0;
    uint16_t in_max_packet_size = 1024;   // wMaxPacketSize of the IN endpoint
    uint16_t out_max_packet_size = 1024;  // wMaxPacketSize of the OUT endpoint
    // String descriptors (none when empty). The serial number is also the one
    // the information text reports.
    std::string manufacturer = "Velmora";
    std::string product = "Face and palm recognition module";
    std::string serial_number = "00000001";
};

// The serial number of module `index` of a bus: "00000001" for module 0.
std::string serial_for_module(size_t index);

// One packet the module offers on its IN endpoint, `delay_ms` after the
// previous packet was taken (or after it was produced, for the first).
struct InPacket {
    std::vector<uint8_t> bytes;
    uint32_t delay_ms = 0;
};

// One complete message the module received from the host.
struct ReceivedMessage {
    uint16_t type = 0;
    std::vector<uint8_t> data;  // empty for the data message of a transfer: see files()
    uint32_t data_len = 0;      // as its header announced
};

// FNV-1a (64 bits) over a file's bytes, so that a test can compare a file too
// large to keep: digest = file_digest(file_digest(kDigestStart, a), b) for a+b.
constexpr uint64_t kDigestStart = 14695981039346656037ull;
uint64_t file_digest(uint64_t digest, const uint8_t *bytes, size_t length);

// A file delivered with a file transfer (mode 1) or an upgrade image (mode 0).
struct ReceivedFile {
    bool upgrade = false;
    std::string name;  // empty for an upgrade
    uint32_t announced_size = 0;
    std::vector<uint8_t> bytes;      // the first bytes received, up to the keep limit
    uint32_t received_size = 0;      // every byte received
    uint64_t digest = kDigestStart;  // over every byte received
};

// Where a scripted signal to the program under test is raised.
enum class SignalPoint { kOutFrame, kInPacket };

// The signals a script can name, with their POSIX numbers (the hosts that
// deliver them are POSIX ones).
constexpr int kSignalHangUp = 1;
constexpr int kSignalInterrupt = 2;
constexpr int kSignalTerminate = 15;

// What the module serves instead of its own answers and scripted reactions
// while the source has an answer (a captured exchange replayed:
// capture/replay_source.h). Called under the module's lock.
class ReactionSource {
  public:
    virtual ~ReactionSource() = default;
    struct Served {
        int result = 0;                // what the write reports: its length or a negative errno
                                       // (then nothing reaches the module)
        std::vector<InPacket> answer;  // offered after the write
        bool vanish = false;           // the module is gone once `answer` is taken
    };
    // The host wrote `length` bytes: true with *served filled when the source
    // serves this write. False when it has nothing for it; it is asked no more,
    // and from then on the module answers on its own, or never with
    // silent_when_done().
    virtual bool serve(const uint8_t *data, size_t length, Served *served) = 0;
    virtual bool silent_when_done() const = 0;
};

class Module {
  public:
    explicit Module(const ModuleDescription &description = {});
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const ModuleDescription &description() const;

    // The host wrote `length` bytes to the OUT endpoint. Returns what the write
    // reports to the host: normally `length`, or a scripted short count or
    // negative errno. A zero-length write is recorded and otherwise ignored.
    int host_write(const uint8_t *data, size_t length);

    // Takes the next IN packet, if one is waiting; false when the module has
    // nothing to send now. *error is set to a negative errno instead of a
    // packet when the module has disappeared (then the result is false).
    bool take_packet(InPacket *packet, int *error);

    // True once the module has been told to disappear: every transfer fails.
    bool gone() const;

    // Scripting (see script.h for the text form that qlhid-sim reads).
    // Each call queues one reaction, used for the next request instead of the
    // module's own answer. A request is what the host awaits an answer to: a
    // command block without text, a command's text, the information query, a
    // reboot request, an upgrade image (whose own answer is the whole run of
    // status texts). The request still takes effect (a configuration text is
    // stored, a file kept). Messages are cut at the host's read payload
    // capacity; `delay_ms` is the wait before the first packet.
    void script_answer(uint16_t type, const std::vector<uint8_t> &data, uint32_t delay_ms = 0);
    void script_text(uint16_t type, const std::string &text, uint32_t delay_ms = 0);
    void script_silence();
    // Raw packets as the next reaction, for faults (see frames.h builders).
    void script_packets(const std::vector<InPacket> &packets);
    // `packets` as the next reaction; `left_over` is offered when the request
    // after it arrives, ahead of that request's answer (a frame left over).
    void script_leftover(const std::vector<InPacket> &packets,
                         const std::vector<InPacket> &left_over);
    // As the next reaction the module disappears instead of answering.
    void script_vanish();
    // As the next reaction `packets`, and once they are taken the module disappears.
    void script_packets_then_vanish(const std::vector<InPacket> &packets);
    // Packets offered at once, before any request (an unasked message, a
    // frame left over from an earlier exchange).
    void push_unasked(const std::vector<InPacket> &packets);
    // From the `from_frame`-th OUT write after this call on (0 = the next),
    // every write reports `result` instead of the length. Writes are counted
    // as frames: zero-length writes do not count, but once a failing frame
    // has been written they report `result` too. A failed frame does not reach
    // the module.
    void fail_writes_from(uint32_t from_frame, int result);
    void stop_failing_writes();
    // The module disappears: every later transfer fails with -ENODEV.
    void disappear();
    // A match result the next match poll answers with (else "no match").
    void queue_match(const std::string &text);
    // The text the next read of this configuration type answers with.
    void set_config_text(int32_t config_type, const std::string &text);
    // How much of long transfers the module keeps (16 MiB unless set), so a
    // large file costs no memory: each file received keeps its first `limit`
    // bytes in ReceivedFile::bytes (size and digest cover them all), and OUT
    // writes are recorded while the recorded bytes stay within `limit`, later
    // ones only counted.
    void keep_bytes(size_t limit);
    // A scripted interruption of the program that drives the module: when the
    // module takes its `at`-th OUT frame (zero-length writes do not count) or
    // hands out its `at`-th IN packet, counted from the first, it passes
    // `signal_number` to the signal sink before it answers, so the signal is
    // there before the program sees that transfer complete. Once.
    void signal_program_at(SignalPoint point, uint64_t at, int signal_number);
    // Who delivers such signals: qlhid-sim sends them to the program it runs.
    // Without a sink (the in-process bench) they are dropped.
    void set_signal_sink(std::function<void(int)> sink);

    // A module's life on the bus, for a host that follows it (qlhid-sim).
    // With `on_reboot`, a module that has acknowledged a reboot request
    // leaves the bus once the host has taken the acknowledgement; with
    // `after_upgrade`, so does a module once the host has taken its "upgrade
    // complete". Leaving ends the module's present life (leave_bus) and then
    // calls `on_leave` (on the thread that took the packet, outside the
    // module's lock); the host takes the device off its bus and brings it back
    // later. Without this call (the in-process bench) a module stays.
    void follow_life(bool on_reboot, bool after_upgrade, std::function<void()> on_leave);
    // The number of the module's present life: 0 at first, one more each time
    // it leaves the bus. A host's device belongs to one life and is gone
    // (every transfer and set-up call fails with -ENODEV) once it is over.
    uint32_t life() const;
    // The module leaves the bus now (pulled, or rebooting): its present life
    // ends, and what was under way (answers not taken, a message half
    // received, an announced transfer) is dropped; what it stores stays.
    void leave_bus();
    // Plugging by script ("unplug at=MS", "unplug listed=N", "plug at=MS"):
    // the times, counted from when the host starts serving, at which it pulls
    // the module or plugs it in again, in the order given; or, with `listed`
    // above 0, the module is pulled as the host lists it for the listed-th
    // time (see note_listed), whenever that is.
    struct PlugChange {
        uint32_t at_ms = 0;
        bool attached = false;
        uint32_t listed = 0;
    };
    void schedule_plug(uint32_t at_ms, bool attached, uint32_t listed = 0);
    std::vector<PlugChange> plug_schedule() const;
    // The host has listed the module once more (a walk of the bus asked its
    // device for its connection): `on_listed` gets the count so far, outside
    // the module's lock, on the thread that listed it.
    void note_listed();
    void follow_listings(std::function<void(uint64_t)> on_listed);
    // What the information text says the module runs: the checksum of the
    // last upgrade image installed (file_digest, 16 hexadecimal digits),
    // empty before any.
    std::string running_image() const;

    // From now on every host write goes to `source` first (see ReactionSource):
    // `unasked` is offered at once, and with `vanish_at_start` the module is
    // gone once it has been taken.
    void serve_from(std::shared_ptr<ReactionSource> source, const std::vector<InPacket> &unasked,
                    bool vanish_at_start);
    // The source given to serve_from, if any.
    std::shared_ptr<ReactionSource> reaction_source() const;

    // What the module saw.
    std::vector<std::vector<uint8_t>> out_transfers() const;  // every OUT write, as written
    uint64_t out_transfer_count() const;            // every OUT write, also those past keep_bytes
    std::vector<ReceivedMessage> messages() const;  // complete messages, in order
    std::vector<ReceivedFile> files() const;        // completed transfers
    // The text a read of this configuration type gives now. Types other than
    // 2, 3, 4 and 6 share one text (commands 142 and 143).
    std::string config_text(int32_t config_type) const;
    // What the module found wrong in what the host wrote, one line each, led
    // by the number of the OUT write ("write 3: bad magic"); a frame found
    // wrong is dropped.
    std::vector<std::string> host_faults() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qlhid::sim

#endif

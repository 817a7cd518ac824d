// SPDX-License-Identifier: MIT
// One USB request block event as a bus monitor records it: a submission, a
// completion or a refused submission, with its endpoint, status, time and
// data. The capture writer turns these into a usbmon pcap file, the capture
// reader gets them back from usbmon and USBPcap captures, and replay serves a
// module from them.
#ifndef QLHID_SIM_USB_CAPTURE_H
#define QLHID_SIM_USB_CAPTURE_H

#include <array>
#include <cstdint>
#include <vector>

namespace qlhid::sim {

enum class UrbEventKind : uint8_t {
    kSubmit,       // 'S': the host submitted the URB
    kComplete,     // 'C': the URB completed (or was cancelled)
    kSubmitError,  // 'E': the submission was refused
};

enum class TransferType : uint8_t { kIsochronous = 0, kInterrupt = 1, kControl = 2, kBulk = 3 };

// Status values as Linux gives them, negated errno.
constexpr int32_t kUrbInProgress = -115;  // -EINPROGRESS: the status of every submission
constexpr int32_t kUrbCancelled = -2;     // -ENOENT
constexpr int32_t kUrbNoDevice = -19;     // -ENODEV
constexpr int32_t kUrbOverflow = -75;     // -EOVERFLOW
constexpr int32_t kUrbShutdown = -108;    // -ESHUTDOWN
constexpr int32_t kUrbReset = -104;       // -ECONNRESET: unlinked by the host

struct UrbEvent {
    UrbEventKind kind = UrbEventKind::kSubmit;
    uint64_t urb_id = 0;  // the same in a URB's submission and completion
    TransferType transfer = TransferType::kInterrupt;
    uint8_t endpoint = 0;  // address with the direction bit (0x80 = IN)
    uint16_t bus = 0;
    uint8_t device = 0;
    int64_t time_us = 0;  // microseconds since 1970
    int32_t status = 0;
    // The URB's length: what was asked for in a submission, what moved in a
    // completion.
    uint32_t length = 0;
    // False when the capture does not say how much a completion moved (an OUT
    // completion of USBPcap); then a successful one moved all of it.
    bool length_is_actual = true;
    // The bytes that moved with this event: an OUT transfer's data at its
    // submission, an IN transfer's at its completion (may be shorter than
    // `length` when the capture cut it).
    std::vector<uint8_t> data;
    bool has_setup = false;  // a control submission's setup packet
    std::array<uint8_t, 8> setup{};
    int32_t interval = 0;  // polling interval of an interrupt endpoint, in frames

    bool is_in() const { return (endpoint & 0x80) != 0; }
};

}  // namespace qlhid::sim

#endif

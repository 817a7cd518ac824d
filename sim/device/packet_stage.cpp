// SPDX-License-Identifier: MIT
#include "device/packet_stage.h"

#include <cerrno>
#include <utility>

namespace qlhid::sim::port {

// Holds at most one packet between reads: takes it from the module, waits until due_us_, then
// delivers or drops it. The module is asked for another only when the stage is empty.
InStep PacketStage::next(Module &module, int64_t now_us, size_t room) {
    InStep step;
    if (module.gone()) {
        staged_.reset();
        step.kind = InStep::kFailed;
        step.error = -ENODEV;
        return step;
    }
    if (!staged_) {
        InPacket packet;
        int error = 0;
        if (!module.take_packet(&packet, &error)) {
            step.kind = error < 0 ? InStep::kFailed : InStep::kNothing;
            step.error = error;
            return step;
        }
        // Widened to 64 bits before the multiplication. A packet with delay_ms 5 taken at 1000 is
        // due at 6000.
        due_us_ = now_us + static_cast<int64_t>(packet.delay_ms) * 1000;
        staged_ = std::move(packet);
    }
    if (now_us < due_us_) {
        step.kind = InStep::kLater;
        step.due_us = due_us_;
        return step;
    }
    std::vector<uint8_t> bytes = std::move(staged_->bytes);
    staged_.reset();
    if (bytes.size() > room) {
        step.kind = InStep::kOverflow;
        step.size = bytes.size();
        return step;
    }
    step.kind = InStep::kPacket;
    step.bytes = std::move(bytes);
    return step;
}

}  // namespace qlhid::sim::port

// SPDX-License-Identifier: MIT
// The IN side of a module as every host serves it. The module offers its
// packets one at a time, each `delay_ms` after the one before was taken; the
// stage holds the packet taken until it is due. A packet longer than the read
// that takes it fails that read and is lost, as a host controller fails the
// transfer rather than cut it. What was on its way is lost with a module that
// has gone.
//
// Times are microseconds on a clock of the host's choosing (any origin, never
// going back). Not synchronised: the host serialises the calls for a device.
#ifndef QLHID_SIM_PORT_PACKET_STAGE_H
#define QLHID_SIM_PORT_PACKET_STAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/module.h"

namespace qlhid::sim::port {

// What a read finds.
struct InStep {
    enum Kind {
        kPacket,    // `bytes` go to the read
        kOverflow,  // the packet due was longer than the read (`size` bytes); it is lost
        kLater,     // a packet is staged until `due_us`
        kNothing,   // the module has nothing to send now
        kFailed,    // the module has gone: `error`, a negative errno
    } kind = kNothing;
    std::vector<uint8_t> bytes;
    size_t size = 0;
    int64_t due_us = 0;
    int error = 0;
};

class PacketStage {
  public:
    // The next step of a read of `room` bytes at `now_us`.
    InStep next(Module &module, int64_t now_us, size_t room);

  private:
    std::optional<InPacket> staged_;
    int64_t due_us_ = 0;
};

}  // namespace qlhid::sim::port

#endif

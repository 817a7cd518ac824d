// SPDX-License-Identifier: MIT
// What a module's device saw besides the protocol, one line each, in the same
// words on every host: "setconfiguration 1", "claim 0", "release 0",
// "overflow 1100 > 1024", and the host's own (an unhandled request, say).
// Written to events.log in the state folder.
//
// Thread safety: every member may be called from any thread.
#ifndef QLHID_SIM_PORT_DEVICE_EVENTS_H
#define QLHID_SIM_PORT_DEVICE_EVENTS_H

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "device/setup_calls.h"

namespace qlhid::sim::port {

class DeviceEvents {
  public:
    void note(std::string line);
    void setup(SetupCall call, long value);
    // A packet of `size` bytes met a read of `room`.
    void overflow(size_t size, size_t room);
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace qlhid::sim::port

#endif

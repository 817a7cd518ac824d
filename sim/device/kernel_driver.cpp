// SPDX-License-Identifier: MIT
#include "device/kernel_driver.h"

namespace qlhid::sim::port {

// Moves one driver name between two strings: detach() keeps it in detached_, attach() copies it
// back without clearing it, and bound() and refusal() go by name_ alone.
int KernelDriver::detach() {
    if (!bound()) {
        return kErrNoData;
    }
    detached_ = name_;
    name_.clear();
    return 0;
}

int KernelDriver::attach() {
    if (bound()) {
        return kErrBusy;
    }
    if (detached_.empty()) {
        return kErrNoData;
    }
    name_ = detached_;
    return 0;
}

int KernelDriver::refusal(SetupCall call) const {
    if (!bound()) {
        return 0;
    }
    return call == SetupCall::kSetConfiguration || call == SetupCall::kClaim ? kErrBusy : 0;
}

}  // namespace qlhid::sim::port

// SPDX-License-Identifier: MIT
// The kernel driver a Linux host binds to a module's HID interface when it is
// plugged in (usbhid), as usbfs shows it to a program: named by GETDRIVER,
// unbound by DISCONNECT, and in the way of a configuration and a claim while
// it holds the interface. Hosts without kernel drivers (Windows) have none.
//
// Not synchronised: the host serialises the calls for each device.
#ifndef QLHID_SIM_PORT_KERNEL_DRIVER_H
#define QLHID_SIM_PORT_KERNEL_DRIVER_H

#include <string>
#include <utility>

#include "device/setup_calls.h"

namespace qlhid::sim::port {

// Linux's errno values, negated, as usbfs gives them.
constexpr int kErrBusy = -16;    // EBUSY
constexpr int kErrNoData = -61;  // ENODATA

// The name of the kernel's HID driver.
constexpr const char *kHidDriver = "usbhid";

class KernelDriver {
  public:
    KernelDriver() = default;
    explicit KernelDriver(std::string name) : name_(std::move(name)) {}

    // The bound driver's name; empty when none is bound.
    const std::string &name() const { return name_; }
    bool bound() const { return !name_.empty(); }

    // Unbinds the driver (USBDEVFS_DISCONNECT): 0, or kErrNoData when none was
    // bound.
    int detach();
    // Binds the driver detached last again (USBDEVFS_CONNECT, as libusb-1.0's
    // libusb_attach_kernel_driver sends it): 0; kErrBusy when a driver is
    // bound; kErrNoData when none was ever detached.
    int attach();

    // What usbfs answers `call` while the driver is bound: kErrBusy for a
    // configuration and a claim; 0 when it does not stand in the way.
    int refusal(SetupCall call) const;

  private:
    std::string name_;
    std::string detached_;
};

}  // namespace qlhid::sim::port

#endif

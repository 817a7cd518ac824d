// SPDX-License-Identifier: MIT
// A umockdev testbed holding virtual modules: each port device is added as a
// USB device node under /dev/bus/usb/001/ with its own usbfs request handler.
// Creating the host puts the testbed's UMOCKDEV_DIR into this process's
// environment, so a program started from here with umockdev's preload library
// sees exactly these modules.
#ifndef QLHID_SIM_UMOCKDEV_TESTBED_HOST_H
#define QLHID_SIM_UMOCKDEV_TESTBED_HOST_H

#include <umockdev.h>

#include <memory>
#include <string>
#include <vector>

#include "device/port_device.h"
#include "hosts/umockdev/usbfs_device.h"

namespace qlhid::sim::umockdev {

class TestbedHost {
  public:
    TestbedHost();
    ~TestbedHost();
    TestbedHost(const TestbedHost &) = delete;
    TestbedHost &operator=(const TestbedHost &) = delete;

    // Adds the devices on bus 1 with the device numbers 2 to N + 1, numbered so
    // that libusb-0.1 lists devices[i] at position i: it lists a bus's devices
    // in the order in which their folder gives them, which the host learns
    // from a folder of the same names made the same way. Each device starts
    // with `kernel_driver` bound to its interface ("" for none). The devices
    // must outlive the host. False with *error set on failure; *warning is set
    // when the bus folder lists them otherwise after all.
    bool add_devices(const std::vector<port::PortDevice *> &devices,
                     const std::string &kernel_driver, std::string *warning, std::string *error);

    // The device number of devices[i], after add_devices.
    int device_number(size_t i) const;

    // Devices added from now on record their transfers in `capture` (null: none).
    void set_capture(PcapWriter *capture) { capture_ = capture; }

    // The testbed's root folder (what UMOCKDEV_DIR holds).
    std::string root_dir() const;

    // A module's life after add_devices (one thread at a time: BusLife's).
    // Takes module i off the bus: its device node and sysfs folder go, then
    // the program's device monitors hear "remove" (uevents.h; not through
    // umockdev's own sender, which looks the device up through libudev in the
    // calling process and so works only under its preload library); the
    // device stays to answer what the program still sends on an open node
    // (ENODEV, the module's life being over). Nothing when it is off already.
    void unplug(size_t i);
    // Plugs module i in again as a new device of its present life, at the next
    // free device number, the kernel driver bound again; then the monitors
    // hear "add". Nothing when it is on the bus. False with *error set on failure.
    bool plug(size_t i, std::string *error);
    bool attached(size_t i) const;

    // Stops serving every module; call once the program under test has ended.
    void stop();

  private:
    int next_number();
    // Tells the program's device monitors that module i's present device
    // came ("add") or went ("remove").
    void announce(size_t i, const char *action);

    UMockdevTestbed *testbed_ = nullptr;
    PcapWriter *capture_ = nullptr;
    std::vector<std::unique_ptr<UsbfsDevice>> devices_;  // by the order given
    std::vector<int> numbers_;
    std::vector<port::PortDevice *> ports_;  // each module's present device
    std::vector<bool> attached_;
    std::string kernel_driver_;
    int last_number_ = 1;
    uint64_t events_ = 0;  // device events sent, the last one's number
    // Devices of lives that are over, and those made for later lives.
    std::vector<std::unique_ptr<UsbfsDevice>> retired_;
    std::vector<std::unique_ptr<port::PortDevice>> later_ports_;
};

}  // namespace qlhid::sim::umockdev

#endif

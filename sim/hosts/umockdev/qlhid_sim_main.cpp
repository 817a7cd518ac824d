// SPDX-License-Identifier: MIT
// qlhid-sim: runs a program against virtual recognition modules on an
// emulated USB bus, the way umockdev-run does for recorded devices. The program
// reaches the modules through the real libusb-0.1 and usbfs requests that
// umockdev's preload library hands to this process.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/pcap_writer.h"
#include "capture/replay_source.h"
#include "program/composition.h"
#include "device/kernel_driver.h"
#include "program/options.h"
#include "device/port_device.h"
#include "program/state_dir.h"
#include "hosts/umockdev/bus_life.h"
#include "hosts/umockdev/child_process.h"
#include "hosts/umockdev/testbed_host.h"

namespace {

using namespace qlhid::sim;
using namespace qlhid::sim::umockdev;

// A script names its signals by their POSIX numbers.
static_assert(kSignalHangUp == SIGHUP && kSignalInterrupt == SIGINT && kSignalTerminate == SIGTERM);

// Which node belongs to which module depends on the folder order found in
// TestbedHost::add_devices, so module 0 need not be node 002.
const port::HostWords kHostWords = {
    "on an emulated USB bus\n"
    "(umockdev), serving them until COMMAND ends; exits with its status\n"
    "(128 + signal when it was killed).\n",
    "Module i is the i-th device libusb-0.1 lists (index i of QLHIDLib and of\n"
    "qlhidctl -d), one of /dev/bus/usb/001/002 to 001/(N + 1); its serial number\n"
    "is i + 1 in eight digits (00000001 for module 0).\n",
};

// Returns the command's status, 127 when run_child gives none, or what setup_failed returns. The
// port devices are declared first because the host, the capture and BusLife below all work with
// them and must be gone before they are.
int serve(const port::Options &options, const std::vector<ModuleScript> &scripts) {
    std::string error;
    std::vector<std::unique_ptr<port::PortDevice>> devices;
    // Borrowed pointers in module order. The same index names a module here, in the host and in
    // the state folder.
    std::vector<port::PortDevice *> served;
    for (const ModuleScript &script : scripts) {
        devices.push_back(std::make_unique<port::PortDevice>(script));
        devices.back()->module().set_signal_sink(signal_child);
        // The errno is stored negated because UsbfsDevice::refuse reads a forced result below zero
        // as an error: 16 becomes -16 and reaches the program as -1 with errno 16.
        if (options.detach_errno != 0) {
            devices.back()->forced().force(port::SetupCall::kDetach, -options.detach_errno);
        }
        served.push_back(devices.back().get());
    }
    if (!options.state_dir.empty()) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (!port::clear_module_state(options.state_dir, i, &error)) {
                return port::setup_failed(error);
            }
        }
    }

    PcapWriter capture;
    if (!options.pcap.empty() && !capture.open(options.pcap, &error)) {
        return port::setup_failed(error);
    }
    const std::string helper = preload_helper(&error);
    if (helper.empty()) {
        return port::setup_failed(error);
    }
    int status = 0;
    {
        // The testbed lives in this block only, so it is gone before the capture is closed and the
        // modules' state is written.
        TestbedHost host;
        // Has to come before add_devices, which hands the capture to each port device as it adds
        // it.
        host.set_capture(options.pcap.empty() ? nullptr : &capture);
        std::string warning;
        if (!host.add_devices(served, options.kernel_driver ? port::kHidDriver : "", &warning,
                              &error)) {
            return port::setup_failed(error);
        }
        // An unforeseen listing order does not end the run; the message tells which index reaches
        // which module.
        if (!warning.empty()) {
            std::fprintf(stderr, "qlhid-sim: %s\n", warning.c_str());
        }
        BusLife life(host, served, options.reboots, options.upgrade_reboots, options.reboot_ms);
        const std::string control = host.root_dir() + "/qlhid-sim-control";
        if (!life.start(control, &error)) {
            return port::setup_failed(error);
        }
        // Set in this process's own environment because the next line builds the child's from
        // environ.
        setenv(kControlVariable, control.c_str(), 1);
        status = run_child(options.command, child_environment(environ, helper), &error);
        // BusLife goes first, since it plugs and unplugs modules while host.stop() walks the same
        // device lists without a lock.
        life.stop();
        host.stop();
    }
    // A negative status means that run_child has no exit status to pass on; 127 is what a shell
    // gives for a command it cannot find.
    if (status < 0) {
        std::fprintf(stderr, "qlhid-sim: %s\n", error.c_str());
        status = 127;
    }
    // By now no module is served any more, so no further transfer can reach the capture. A failure
    // here replaces the command's own status.
    if (!capture.close(&error)) {
        return port::setup_failed(error);
    }
    if (!options.replay.empty()) {
        // The cast gives null when module 0 reacts from something other than a replay, and then
        // nothing is reported.
        const auto replayed =
            std::dynamic_pointer_cast<Replay>(devices[0]->module().reaction_source());
        // A shortfall is told only when reports() is empty, and it leaves the exit status alone.
        if (replayed && replayed->reports().empty() &&
            replayed->matched() < replayed->captured_writes()) {
            std::fprintf(stderr,
                         "qlhid-sim: replay: the program made %zu of the %zu captured writes\n",
                         replayed->matched(), replayed->captured_writes());
        }
    }
    if (!options.state_dir.empty()) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (!port::write_module_state(options.state_dir, i, devices[i]->module(),
                                          devices[i]->events().lines(), &error)) {
                return port::setup_failed(error);
            }
        }
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    return port::host_main(argc, argv, kHostWords, serve);
}

// SPDX-License-Identifier: MIT
// The modules' lives on the testbed's bus while the program runs: a module
// that reboots leaves and comes back later as a new device; scripts pull and
// plug modules at set times; and the program under test (or anyone) pulls,
// plugs and reboots modules by writing lines to a control FIFO while it runs:
//   unplug I | plug I | reboot I      (I: the module's number, from 0)
// Each change is made on a thread of this object's own, in the order due, so
// the testbed is changed from one thread only. A script's unplug by listing
// ("unplug listed=N") comes when the host lists the module that often; a
// script's plug that comes due before it waits for it, and is made at once
// after it.
#ifndef QLHID_SIM_UMOCKDEV_BUS_LIFE_H
#define QLHID_SIM_UMOCKDEV_BUS_LIFE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/port_device.h"
#include "hosts/umockdev/testbed_host.h"

namespace qlhid::sim::umockdev {

// The environment variable that names the control FIFO in the program's
// environment.
constexpr const char *kControlVariable = "QLHID_SIM_CONTROL";

class BusLife {
  public:
    // `reboots`/`upgrade_reboots`: see port::Options. The host's devices must
    // have been added; both must outlive this object.
    BusLife(TestbedHost &host, const std::vector<port::PortDevice *> &devices, bool reboots,
            bool upgrade_reboots, uint32_t reboot_ms);
    ~BusLife();
    BusLife(const BusLife &) = delete;
    BusLife &operator=(const BusLife &) = delete;

    // Makes the control FIFO at `path` and starts following: the scripts'
    // times count from here. False with *error set when the FIFO cannot be made.
    bool start(const std::string &path, std::string *error);
    // Stops following (pending changes are dropped); before the host stops.
    void stop();

  private:
    enum class Change { kLeave, kUnplug, kPlug, kReboot, kListedUnplug, kScriptPlug };
    struct Due {
        std::chrono::steady_clock::time_point at;
        size_t module;
        Change change;
    };

    void post(size_t module, Change change, std::chrono::milliseconds after);
    void keep();          // the keeper thread: makes the changes when due
    void read_control();  // the control thread: turns lines into changes
    void make(const Due &due);

    TestbedHost &host_;
    std::vector<port::PortDevice *> devices_;
    bool reboots_;
    bool upgrade_reboots_;
    std::chrono::milliseconds reboot_time_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Due> due_;
    std::vector<uint32_t> unplugs_awaited_;  // per module: listed unplugs not made yet
    std::vector<uint32_t> plugs_held_;       // per module: script plugs waiting for them
    bool stopping_ = false;
    std::thread keeper_;
    std::thread control_;
    std::string control_path_;
    int control_fd_ = -1;
};

}  // namespace qlhid::sim::umockdev

#endif

// SPDX-License-Identifier: MIT
#include "hosts/umockdev/bus_life.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

namespace qlhid::sim::umockdev {

// Runs a time-ordered queue of plug and unplug changes. Schedules, module callbacks and control
// lines all enter it through post(); the keeper thread takes the earliest entry in keep() and
// carries it out in make(), which may post a follow-up such as the plug that ends a reboot. Once
// the threads run, mutex_ guards the queue, the per-module counts and the stopping flag. The flag
// is never cleared, so an object serves one start() and one stop().
BusLife::BusLife(TestbedHost &host, const std::vector<port::PortDevice *> &devices, bool reboots,
                 bool upgrade_reboots, uint32_t reboot_ms)
    : host_(host),
      devices_(devices),
      reboots_(reboots),
      upgrade_reboots_(upgrade_reboots),
      reboot_time_(reboot_ms) {}

BusLife::~BusLife() {
    stop();
}

bool BusLife::start(const std::string &path, std::string *error) {
    // mkfifo() fails if the path exists, so a FIFO left by an earlier run goes first; having none
    // to remove is no error.
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
        *error = "cannot make the control FIFO " + path + ": " + std::strerror(errno);
        return false;
    }
    // Read and write: the FIFO never reads as ended while nobody writes.
    control_fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (control_fd_ < 0) {
        *error = "cannot open the control FIFO " + path + ": " + std::strerror(errno);
        return false;
    }
    control_path_ = path;
    unplugs_awaited_.assign(devices_.size(), 0);
    plugs_held_.assign(devices_.size(), 0);
    for (size_t i = 0; i < devices_.size(); ++i) {
        Module &module = devices_[i]->module();
        if (reboots_) {
            // Called on the module's worker thread: the change is made on ours.
            module.follow_life(true, upgrade_reboots_, [this, i] {
                post(i, Change::kLeave, std::chrono::milliseconds(0));
            });
        }
        std::vector<uint64_t> listings;
        for (const Module::PlugChange &change : module.plug_schedule()) {
            if (change.listed > 0) {
                listings.push_back(change.listed);
                // Counted before the keeper thread starts, so even a script plug due at 0 ms finds
                // the full number of listed unplugs to wait for.
                std::lock_guard<std::mutex> lock(mutex_);
                ++unplugs_awaited_[i];
                continue;
            }
            post(i, change.attached ? Change::kScriptPlug : Change::kUnplug,
                 std::chrono::milliseconds(change.at_ms));
        }
        if (!listings.empty()) {
            // Called on the thread that listed it: the change is made on ours.
            module.follow_listings([this, i, listings](uint64_t count) {
                if (std::find(listings.begin(), listings.end(), count) != listings.end()) {
                    post(i, Change::kListedUnplug, std::chrono::milliseconds(0));
                }
            });
        }
    }
    // Started last: changes posted above simply wait in the queue until the keeper runs.
    keeper_ = std::thread([this] { keep(); });
    control_ = std::thread([this] { read_control(); });
    return true;
}

// Only the first call does the work, so the destructor may follow an explicit stop(). It also
// copes with a start() that failed: threads that never ran are not joinable and an unopened FIFO
// has descriptor -1.
void BusLife::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        due_.clear();
    }
    changed_.notify_all();
    for (size_t i = 0; i < devices_.size(); ++i) {
        devices_[i]->module().follow_life(false, false, {});
        devices_[i]->module().follow_listings({});
    }
    // The control thread blocks in read(), which the flag alone cannot end. This line wakes it,
    // and it sees the flag before it interprets the words. The descriptor is closed only after the
    // join, as the thread reads from it until then.
    if (control_fd_ >= 0) {
        const char wake[] = "stop\n";
        ssize_t written = write(control_fd_, wake, sizeof wake - 1);
        (void)written;
    }
    if (control_.joinable()) {
        control_.join();
    }
    if (keeper_.joinable()) {
        keeper_.join();
    }
    if (control_fd_ >= 0) {
        close(control_fd_);
        control_fd_ = -1;
        unlink(control_path_.c_str());
    }
}

// Callable from any thread, as it only queues. Once stopping it drops the change, so a reboot
// under way cannot queue its later plug.
void BusLife::post(size_t module, Change change, std::chrono::milliseconds after) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        due_.push_back({std::chrono::steady_clock::now() + after, module, change});
        // Stable, so changes due at the same instant are made in the order they were posted.
        std::stable_sort(due_.begin(), due_.end(),
                         [](const Due &a, const Due &b) { return a.at < b.at; });
    }
    changed_.notify_all();
}

void BusLife::keep() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto at = due_.front().at;
        if (std::chrono::steady_clock::now() < at) {
            // Wakes early when something is posted; the loop then looks at the front again, since
            // the new change may be due sooner.
            changed_.wait_until(lock, at);
            continue;
        }
        const Due due = due_.front();
        due_.erase(due_.begin());
        // make() calls post() and takes mutex_ itself, and the mutex is not recursive, so holding
        // it here would deadlock. `due` is a copy because the queue may change meanwhile.
        lock.unlock();
        make(due);
        lock.lock();
    }
}

void BusLife::make(const Due &due) {
    std::string error;
    switch (due.change) {
        case Change::kLeave:  // the module has ended its life itself (a reboot)
            host_.unplug(due.module);
            post(due.module, Change::kPlug, reboot_time_);
            break;
        case Change::kUnplug:
            // An unplug of a module that is already off the bus does nothing.
            if (host_.attached(due.module)) {
                devices_[due.module]->module().leave_bus();
                host_.unplug(due.module);
            }
            break;
        case Change::kListedUnplug: {
            if (host_.attached(due.module)) {
                devices_[due.module]->module().leave_bus();
                host_.unplug(due.module);
            }
            uint32_t held = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --unplugs_awaited_[due.module];
                // Takes all the held plugs and leaves the count at 0. With "unplug listed=2" and a
                // plug at 100 ms, the plug comes due first and is held (1); the second listing
                // brings the unplug here, the awaited count drops from 1 to 0, and the plug is
                // posted with no delay.
                std::swap(held, plugs_held_[due.module]);
            }
            for (; held > 0; --held) {
                // Posted as kPlug, which skips the waiting test in kScriptPlug, so a released plug
                // is not held a second time.
                post(due.module, Change::kPlug, std::chrono::milliseconds(0));
            }
            break;
        }
        case Change::kScriptPlug: {
            std::unique_lock<std::mutex> lock(mutex_);
            if (unplugs_awaited_[due.module] > 0) {
                ++plugs_held_[due.module];
                break;
            }
            // Other threads' post() calls would block on the mutex for as long as the host takes
            // to plug.
            lock.unlock();
            if (!host_.plug(due.module, &error)) {
                std::fprintf(stderr, "qlhid-sim: module %zu: %s\n", due.module, error.c_str());
            }
            break;
        }
        case Change::kReboot:
            // The later plug is posted only if the module was attached, so a reboot does not bring
            // back an unplugged module.
            if (host_.attached(due.module)) {
                devices_[due.module]->module().leave_bus();
                host_.unplug(due.module);
                post(due.module, Change::kPlug, reboot_time_);
            }
            break;
        case Change::kPlug:
            if (!host_.plug(due.module, &error)) {
                std::fprintf(stderr, "qlhid-sim: module %zu: %s\n", due.module, error.c_str());
            }
            break;
    }
}

void BusLife::read_control() {
    std::string pending;
    char buffer[256];
    for (;;) {
        const ssize_t got = read(control_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        // A read may end inside a line or hold several: "plu" followed by "g 1\n" gives one
        // command. Whatever follows the last line end stays in `pending` for the next read.
        pending.append(buffer, static_cast<size_t>(got));
        size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string word;
            long index = -1;
            line >> word >> index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) {
                    return;
                }
            }
            // Module numbers run from 0, so with two devices "plug 2" is refused; the reader
            // reports it and goes on with the next line.
            if (index < 0 || static_cast<size_t>(index) >= devices_.size() ||
                (word != "unplug" && word != "plug" && word != "reboot")) {
                std::fprintf(stderr, "qlhid-sim: control: not understood: %s %ld\n", word.c_str(),
                             index);
                continue;
            }
            const Change change = word == "unplug" ? Change::kUnplug
                                  : word == "plug" ? Change::kPlug
                                                   : Change::kReboot;
            post(static_cast<size_t>(index), change, std::chrono::milliseconds(0));
        }
    }
}

}  // namespace qlhid::sim::umockdev

// SPDX-License-Identifier: MIT
#include "hosts/umockdev/testbed_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/layout.h"
#include "hosts/umockdev/uevents.h"

namespace qlhid::sim::umockdev {

namespace {

// The three-digit names of `folder` that are device numbers, in the order
// readdir gives them (as libusb-0.1 takes them).
bool read_folder(const std::string &folder, std::vector<int> *numbers, std::string *error) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    numbers->clear();
    // The order is kept as it comes and must not be sorted, since the position in this list
    // decides which module gets which number.
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length check drops "." and ".."; "003" becomes 3.
        if (name.size() == 3 && std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
            numbers->push_back(std::atoi(name.c_str()));
        }
    }
    closedir(dir);
    return true;
}

// The order in which a folder on the testbed's file system lists files named
// after `names`, made in the order given: a probe that is removed again.
bool folder_order(const std::string &folder, const std::vector<int> &names,
                  std::vector<int> *listed, std::string *error) {
    // The folder must not exist yet: mkdir then fails, and so does the probe.
    if (mkdir(folder.c_str(), 0700) != 0) {
        *error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    bool made = true;
    for (int number : names) {
        char path[32];
        std::snprintf(path, sizeof path, "/%03d", number);
        const int fd = open((folder + path).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = "cannot make " + folder + path + ": " + std::strerror(errno);
            made = false;
            break;
        }
        close(fd);
    }
    // When a file could not be made the folder is not read, so *error keeps the first failure.
    const bool read = made && read_folder(folder, listed, error);
    // Goes over every name even if making them stopped early; unlink merely fails for a file that
    // was never made. The folder has to be empty for rmdir to work.
    for (int number : names) {
        char path[32];
        std::snprintf(path, sizeof path, "/%03d", number);
        unlink((folder + path).c_str());
    }
    rmdir(folder.c_str());
    return read;
}

}  // namespace

TestbedHost::TestbedHost() : testbed_(umockdev_testbed_new()) {}

TestbedHost::~TestbedHost() {
    // Handlers are stopped before their devices go, and the devices before the testbed. The port
    // devices in later_ports_ are destroyed after this body, so they outlast the UsbfsDevice
    // objects that refer to them.
    stop();
    devices_.clear();
    retired_.clear();
    g_object_unref(testbed_);
}

bool TestbedHost::add_devices(const std::vector<port::PortDevice *> &devices,
                              const std::string &kernel_driver, std::string *warning,
                              std::string *error) {
    std::vector<int> names;
    for (size_t i = 0; i < devices.size(); ++i) {
        names.push_back(static_cast<int>(i) + 2);
    }
    const std::string root = root_dir();
    std::vector<int> listed;
    if (!folder_order(root + "/qlhid-sim-order", names, &listed, error)) {
        return false;
    }
    // Made in ascending order, as the probe's names were.
    numbers_.assign(devices.size(), 0);
    std::vector<std::unique_ptr<UsbfsDevice>> made(devices.size());
    // With three modules and a probe that listed 4, 2, 3, number 2 goes to module 1, 3 to module 2
    // and 4 to module 0, leaving numbers_ as {4, 2, 3}. Nodes are still made as 2, 3, 4, because
    // the order of making can decide the order of listing.
    for (int number : names) {
        const size_t module =
            static_cast<size_t>(std::find(listed.begin(), listed.end(), number) - listed.begin());
        BusAddress address;
        address.bus = 1;
        address.device = number;
        // Set before attach makes the node visible, so that the first transfer is captured too.
        devices[module]->capture_to(capture_, static_cast<uint16_t>(address.bus),
                                    static_cast<uint8_t>(address.device));
        made[module] = std::make_unique<UsbfsDevice>(*devices[module], address, kernel_driver);
        // On failure the devices attached so far are torn down with `made`, and devices_ stays as
        // it was.
        if (!made[module]->attach(testbed_, error)) {
            return false;
        }
        numbers_[module] = number;
    }
    devices_ = std::move(made);
    ports_ = devices;
    attached_.assign(devices.size(), true);
    kernel_driver_ = kernel_driver;
    // Three modules use 2 to 4, so this is 4 and the first module plugged in again is offered 5.
    last_number_ = static_cast<int>(devices.size()) + 1;
    if (devices.empty()) {
        return true;
    }
    std::vector<int> actual;
    if (!read_folder(root + "/dev/bus/usb/001", &actual, error)) {
        return false;
    }
    // The real folder is compared with the probe. A difference only fills *warning; the numbers
    // given above stay.
    if (actual != listed) {
        *warning = "libusb-0.1 lists the modules in another order than foreseen:";
        for (size_t index = 0; index < actual.size(); ++index) {
            const size_t module = static_cast<size_t>(
                std::find(numbers_.begin(), numbers_.end(), actual[index]) - numbers_.begin());
            char entry[64];
            std::snprintf(entry, sizeof entry, " index %zu is module %zu (001/%03d);", index,
                          module, actual[index]);
            *warning += entry;
        }
    }
    return true;
}

namespace {

// Bus 1, device 3 gives a path ending in usb1/1-3. unplug() has umockdev remove the device by this
// path, so it must be the one under which the device was added.
std::string sysfs_path(int bus, int device) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/devices/pci0000:00/0000:00:14.0/usb%d/%d-%d", bus, bus,
                  device);
    return path;
}

}  // namespace

// Reads numbers_[i] and ports_[i] as they stand, so plug() calls it after replacing them and
// unplug() while the old number is still there.
void TestbedHost::announce(size_t i, const char *action) {
    const ModuleDescription &description = ports_[i]->module().description();
    DeviceEvent event;
    event.action = action;
    event.devpath = sysfs_path(1, numbers_[i]).substr(4);  // without "/sys"
    event.bus = 1;
    event.device = numbers_[i];
    event.vendor_id = description.vendor_id;
    event.product_id = description.product_id;
    event.release = port::kDeviceRelease;
    event.sequence = ++events_;
    std::string warning;
    // The qualified name is needed because the member function of the same name hides the free
    // one. A monitor that could not be reached is only reported, and the plug or unplug still
    // counts.
    umockdev::announce(root_dir(), event, &warning);
    if (!warning.empty()) {
        std::fprintf(stderr, "qlhid-sim: %s", warning.c_str());
    }
}

// The 126 steps try each number from 2 to 127 once; after 127 comes 2, so 1 is never given out.
// The result is -1 when all of them are in use.
int TestbedHost::next_number() {
    // As a hub numbers its devices: on from the last number given, skipping
    // numbers in use, wrapping before 128.
    for (int step = 0; step < 126; ++step) {
        last_number_ = last_number_ >= 127 ? 2 : last_number_ + 1;
        bool used = false;
        for (size_t i = 0; i < numbers_.size(); ++i) {
            // The number of an unplugged module counts as free, although numbers_ still holds it.
            used = used || (attached_[i] && numbers_[i] == last_number_);
        }
        if (!used) {
            return last_number_;
        }
    }
    return -1;
}

bool TestbedHost::attached(size_t i) const {
    return attached_.at(i);
}

void TestbedHost::unplug(size_t i) {
    if (!attached_.at(i)) {
        return;
    }
    const std::string syspath = sysfs_path(1, numbers_[i]);
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
    BusAddress address;
    address.device = numbers_[i];
    const std::string node = root_dir() + device_node(address);
    unlink(node.c_str());  // gone from the folder libusb-0.1 lists, whatever umockdev kept
    // Sent once the node is gone, so a program that looks at the bus on hearing "remove" no longer
    // finds it.
    announce(i, "remove");
    attached_[i] = false;
    // The move leaves devices_[i] null, which stop() checks for. The retired device goes on
    // answering open files until then.
    retired_.push_back(std::move(devices_[i]));
}

bool TestbedHost::plug(size_t i, std::string *error) {
    if (attached_.at(i)) {
        return true;
    }
    const int number = next_number();
    if (number < 0) {
        *error = "no free device number on bus 001";
        return false;
    }
    // The new port device shares the module, so the module's state carries over, while the retired
    // UsbfsDevice keeps using its own port device. Holding it by unique_ptr keeps its address
    // fixed as the vector grows.
    later_ports_.push_back(std::make_unique<port::PortDevice>(ports_[i]->shared_module()));
    port::PortDevice &port = *later_ports_.back();
    BusAddress address;
    address.bus = 1;
    address.device = number;
    port.capture_to(capture_, 1, static_cast<uint8_t>(number));
    auto device = std::make_unique<UsbfsDevice>(port, address, kernel_driver_);
    // On failure the module stays off the bus and can be plugged in later, though its number has
    // been used up for this round.
    if (!device->attach(testbed_, error)) {
        return false;
    }
    // The lists change only once attach has succeeded, and the "add" event comes last, when the
    // node can already be opened.
    devices_[i] = std::move(device);
    numbers_[i] = number;
    ports_[i] = &port;
    attached_[i] = true;
    announce(i, "add");
    return true;
}

int TestbedHost::device_number(size_t i) const {
    return numbers_.at(i);
}

std::string TestbedHost::root_dir() const {
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    std::string text = root;
    g_free(root);
    return text;
}

// May be called twice, as serve() and then the destructor do: detach() returns at once for a
// device already detached.
void TestbedHost::stop() {
    for (auto &device : devices_) {
        if (device) {
            device->detach();
        }
    }
    for (auto &device : retired_) {
        device->detach();
    }
}

}  // namespace qlhid::sim::umockdev

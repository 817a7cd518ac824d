// SPDX-License-Identifier: MIT
#include "hosts/umockdev/uevents.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hosts/umockdev/descriptors.h"

namespace qlhid::sim::umockdev {
namespace {

// libudev's monitor header: "libudev\0", then eight 32-bit words. The magic,
// the hashes and the tag bloom are in network order (the monitor's socket
// filter compares them as such), the sizes and the offset in the host's.
constexpr uint32_t kMonitorMagic = 0xfeedcafe;
constexpr size_t kHeaderSize = 8 + 8 * 4;

void put_word(std::vector<uint8_t> *message, size_t at, uint32_t value) {
    std::memcpy(message->data() + at, &value, sizeof value);
}

void add_property(std::string *properties, const std::string &name, const std::string &value) {
    *properties += name;
    *properties += '=';
    *properties += value;
    properties->push_back('\0');
}

std::string printed(const char *pattern, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The event sockets umockdev made for the program's monitors.
std::vector<std::string> monitor_sockets(const std::string &root) {
    std::vector<std::string> sockets;
    DIR *dir = opendir(root.c_str());
    if (dir == nullptr) {
        return sockets;
    }
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strncmp(name, "event", 5) != 0 || name[5] == '\0') {
            continue;
        }
        bool digits = true;
        for (const char *c = name + 5; *c != '\0'; ++c) {
            digits = digits && std::isdigit(static_cast<unsigned char>(*c)) != 0;
        }
        struct stat status;
        const std::string path = root + "/" + name;
        if (digits && stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            sockets.push_back(path);
        }
    }
    closedir(dir);
    return sockets;
}

}  // namespace

uint32_t filter_hash(const std::string &text) {
    constexpr uint32_t kMix = 0x5bd1e995;
    constexpr int kShift = 24;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    size_t left = text.size();
    uint32_t hash = static_cast<uint32_t>(left);
    for (; left >= 4; bytes += 4, left -= 4) {
        uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        word *= kMix;
        word ^= word >> kShift;
        word *= kMix;
        hash = (hash * kMix) ^ word;
    }
    if (left > 0) {
        if (left == 3) {
            hash ^= static_cast<uint32_t>(bytes[2]) << 16;
        }
        if (left >= 2) {
            hash ^= static_cast<uint32_t>(bytes[1]) << 8;
        }
        hash ^= bytes[0];
        hash *= kMix;
    }
    hash ^= hash >> 13;
    hash *= kMix;
    hash ^= hash >> 15;
    return hash;
}

std::vector<uint8_t> event_message(const DeviceEvent &event) {
    const std::string subsystem = "usb";
    const std::string devtype = "usb_device";
    // What udevd passes on of a USB device's event: the kernel's keys and the
    // node udev made.
    std::string properties;
    add_property(&properties, "ACTION", event.action);
    add_property(&properties, "DEVPATH", event.devpath);
    add_property(&properties, "SUBSYSTEM", subsystem);
    const BusAddress address{event.bus, event.device};
    add_property(&properties, "DEVNAME", device_node(address));
    add_property(&properties, "DEVTYPE", devtype);
    add_property(&properties, "PRODUCT",
                 printed("%x/%x/%x", event.vendor_id, event.product_id, event.release));
    add_property(&properties, "TYPE", "0/0/0");
    add_property(&properties, "BUSNUM", printed("%03u", static_cast<unsigned>(event.bus)));
    add_property(&properties, "DEVNUM", printed("%03u", static_cast<unsigned>(event.device)));
    add_property(&properties, "SEQNUM", std::to_string(event.sequence));
    add_property(&properties, "MAJOR", std::to_string(kUsbDeviceMajor));
    add_property(&properties, "MINOR", std::to_string(device_minor(address)));

    std::vector<uint8_t> message(kHeaderSize + properties.size(), 0);
    std::memcpy(message.data(), "libudev", 8);
    put_word(&message, 8, htonl(kMonitorMagic));
    put_word(&message, 12, static_cast<uint32_t>(kHeaderSize));
    put_word(&message, 16, static_cast<uint32_t>(kHeaderSize));
    put_word(&message, 20, static_cast<uint32_t>(properties.size()));
    put_word(&message, 24, htonl(filter_hash(subsystem)));
    put_word(&message, 28, htonl(filter_hash(devtype)));
    // No tags: the bloom words stay 0.
    std::memcpy(message.data() + kHeaderSize, properties.data(), properties.size());
    return message;
}

int announce(const std::string &root, const DeviceEvent &event, std::string *warning) {
    const std::vector<uint8_t> message = event_message(event);
    int delivered = 0;
    for (const std::string &path : monitor_sockets(root)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            *warning += "event socket path too long: " + path + "\n";
            continue;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *warning += std::string("cannot make a socket for device events: ") +
                        std::strerror(errno) + "\n";
            return delivered;
        }
        // A monitor's queue holds a few datagrams; its reader empties it. A
        // real host's netlink buffer is large enough for every event a
        // program misses for a while, so the sender waits for room rather
        // than dropping, but no longer than this.
        timeval limit{};
        limit.tv_sec = 2;
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ssize_t sent;
        do {
            sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr *>(&address), sizeof address);
        } while (sent < 0 && errno == EINTR);
        const int error = errno;
        close(fd);
        if (sent == static_cast<ssize_t>(message.size())) {
            ++delivered;
        } else if (sent < 0 && error != ECONNREFUSED && error != ENOENT) {
            // ECONNREFUSED, ENOENT: the monitor was closed.
            *warning += "device event " + event.action + " " + event.devpath + " not given to " +
                        path + ": " + std::strerror(error) + "\n";
        }
    }
    return delivered;
}

}  // namespace qlhid::sim::umockdev

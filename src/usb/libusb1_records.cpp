// SPDX-License-Identifier: MIT
#include "usb/libusb1_records.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "usb/libusb1_api.h"

namespace qlhid {

namespace {

// Everything one listing built; the records point into each other.
struct Listing {
    std::vector<std::unique_ptr<usb_bus>> busses;
    std::vector<std::unique_ptr<struct usb_device>> devices;
    std::vector<std::unique_ptr<usb_config_descriptor[]>> configs;
    std::vector<std::unique_ptr<usb_interface[]>> interfaces;
    std::vector<std::unique_ptr<usb_interface_descriptor[]>> settings;
    std::vector<std::unique_ptr<usb_endpoint_descriptor[]>> endpoints;
    std::vector<libusb_device *> referenced;  // one reference each, given back with the listing
};

std::unique_ptr<Listing> current;
// Listings the bench's reset dropped: kept, never used again.
std::vector<std::unique_ptr<Listing>> forgotten;

void release(std::unique_ptr<Listing> listing) {
    if (!listing) {
        return;
    }
    for (libusb_device *device : listing->referenced) {
        usb1_entry<kUsb1UnrefDevice>()(device);
    }
}

template <typename T>
T *make_array(std::vector<std::unique_ptr<T[]>> &owner, size_t count) {
    owner.emplace_back(new (std::nothrow) T[count > 0 ? count : 1]());
    return owner.back().get();
}

void copy_endpoint(usb_endpoint_descriptor &to, const libusb_endpoint_descriptor &from) {
    to.bLength = from.bLength;
    to.bDescriptorType = from.bDescriptorType;
    to.bEndpointAddress = from.bEndpointAddress;
    to.bmAttributes = from.bmAttributes;
    to.wMaxPacketSize = from.wMaxPacketSize;
    to.bInterval = from.bInterval;
    to.bRefresh = from.bRefresh;
    to.bSynchAddress = from.bSynchAddress;
}

bool copy_setting(Listing &listing, usb_interface_descriptor &to,
                  const libusb_interface_descriptor &from) {
    to.bLength = from.bLength;
    to.bDescriptorType = from.bDescriptorType;
    to.bInterfaceNumber = from.bInterfaceNumber;
    to.bAlternateSetting = from.bAlternateSetting;
    to.bNumEndpoints = from.bNumEndpoints;
    to.bInterfaceClass = from.bInterfaceClass;
    to.bInterfaceSubClass = from.bInterfaceSubClass;
    to.bInterfaceProtocol = from.bInterfaceProtocol;
    to.iInterface = from.iInterface;
    if (from.bNumEndpoints == 0 || from.endpoint == nullptr) {
        return true;
    }
    to.endpoint = make_array(listing.endpoints, from.bNumEndpoints);
    if (to.endpoint == nullptr) {
        return false;
    }
    for (int e = 0; e < from.bNumEndpoints; ++e) {
        copy_endpoint(to.endpoint[e], from.endpoint[e]);
    }
    return true;
}

bool copy_config(Listing &listing, usb_config_descriptor &to,
                 const libusb_config_descriptor &from) {
    to.bLength = from.bLength;
    to.bDescriptorType = from.bDescriptorType;
    to.wTotalLength = from.wTotalLength;
    to.bNumInterfaces = from.bNumInterfaces;
    to.bConfigurationValue = from.bConfigurationValue;
    to.iConfiguration = from.iConfiguration;
    to.bmAttributes = from.bmAttributes;
    to.MaxPower = from.MaxPower;
    if (from.bNumInterfaces == 0 || from.interface == nullptr) {
        return true;
    }
    to.interface = make_array(listing.interfaces, from.bNumInterfaces);
    if (to.interface == nullptr) {
        return false;
    }
    for (int i = 0; i < from.bNumInterfaces; ++i) {
        const libusb_interface &interface = from.interface[i];
        if (interface.num_altsetting <= 0 || interface.altsetting == nullptr) {
            continue;
        }
        usb_interface_descriptor *settings =
            make_array(listing.settings, static_cast<size_t>(interface.num_altsetting));
        if (settings == nullptr) {
            return false;
        }
        to.interface[i].altsetting = settings;
        to.interface[i].num_altsetting = interface.num_altsetting;
        for (int a = 0; a < interface.num_altsetting; ++a) {
            if (!copy_setting(listing, settings[a], interface.altsetting[a])) {
                return false;
            }
        }
    }
    return true;
}

// The record of one device, or null when memory runs out.
struct usb_device *make_device(Listing &listing, libusb_device *device, usb_bus *bus) {
    libusb_device_descriptor descriptor = {};
    if (usb1_entry<kUsb1GetDeviceDescriptor>()(device, &descriptor) != LIBUSB_SUCCESS) {
        return nullptr;
    }
    listing.devices.emplace_back(new (std::nothrow) struct usb_device());
    struct usb_device *record = listing.devices.back().get();
    if (record == nullptr) {
        return nullptr;
    }
    const unsigned address = usb1_entry<kUsb1GetDeviceAddress>()(device);
    std::snprintf(record->filename, sizeof record->filename, "%03u", address);
    record->bus = bus;
    record->devnum = static_cast<uint8_t>(address);
    usb_device_descriptor &to = record->descriptor;
    to.bLength = descriptor.bLength;
    to.bDescriptorType = descriptor.bDescriptorType;
    to.bcdUSB = descriptor.bcdUSB;
    to.bDeviceClass = descriptor.bDeviceClass;
    to.bDeviceSubClass = descriptor.bDeviceSubClass;
    to.bDeviceProtocol = descriptor.bDeviceProtocol;
    to.bMaxPacketSize0 = descriptor.bMaxPacketSize0;
    to.idVendor = descriptor.idVendor;
    to.idProduct = descriptor.idProduct;
    to.bcdDevice = descriptor.bcdDevice;
    to.iManufacturer = descriptor.iManufacturer;
    to.iProduct = descriptor.iProduct;
    to.iSerialNumber = descriptor.iSerialNumber;
    to.bNumConfigurations = descriptor.bNumConfigurations;
    if (descriptor.bNumConfigurations > 0) {
        record->config = make_array(listing.configs, descriptor.bNumConfigurations);
        if (record->config == nullptr) {
            return nullptr;
        }
        for (uint8_t c = 0; c < descriptor.bNumConfigurations; ++c) {
            libusb_config_descriptor *config = nullptr;
            if (usb1_entry<kUsb1GetConfigDescriptor>()(device, c, &config) != LIBUSB_SUCCESS ||
                config == nullptr) {
                continue;  // an unreadable configuration stays empty, as libusb-0.1 leaves it
            }
            const bool copied = copy_config(listing, record->config[c], *config);
            usb1_entry<kUsb1FreeConfigDescriptor>()(config);
            if (!copied) {
                return nullptr;
            }
        }
    }
    record->dev = usb1_entry<kUsb1RefDevice>()(device);
    listing.referenced.push_back(device);
    return record;
}

struct Listed {
    libusb_device *device;
    uint8_t bus;
    uint8_t address;
};

}  // namespace

int rebuild_records(libusb_context *context) {
    libusb_device **list = nullptr;
    const ssize_t count = usb1_entry<kUsb1GetDeviceList>()(context, &list);
    auto listing = std::unique_ptr<Listing>(new (std::nothrow) Listing);
    if (count < 0 || list == nullptr || listing == nullptr) {
        if (list != nullptr) {
            usb1_entry<kUsb1FreeDeviceList>()(list, 1);
        }
        release(std::move(current));
        return 0;
    }
    // Busses and devices in the order of their numbers, each bus once.
    std::vector<Listed> listed;
    for (ssize_t i = 0; i < count; ++i) {
        listed.push_back({list[i], usb1_entry<kUsb1GetBusNumber>()(list[i]),
                          usb1_entry<kUsb1GetDeviceAddress>()(list[i])});
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) {
        return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
    });
    usb_bus *bus = nullptr;
    struct usb_device *previous = nullptr;
    int made = 0;
    for (const Listed &entry : listed) {
        if (bus == nullptr || bus->location != entry.bus) {
            listing->busses.emplace_back(new (std::nothrow) usb_bus());
            usb_bus *next = listing->busses.back().get();
            if (next == nullptr) {
                break;
            }
            std::snprintf(next->dirname, sizeof next->dirname, "%03u", entry.bus);
            next->location = entry.bus;
            next->prev = bus;
            if (bus != nullptr) {
                bus->next = next;
            }
            bus = next;
            previous = nullptr;
        }
        struct usb_device *record = make_device(*listing, entry.device, bus);
        if (record == nullptr) {
            continue;
        }
        record->prev = previous;
        if (previous != nullptr) {
            previous->next = record;
        } else {
            bus->devices = record;
        }
        previous = record;
        ++made;
    }
    usb1_entry<kUsb1FreeDeviceList>()(list, 1);
    release(std::move(current));
    current = std::move(listing);
    return made;
}

usb_bus *current_busses() {
    return current && !current->busses.empty() ? current->busses.front().get() : nullptr;
}

libusb_device *record_device(const struct usb_device *record) {
    if (!current || record == nullptr) {
        return nullptr;
    }
    for (const auto &device : current->devices) {
        if (device.get() == record) {
            return static_cast<libusb_device *>(device->dev);
        }
    }
    return nullptr;
}

void forget_records() {
    if (current) {
        forgotten.push_back(std::move(current));
    }
}

}  // namespace qlhid

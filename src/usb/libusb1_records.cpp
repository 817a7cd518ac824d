// SPDX-License-Identifier: MIT
#include "usb/libusb1_records.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

#include "usb/libusb1_api.h"

namespace qlhid {

namespace {

// Everything one listing built, in blocks of its own (calloc: nothing here
// throws); the records point into each other.
struct Listing {
    void **blocks = nullptr;
    size_t block_count = 0;
    size_t block_room = 0;
    libusb_device **referenced = nullptr;  // one reference each, given back with the listing
    size_t referenced_count = 0;
    size_t referenced_room = 0;
    usb_bus *head = nullptr;
    struct usb_device **devices = nullptr;  // every record made, for record_device
    size_t device_count = 0;
    size_t device_room = 0;
};

Listing *current = nullptr;

template <typename T>
bool append(T *&array, size_t &count, size_t &room, T value) {
    if (count == room) {
        const size_t grown = room > 0 ? room * 2 : 16;
        void *moved = std::realloc(array, grown * sizeof(T));
        if (moved == nullptr) {
            return false;
        }
        array = static_cast<T *>(moved);
        room = grown;
    }
    array[count++] = value;
    return true;
}

// `count` zeroed records owned by the listing; null when memory runs out.
template <typename T>
T *make_array(Listing &listing, size_t count) {
    void *block = std::calloc(count > 0 ? count : 1, sizeof(T));
    if (block == nullptr) {
        return nullptr;
    }
    if (!append(listing.blocks, listing.block_count, listing.block_room, block)) {
        std::free(block);
        return nullptr;
    }
    return static_cast<T *>(block);
}

void release(Listing *listing, bool unreference) {
    if (listing == nullptr) {
        return;
    }
    for (size_t i = 0; unreference && i < listing->referenced_count; ++i) {
        usb1_entry<kUsb1UnrefDevice>()(listing->referenced[i]);
    }
    for (size_t i = 0; i < listing->block_count; ++i) {
        std::free(listing->blocks[i]);
    }
    std::free(listing->blocks);
    std::free(listing->referenced);
    std::free(listing->devices);
    std::free(listing);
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
    to.endpoint = make_array<usb_endpoint_descriptor>(listing, from.bNumEndpoints);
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
    to.interface = make_array<usb_interface>(listing, from.bNumInterfaces);
    if (to.interface == nullptr) {
        return false;
    }
    for (int i = 0; i < from.bNumInterfaces; ++i) {
        const libusb_interface &interface = from.interface[i];
        if (interface.num_altsetting <= 0 || interface.altsetting == nullptr) {
            continue;
        }
        usb_interface_descriptor *settings = make_array<usb_interface_descriptor>(
            listing, static_cast<size_t>(interface.num_altsetting));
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
    struct usb_device *record = make_array<struct usb_device>(listing, 1);
    if (record == nullptr ||
        !append(listing.devices, listing.device_count, listing.device_room, record)) {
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
        record->config = make_array<usb_config_descriptor>(listing, descriptor.bNumConfigurations);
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
    if (!append(listing.referenced, listing.referenced_count, listing.referenced_room, device)) {
        return nullptr;
    }
    record->dev = usb1_entry<kUsb1RefDevice>()(device);
    return record;
}

struct Listed {
    libusb_device *device;
    uint8_t bus;
    uint8_t address;
};

// The order of a folder's listing, for up to 256 numbered entries.
struct FolderOrder {
    int position[256];
    int next = 0;
};

void note_entry(void *context, const char *name) {
    auto *order = static_cast<FolderOrder *>(context);
    char *end = nullptr;
    const long number = std::strtol(name, &end, 10);
    if (end != name && *end == '\0' && number >= 0 && number < 256 && order->position[number] < 0) {
        order->position[number] = order->next++;
    }
}

// Where libusb-0.1 finds devices on Linux: $USB_DEVFS_PATH, else /dev/bus/usb.
const char *devfs_path() {
    const char *path = std::getenv("USB_DEVFS_PATH");
    return path != nullptr && path[0] != '\0' ? path : "/dev/bus/usb";
}

// The folder listing of `path` as positions by number; false when it cannot be read.
bool folder_order(const char *path, FolderOrder &order) {
    for (int &place : order.position) {
        place = -1;
    }
    return platform::list_folder(path, note_entry, &order);
}

// Sorts a linked list by `order` (entries it does not name after the others,
// in their order), as insertion into a new list keeps ties stable.
template <typename T, typename Key>
T *sorted(T *head, const FolderOrder &order, Key key) {
    T *result = nullptr;
    auto rank = [&](T *item) {
        const unsigned number = key(item);
        const int place = number < 256 ? order.position[number] : -1;
        return place >= 0 ? place : 256;
    };
    while (head != nullptr) {
        T *item = head;
        head = head->next;
        T **at = &result;
        while (*at != nullptr && rank(*at) <= rank(item)) {
            at = &(*at)->next;
        }
        item->next = *at;
        *at = item;
    }
    T *previous = nullptr;
    for (T *item = result; item != nullptr; item = item->next) {
        item->prev = previous;
        previous = item;
    }
    return result;
}

// Busses and devices in the order libusb-0.1 gives them on Linux: the order in
// which the device folder lists them (its bus folders, each bus folder's
// device files). Without the folders (the bench, another host) libusb-1.0's
// order stays.
void follow_folder_order(Listing &listing) {
    const char *root = devfs_path();
    FolderOrder order;
    if (!folder_order(root, order)) {
        return;
    }
    listing.head = sorted(listing.head, order, [](usb_bus *bus) { return bus->location; });
    for (usb_bus *bus = listing.head; bus != nullptr; bus = bus->next) {
        char path[512];
        std::snprintf(path, sizeof path, "%s/%.8s", root, bus->dirname);
        FolderOrder devices;
        if (folder_order(path, devices)) {
            bus->devices = sorted(bus->devices, devices,
                                  [](struct usb_device *device) { return device->devnum; });
        }
    }
}

}  // namespace

int rebuild_records(libusb_context *context) {
    libusb_device **list = nullptr;
    const ssize_t count = usb1_entry<kUsb1GetDeviceList>()(context, &list);
    auto *listing = static_cast<Listing *>(std::calloc(1, sizeof(Listing)));
    int made = 0;
    // Busses in the order libusb-1.0 first lists a device of theirs, each
    // bus's devices in the order it lists them.
    for (ssize_t i = 0; listing != nullptr && list != nullptr && i < count; ++i) {
        const uint8_t number = usb1_entry<kUsb1GetBusNumber>()(list[i]);
        usb_bus *bus = listing->head;
        usb_bus *last = nullptr;
        while (bus != nullptr && bus->location != number) {
            last = bus;
            bus = bus->next;
        }
        if (bus == nullptr) {
            bus = make_array<usb_bus>(*listing, 1);
            if (bus == nullptr) {
                break;
            }
            std::snprintf(bus->dirname, sizeof bus->dirname, "%03u", number);
            bus->location = number;
            bus->prev = last;
            if (last != nullptr) {
                last->next = bus;
            } else {
                listing->head = bus;
            }
        }
        struct usb_device *record = make_device(*listing, list[i], bus);
        if (record == nullptr) {
            continue;
        }
        struct usb_device *tail = bus->devices;
        while (tail != nullptr && tail->next != nullptr) {
            tail = tail->next;
        }
        record->prev = tail;
        if (tail != nullptr) {
            tail->next = record;
        } else {
            bus->devices = record;
        }
        ++made;
    }
    if (list != nullptr) {
        usb1_entry<kUsb1FreeDeviceList>()(list, 1);
    }
    if (listing != nullptr) {
        follow_folder_order(*listing);
    }
    release(current, true);
    current = listing;
    return made;
}

usb_bus *current_busses() {
    return current != nullptr ? current->head : nullptr;
}

libusb_device *record_device(const struct usb_device *record) {
    if (current == nullptr || record == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < current->device_count; ++i) {
        if (current->devices[i] == record) {
            return static_cast<libusb_device *>(record->dev);
        }
    }
    return nullptr;
}

void forget_records() {
    release(current, false);
    current = nullptr;
}

}  // namespace qlhid

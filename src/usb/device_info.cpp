// SPDX-License-Identifier: MIT
// What discovery saw of one module, and its strings, for callers that list or
// pick modules.
#include <cstddef>
#include <cstring>

#include "common/last_error.h"
#include "qlhid.h"
#include "usb/device_strings.h"
#include "usb/discovery.h"
#include "usb/table_lock.h"
#include "usb/usb_api.h"
#include "usb/usb_records.h"

using namespace qlhid;

namespace {

static_assert(sizeof(QLHID_DeviceInfo) == 140, "QLHID_DeviceInfo keeps its 0.1.0 layout");
static_assert(offsetof(QLHID_DeviceStrings, manufacturer) == sizeof(uint32_t),
              "QLHID_DeviceStrings begins with its size");

// The same bounds QLHID_Open applies: the published count, then the table.
// Called with the table read-locked.
bool listed(int32_t index) {
    if (index < 0 || index >= reported_count || index >= table_count ||
        device_table[index].device == nullptr) {
        set_detail("index %d is not below the module count %d", static_cast<int>(index),
                   static_cast<int>(reported_count));
        return false;
    }
    return true;
}

int32_t device_info(int32_t index, QLHID_DeviceInfo *info) {
    if (info == nullptr) {
        set_detail("the information out-pointer is null");
        return QLHID_ERROR_INVALID_PARAM;
    }
    const TableRead table;
    if (!listed(index)) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    const DeviceSlot &slot = device_table[index];
    const struct usb_device &device = *slot.device;

    QLHID_DeviceInfo filled{};
    filled.vendor_id = device.descriptor.idVendor;
    filled.product_id = device.descriptor.idProduct;
    if (device.bus != nullptr) {
        copy_name(filled.bus_name, device.bus->dirname, sizeof device.bus->dirname);
    }
    copy_name(filled.device_name, device.filename, sizeof device.filename);
    filled.configuration_value = slot.configuration_value;
    filled.interface_number = slot.interface_number;
    filled.in_endpoint = slot.in_endpoint;
    filled.out_endpoint = slot.out_endpoint;
    filled.in_packet_size = slot.in_packet_size;
    filled.out_packet_size = slot.out_packet_size;
    *info = filled;
    return QLHID_SUCCESS;
}

int32_t device_strings(int32_t index, QLHID_DeviceStrings *strings) {
    if (strings == nullptr) {
        set_detail("the strings out-pointer is null");
        return QLHID_ERROR_INVALID_PARAM;
    }
    const uint32_t room = strings->size;
    if (room < sizeof strings->size) {
        set_detail("the record's size field says %u bytes; it holds at least %u",
                   static_cast<unsigned>(room), static_cast<unsigned>(sizeof strings->size));
        return QLHID_ERROR_INVALID_PARAM;
    }
    const TableRead table;
    if (!listed(index)) {
        return QLHID_ERROR_INVALID_PARAM;
    }
    DeviceStrings read;
    read_device_strings(device_table[index].device, read);
    QLHID_DeviceStrings filled{};
    // Whole fields only, as many as the caller's record holds.
    const size_t ends[] = {offsetof(QLHID_DeviceStrings, product),
                           offsetof(QLHID_DeviceStrings, serial_number), sizeof filled};
    filled.size = static_cast<uint32_t>(sizeof filled.size);
    for (const size_t end : ends) {
        if (end <= room) {
            filled.size = static_cast<uint32_t>(end);
        }
    }
    static_assert(sizeof filled.manufacturer == sizeof read.manufacturer, "one string size");
    std::memcpy(filled.manufacturer, read.manufacturer, sizeof filled.manufacturer);
    std::memcpy(filled.product, read.product, sizeof filled.product);
    std::memcpy(filled.serial_number, read.serial_number, sizeof filled.serial_number);
    // No byte past the caller's size: a record of an older header is shorter.
    std::memcpy(strings, &filled, filled.size);
    return QLHID_SUCCESS;
}

}  // namespace

extern "C" {

QLHID_API int32_t QLHID_GetDeviceInfo(int32_t index, QLHID_DeviceInfo *info) {
    const DetailScope call;
    return call.finish(device_info(index, info));
}

QLHID_API int32_t QLHID_GetDeviceStrings(int32_t index, QLHID_DeviceStrings *strings) {
    const DetailScope call;
    return call.finish(device_strings(index, strings));
}

}  // extern "C"

// SPDX-License-Identifier: MIT
// What discovery saw of one module, for callers that list or pick modules.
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

int32_t device_info(int32_t index, QLHID_DeviceInfo *info) {
    // The same bounds QLHID_Open applies: the published count, then the table.
    if (info == nullptr) {
        set_detail("the information out-pointer is null");
        return QLHID_ERROR_INVALID_PARAM;
    }
    const TableRead table;
    if (index < 0 || index >= reported_count || index >= table_count ||
        device_table[index].device == nullptr) {
        set_detail("index %d is not below the module count %d", static_cast<int>(index),
                   static_cast<int>(reported_count));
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
    DeviceStrings strings;
    read_device_strings(slot.device, strings);
    std::memcpy(filled.manufacturer, strings.manufacturer, sizeof filled.manufacturer);
    std::memcpy(filled.product, strings.product, sizeof filled.product);
    std::memcpy(filled.serial_number, strings.serial_number, sizeof filled.serial_number);
    *info = filled;
    return QLHID_SUCCESS;
}

}  // namespace

extern "C" {

QLHID_API int32_t QLHID_GetDeviceInfo(int32_t index, QLHID_DeviceInfo *info) {
    const DetailScope call;
    return call.finish(device_info(index, info));
}

}  // extern "C"

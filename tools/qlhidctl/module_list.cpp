// SPDX-License-Identifier: MIT
#include "module_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "safe_text.h"

namespace qlhidctl {

namespace {

// A string the module gives as the tool shows it, or "-" for none.
std::string shown(const char *text) {
    return text[0] != '\0' ? shown_module_string(text) : "-";
}

}  // namespace

std::string usb_id(const QLHID_DeviceInfo &info) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", info.vendor_id, info.product_id);
    return text;
}

int32_t read_module(int32_t index, ModuleRecord *record) {
    *record = ModuleRecord{};
    record->strings.size = sizeof record->strings;
    const int32_t status = QLHID_GetDeviceInfo(index, &record->info);
    return status != QLHID_SUCCESS ? status : QLHID_GetDeviceStrings(index, &record->strings);
}

ModuleIdentity identity_of(int index, const ModuleRecord &record) {
    const QLHID_DeviceInfo &info = record.info;
    const QLHID_DeviceStrings &strings = record.strings;
    ModuleIdentity identity;
    identity.index = index;
    identity.vendor_id = info.vendor_id;
    identity.product_id = info.product_id;
    identity.bus = info.bus_name;
    identity.device = info.device_name;
    identity.manufacturer = strings.manufacturer;
    identity.product = strings.product;
    identity.serial = strings.serial_number;
    return identity;
}

Result list_modules(int32_t count) {
    Result result;
    result.command = "list";
    result.status = QLHID_SUCCESS;
    result.fields["count"] = count;
    result.fields["modules"] = nlohmann::json::array();

    // The bus/device column is as wide as its longest entry: libusb-win32
    // names devices like "\\.\libusb0-0001--0x2c7a-0x0504".
    std::vector<ModuleRecord> records;
    size_t place_width = sizeof "bus/device" - 1;
    size_t serial_width = sizeof "serial" - 1;
    for (int32_t index = 0; index < count; ++index) {
        ModuleRecord record;
        const int32_t status = read_module(index, &record);
        if (status != QLHID_SUCCESS) {
            result.status = status;
            break;
        }
        records.push_back(record);
        const QLHID_DeviceInfo &info = record.info;
        place_width = std::max(place_width, shown_module_string(info.bus_name).size() + 1 +
                                                shown_module_string(info.device_name).size());
        serial_width = std::max(serial_width, shown(record.strings.serial_number).size());
    }
    const int width = static_cast<int>(place_width);
    const int serial_columns = static_cast<int>(serial_width);
    char line[1024];
    std::snprintf(line, sizeof line,
                  "index  id         %-*s  config  interface  in (size)     out (size)    %-*s  "
                  "product (manufacturer)",
                  width, "bus/device", serial_columns, "serial");
    std::string table = line;
    for (size_t index = 0; index < records.size(); ++index) {
        const QLHID_DeviceInfo &info = records[index].info;
        const QLHID_DeviceStrings &strings = records[index].strings;
        result.fields["modules"].push_back({
            {"index", index},
            {"id", usb_id(info)},
            {"vendor_id", info.vendor_id},
            {"product_id", info.product_id},
            {"bus_name", latin1_to_utf8(info.bus_name)},
            {"device_name", latin1_to_utf8(info.device_name)},
            {"configuration_value", info.configuration_value},
            {"interface_number", info.interface_number},
            {"in_endpoint", info.in_endpoint},
            {"in_packet_size", info.in_packet_size},
            {"out_endpoint", info.out_endpoint},
            {"out_packet_size", info.out_packet_size},
            {"manufacturer", latin1_to_utf8(strings.manufacturer)},
            {"product", latin1_to_utf8(strings.product)},
            {"serial_number", latin1_to_utf8(strings.serial_number)},
        });
        const std::string place =
            shown_module_string(info.bus_name) + "/" + shown_module_string(info.device_name);
        const std::string names =
            shown(strings.product) +
            (strings.manufacturer[0] != '\0' ? " (" + shown(strings.manufacturer) + ")" : "");
        std::snprintf(line, sizeof line,
                      "\n%-5d  %s  %-*s  %-6u  %-9u  0x%02x (%4u)   0x%02x (%4u)   %-*s  %s",
                      static_cast<int>(index), usb_id(info).c_str(), width, place.c_str(),
                      info.configuration_value, info.interface_number, info.in_endpoint,
                      info.in_packet_size, info.out_endpoint, info.out_packet_size, serial_columns,
                      shown(strings.serial_number).c_str(), names.c_str());
        table += line;
    }
    result.summary = table;
    return result;
}

}  // namespace qlhidctl

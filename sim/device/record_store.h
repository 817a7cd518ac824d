// SPDX-License-Identifier: MIT
// The USB library's records (usb.h, or the Windows layout of them) built from
// device layouts, as a virtual libusb-0.1 hands them to its caller. The store
// owns every record it built for as long as it lives.
#ifndef QLHID_SIM_PORT_RECORD_STORE_H
#define QLHID_SIM_PORT_RECORD_STORE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "device/layout.h"
#include "usb/usb_records.h"

namespace qlhid::sim::port {

class RecordStore {
  public:
    // A bus record named "BBB" after `number`, at location `number`, with no devices.
    usb_bus *add_bus(unsigned number);
    // The device record of `layout`, numbered `number` ("DDD", devnum), on no bus yet.
    struct usb_device *add_device(const DeviceLayout &layout, uint8_t number);

  private:
    template <typename T>
    T *new_array(std::vector<std::unique_ptr<T[]>> &owner, size_t count);
    void build_configuration(const ConfigurationLayout &wanted, usb_config_descriptor &record);
    void build_setting(const SettingLayout &wanted, usb_interface_descriptor &record);

    std::vector<std::unique_ptr<usb_bus>> busses_;
    std::vector<std::unique_ptr<struct usb_device>> devices_;
    std::vector<std::unique_ptr<usb_config_descriptor[]>> configurations_;
    std::vector<std::unique_ptr<usb_interface[]>> interfaces_;
    std::vector<std::unique_ptr<usb_interface_descriptor[]>> settings_;
    std::vector<std::unique_ptr<usb_endpoint_descriptor[]>> endpoints_;
};

// Makes `devices` the device list of `bus`, in order (their bus, prev and
// next links; the bus's head).
void link_devices(usb_bus *bus, const std::vector<struct usb_device *> &devices);

}  // namespace qlhid::sim::port

#endif

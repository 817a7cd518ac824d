// SPDX-License-Identifier: MIT
// One module as a host serves it on a device: the module model, the packet
// staged for its IN endpoint, the device's event log and the results forced on
// its set-up calls. A host translates its own interface (usbfs requests, the
// libusb-0.1 calls of a virtual library) onto these.
//
// Thread safety: module() and events() may be used from any thread; read()
// and setup() are serialised by the host for each device.
#ifndef QLHID_SIM_PORT_PORT_DEVICE_H
#define QLHID_SIM_PORT_PORT_DEVICE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/module.h"
#include "capture/pcap_writer.h"
#include "device/device_events.h"
#include "device/packet_stage.h"
#include "device/setup_calls.h"
#include "script/script.h"

namespace qlhid::sim::port {

class PortDevice {
  public:
    explicit PortDevice(std::shared_ptr<Module> module);
    // A new module as the script describes it, with the script applied.
    explicit PortDevice(const ModuleScript &script);

    Module &module() const { return *module_; }
    // True once the module has disappeared, or once the life on the bus this
    // device was made in is over (Module::life): a module that rebooted or
    // was pulled comes back as another device.
    bool gone() const;
    const std::shared_ptr<Module> &shared_module() const { return module_; }
    DeviceEvents &events() { return events_; }
    const DeviceEvents &events() const { return events_; }
    ForcedResults &forced() { return forced_; }

    // The next step of a read of `room` bytes at `now_us` (packet_stage.h); an
    // overflow is noted in the event log.
    InStep read(int64_t now_us, size_t room);

    // Notes the call in the event log (close is not noted) and gives the
    // device's verdict (setup_calls.h). An accepted configuration is captured.
    SetupVerdict setup(SetupCall call, int value, int *forced_result);

    // Capture: from now on the transfers the host reports below are recorded
    // in `writer` (null: none) as those of device `address` on `bus`, time
    // stamped by `clock` (microseconds since 1970; the system clock when
    // empty). Call before the host serves the device.
    void capture_to(PcapWriter *writer, uint16_t bus, uint8_t address,
                    std::function<int64_t()> clock = {});

    // An OUT transfer (URB `urb`, any number unique among the device's
    // transfers in flight): the module takes it and the result is what it
    // reports (see Module::host_write). Its submission and completion, or
    // refused submission, are captured.
    int write(uint64_t urb, const uint8_t *bytes, size_t length);
    // An IN transfer of `room` bytes was submitted; it completed with `status`
    // (0, or a negative errno when it failed or was cancelled) and `bytes`.
    void in_submitted(uint64_t urb, size_t room);
    void in_completed(uint64_t urb, int status, const std::vector<uint8_t> &bytes = {});

  private:
    // An accepted configuration request, captured as the control transfer
    // the kernel sends for it.
    void configured(int value);
    void record(UrbEventKind kind, uint64_t urb, uint8_t endpoint, int32_t status, uint32_t length,
                const uint8_t *data = nullptr, size_t data_length = 0);

    std::shared_ptr<Module> module_;
    PacketStage stage_;
    DeviceEvents events_;
    ForcedResults forced_;

    PcapWriter *capture_ = nullptr;
    uint16_t bus_ = 0;
    uint8_t address_ = 0;
    std::function<int64_t()> clock_;
    uint64_t control_urbs_ = 0;
    uint32_t life_ = 0;
};

}  // namespace qlhid::sim::port

#endif

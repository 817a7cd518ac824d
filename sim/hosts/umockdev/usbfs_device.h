// SPDX-License-Identifier: MIT
// One virtual module on the umockdev testbed: translates the usbfs requests
// that libusb-0.1 sends on the module's device node onto the port core's
// device, and moves the interrupt transfers between the client's URBs and it.
// As on a Linux host, the kernel's HID driver may hold the module's interface
// (port/kernel_driver.h): GETDRIVER names it, DISCONNECT unbinds it, and until
// then the configuration and a claim are refused with EBUSY. Control requests
// (the CONTROL request and control URBs) get the device's standard answers
// (port/control_requests.h).
//
// Every request arrives on the worker thread of a umockdev testbed of the
// device's own (so modules are served in parallel), and is answered without
// waiting: an IN URB stays pending until the model offers a packet (and that
// packet's delay has passed), served by a GLib timeout source on the worker
// thread's main context; a blocking REAPURB is answered when a URB completes.
//
// Thread safety: after attach(), the object is used only on the worker thread,
// except detach(), which hands itself over to that thread and waits.
#ifndef QLHID_SIM_UMOCKDEV_USBFS_DEVICE_H
#define QLHID_SIM_UMOCKDEV_USBFS_DEVICE_H

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/control_requests.h"
#include "device/kernel_driver.h"
#include "device/port_device.h"
#include "hosts/umockdev/descriptors.h"

namespace qlhid::sim::umockdev {

class UsbfsDevice {
  public:
    // `kernel_driver`: the driver bound to the interface at the start ("" for none).
    UsbfsDevice(port::PortDevice &device, const BusAddress &address,
                const std::string &kernel_driver);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice &) = delete;
    UsbfsDevice &operator=(const UsbfsDevice &) = delete;

    // Adds the device to the testbed and attaches the request handler to its
    // node, served by a worker thread of its own. False with *error set when
    // umockdev refuses.
    bool attach(UMockdevTestbed *testbed, std::string *error);

    // Stops serving: drops every pending URB and waiting client and removes the
    // timeout source, on the worker thread. Call once the program under test
    // has ended, before the testbed goes.
    void detach();

  private:
    struct Urb;
    struct Client;

    static gboolean on_ioctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client,
                             gpointer self);
    static void on_client_connected(UMockdevIoctlBase *handler, UMockdevIoctlClient *client,
                                    gpointer self);
    static void on_connected_changed(GObject *client, GParamSpec *, gpointer self);
    static gboolean on_timer(gpointer self);
    static gboolean on_detach(gpointer self);

    void handle(UMockdevIoctlClient *client);
    void connect_info(UMockdevIoctlClient *client);
    void set_configuration(UMockdevIoctlClient *client);
    void claim_interface(UMockdevIoctlClient *client, bool claim);
    void capabilities(UMockdevIoctlClient *client);
    void get_driver(UMockdevIoctlClient *client);
    void driver_ioctl(UMockdevIoctlClient *client);
    void control(UMockdevIoctlClient *client);
    // The answer to a control request from `client`: the bytes of an IN
    // request, or a negative errno (a stall is -EPIPE).
    int answer_control(UMockdevIoctlClient *client, const port::ControlSetup &setup,
                       std::vector<uint8_t> *bytes);
    void submit_control_urb(UMockdevIoctlClient *client, Client &state, Urb &urb);
    void submit_urb(UMockdevIoctlClient *client, Client &state);
    void discard_urb(UMockdevIoctlClient *client, Client &state);
    void reap_urb(UMockdevIoctlClient *client, Client &state, bool wait);
    bool deliver_reap(UMockdevIoctlClient *client, Client &state);

    // Moves packets from the model into pending IN URBs, fails everything when
    // the model has gone, answers waiting reaps and re-arms the timer.
    void service();
    Client *oldest_in_owner();  // the client whose pending IN URB is oldest, or null
    void fail_all_pending(int status);
    void arm_timer(int64_t due_us);
    void drop_client(UMockdevIoctlClient *client);
    bool read_uint(UMockdevIoctlClient *client, unsigned int *value);
    // Completes a set-up request whose verdict is not kAccepted; false when it is.
    bool refuse(UMockdevIoctlClient *client, port::SetupVerdict verdict, int forced_result,
                int wrong_value_errno);

    port::PortDevice &device_;
    Module &module_;
    BusAddress address_;
    std::string node_;
    UMockdevTestbed *own_testbed_ = nullptr;  // holds the handler: its worker serves this module
    UMockdevIoctlBase *handler_ = nullptr;
    GMainContext *worker_ = nullptr;  // the worker thread's context, once a client came
    GSource *timer_ = nullptr;
    int64_t timer_due_us_ = 0;

    std::map<UMockdevIoctlClient *, std::unique_ptr<Client>> clients_;
    UMockdevIoctlClient *claimed_by_ = nullptr;
    port::KernelDriver kernel_driver_;
    uint64_t next_sequence_ = 0;

    std::mutex detach_mutex_;
    std::condition_variable detach_done_;
    bool detached_ = false;
};

}  // namespace qlhid::sim::umockdev

#endif

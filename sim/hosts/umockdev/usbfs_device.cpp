// SPDX-License-Identifier: MIT
#include "hosts/umockdev/usbfs_device.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace qlhid::sim::umockdev {
namespace {

// Owns one reference to a umockdev GObject.
template <typename T>
struct Unref {
    // unique_ptr calls its deleter only for a non-null pointer, so an empty Ref needs no check
    // here.
    void operator()(T *object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

std::string format(const char *pattern, long a, long b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Bit 7 of an endpoint address gives the direction: 0x81 is IN, 0x01 is OUT.
bool is_in(uint8_t endpoint) {
    return (endpoint & 0x80) != 0;
}

}  // namespace

// One submitted URB: the client's URB and buffer as umockdev resolved them at
// submission, and the outcome once the transfer has completed. The client's
// memory is written only when the URB is reaped, as the kernel does.
struct UsbfsDevice::Urb {
    // Holding this reference from submission to reaping lets deliver_reap write the outcome into
    // the client's URB long after the submitting request was answered.
    Ref<UMockdevIoctlData> urb;
    Ref<UMockdevIoctlData> buffer;  // null for a zero-length transfer
    // Identifies the URB: discard_urb looks it up by this address, and the port device is told of
    // submission and completion under it.
    gulong address = 0;             // the URB's address in the client
    uint8_t endpoint = 0;
    int buffer_length = 0;
    // Taken from one counter for the whole device, so that IN URBs of different open files can be
    // put in order of submission.
    uint64_t sequence = 0;
    // Zero or a negative errno, in the form the status field of usbdevfs_urb has.
    int status = 0;
    std::vector<uint8_t> in_bytes;  // what an IN transfer received; a control
                                    // transfer's whole buffer
    int actual_length = 0;
    bool control = false;
};

// One open file descriptor on the node (the kernel keeps URBs per file).
struct UsbfsDevice::Client {
    // The reference keeps the object alive while its pointer serves as the key in clients_.
    Ref<UMockdevIoctlClient> client;
    gulong notify_handler = 0;
    // An IN URB moves from here to `completed` when it gets a packet, is discarded or fails.
    // Control and OUT URBs go straight to `completed`, whose order is the order of reaping.
    std::deque<Urb> pending_in;  // submitted, waiting for a packet
    std::deque<Urb> completed;   // waiting to be reaped
    bool waiting_reap = false;   // a blocking REAPURB is held open
};

// Only stores its arguments; the node appears and requests arrive after attach().
UsbfsDevice::UsbfsDevice(port::PortDevice &device, const BusAddress &address,
                         const std::string &kernel_driver)
    : device_(device),
      module_(device.module()),
      address_(address),
      node_(device_node(address)),
      kernel_driver_(kernel_driver) {}

// detach() comes first because it waits until the worker thread has let go of this object. The
// null checks cover a device whose attach() was never called or that no program ever opened.
UsbfsDevice::~UsbfsDevice() {
    detach();
    if (handler_ != nullptr) {
        g_object_unref(handler_);
    }
    if (worker_ != nullptr) {
        g_main_context_unref(worker_);
    }
    if (own_testbed_ != nullptr) {
        g_object_unref(own_testbed_);
    }
}

// On failure nothing is undone here: what was made so far is held in members, and the destructor
// releases it.
bool UsbfsDevice::attach(UMockdevTestbed *testbed, std::string *error) {
    GError *failure = nullptr;
    // The handler is attached in a testbed of the device's own, whose worker
    // thread then serves this module alone; the program reaches it through a
    // link from the shared testbed's socket folder. Both are in place before
    // the device node appears, so that a program that walks the bus meanwhile
    // (a module plugged in while it runs) never opens a node nobody serves.
    gchar *shared_root = umockdev_testbed_get_root_dir(testbed);
    const std::string shared_root_dir = shared_root;
    g_free(shared_root);
    own_testbed_ = umockdev_testbed_new();
    // Making a testbed points UMOCKDEV_DIR at the new one. It has to be set back, or a program
    // started later would look into this module's private testbed instead of the shared one.
    g_setenv("UMOCKDEV_DIR", shared_root_dir.c_str(), TRUE);
    handler_ = umockdev_ioctl_base_new();
    // Connected before the handler is attached, so no request can come in without on_ioctl being
    // there to take it.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    if (!umockdev_testbed_attach_ioctl(own_testbed_, node_.c_str(), handler_, &failure)) {
        *error = "cannot attach to " + node_ + ": " + failure->message;
        g_error_free(failure);
        return false;
    }
    gchar *own_root = umockdev_testbed_get_root_dir(own_testbed_);
    // The node's path is repeated below "/ioctl" in both roots: for 001/002 the link in the shared
    // root ends in /ioctl/dev/bus/usb/001/002 and points to the socket of the same relative path
    // in the device's own root.
    const std::string socket = std::string(own_root) + "/ioctl" + node_;
    g_free(own_root);
    const std::string link = shared_root_dir + "/ioctl" + node_;
    gchar *folder = g_path_get_dirname(link.c_str());
    // The result is ignored because there is usually no such link; symlink would fail with EEXIST
    // if one were left.
    unlink(link.c_str());  // a link left by an earlier life at this device number
    const bool made =
        g_mkdir_with_parents(folder, 0755) == 0 && symlink(socket.c_str(), link.c_str()) == 0;
    g_free(folder);
    if (!made) {
        *error = "cannot link " + link + ": " + std::strerror(errno);
        return false;
    }
    const std::string record = testbed_record(module_.description(), address_);
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &failure)) {
        *error = "cannot add " + node_ + ": " + failure->message;
        g_error_free(failure);
        return false;
    }
    return true;
}

// Ends the serving of this module from any thread but the worker. The clients and the timer belong
// to the worker thread, so they are cleaned up there by on_detach while the caller waits. Later
// calls return at once.
void UsbfsDevice::detach() {
    if (handler_ == nullptr) {
        return;
    }
    // The mutex guards worker_ and detached_, the state that the worker and the detaching thread
    // share.
    std::unique_lock<std::mutex> lock(detach_mutex_);
    if (detached_) {
        return;
    }
    if (worker_ == nullptr) {
        // No client ever came, so nothing of ours runs on the worker thread.
        g_signal_handlers_disconnect_by_data(handler_, this);
        detached_ = true;
        return;
    }
    // The lock is released before the call because on_detach takes the same mutex, and GLib runs
    // the function directly in this thread when it can acquire the context.
    GMainContext *worker = worker_;
    lock.unlock();
    g_main_context_invoke(worker, on_detach, this);
    lock.lock();
    // The condition is checked before waiting, so it does not matter if on_detach finished before
    // this point.
    detach_done_.wait(lock, [this] { return detached_; });
}

// Runs where the requests and the timer run, so it may touch clients_ and timer_ without a lock.
gboolean UsbfsDevice::on_detach(gpointer self) {
    auto *device = static_cast<UsbfsDevice *>(self);
    // Stops further requests first; otherwise one could add a client again after the loop below
    // has emptied the map.
    g_signal_handlers_disconnect_by_data(device->handler_, device);
    if (device->timer_ != nullptr) {
        // Destroying takes the source out of the context, and the unref gives up the separate
        // reference held in timer_.
        g_source_destroy(device->timer_);
        g_source_unref(device->timer_);
        device->timer_ = nullptr;
    }
    // drop_client erases the entry from the map, so the loop takes the first one afresh each time
    // instead of keeping an iterator.
    while (!device->clients_.empty()) {
        device->drop_client(device->clients_.begin()->first);
    }
    {
        std::lock_guard<std::mutex> lock(device->detach_mutex_);
        device->detached_ = true;
    }
    device->detach_done_.notify_all();
    return G_SOURCE_REMOVE;
}

// Returns true when the request has been answered here and the caller must simply return, false
// when the caller should go on. A forced result of 0 reports success without the caller doing
// anything; -16 becomes -1 with errno 16. The errno for a wrong value is a parameter because it
// depends on the request: ENOENT for a claim, EINVAL for a release.
bool UsbfsDevice::refuse(UMockdevIoctlClient *client, port::SetupVerdict verdict, int forced_result,
                         int wrong_value_errno) {
    switch (verdict) {
        case port::SetupVerdict::kAccepted:
            return false;
        case port::SetupVerdict::kForced:
            if (forced_result >= 0) {
                umockdev_ioctl_client_complete(client, forced_result, 0);
            } else {
                umockdev_ioctl_client_complete(client, -1, -forced_result);
            }
            return true;
        case port::SetupVerdict::kGone:
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return true;
        case port::SetupVerdict::kWrongValue:
            umockdev_ioctl_client_complete(client, -1, wrong_value_errno);
            return true;
    }
    return false;
}

gboolean UsbfsDevice::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self) {
    static_cast<UsbfsDevice *>(self)->handle(client);
    // TRUE tells umockdev that the request is taken care of, also when it stays open for now, as a
    // blocking reap does.
    return TRUE;
}

void UsbfsDevice::on_connected_changed(GObject *client, GParamSpec *, gpointer self) {
    auto *device = static_cast<UsbfsDevice *>(self);
    auto *ioctl_client = UMOCKDEV_IOCTL_CLIENT(client);
    // Only the loss of the connection matters. service() runs afterwards because the oldest
    // pending IN URB may have gone with the client: the next one in line can now get the packet,
    // or the timer is no longer needed.
    if (!umockdev_ioctl_client_get_connected(ioctl_client)) {
        device->drop_client(ioctl_client);
        device->service();
    }
}

void UsbfsDevice::drop_client(UMockdevIoctlClient *client) {
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        return;
    }
    // Its URBs die with the file, as when a process closes the node; a
    // staged packet stays with the module for whoever reads next.
    g_signal_handler_disconnect(client, found->second->notify_handler);
    // A claim ends with the file that holds it, so another file can claim the interface from now
    // on.
    if (claimed_by_ == client) {
        claimed_by_ = nullptr;
    }
    // The port device was told of each of these at submission and so hears of its end too. URBs in
    // `completed` were reported when they completed.
    for (const Urb &urb : found->second->pending_in) {
        device_.in_completed(urb.address, -ENOENT);
    }
    // Comes last because the entry holds our reference to the client; after this the pointer may
    // be dead.
    clients_.erase(found);
}

// Every request passes through here on the worker thread. Its handler answers it, or leaves a
// blocking reap open, and service() then moves packets and answers held reaps. Handlers therefore
// need not look after other clients themselves.
void UsbfsDevice::handle(UMockdevIoctlClient *client) {
    {
        std::lock_guard<std::mutex> lock(detach_mutex_);
        // The first request is the first chance to learn the worker's context. The mutex is needed
        // because detach() reads worker_ from another thread.
        if (worker_ == nullptr) {
            worker_ = g_main_context_ref(g_main_context_get_thread_default());
        }
    }
    auto found = clients_.find(client);
    // A file gets its state with its first request, whatever that is, and keeps it until it
    // disconnects.
    if (found == clients_.end()) {
        auto state = std::make_unique<Client>();
        state->client.reset(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)));
        state->notify_handler =
            g_signal_connect(client, "notify::connected", G_CALLBACK(on_connected_changed), this);
        found = clients_.emplace(client, std::move(state)).first;
    }
    Client &state = *found->second;
    const gulong request = umockdev_ioctl_client_get_request(client);

    // Once the module is gone everything but a reap fails with ENODEV. Reaps go on to reap_urb, so
    // that a program can still collect the URBs it has submitted.
    if (device_.gone() && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
        // Moves the waiting IN URBs to `completed`, so that the service() call below can answer a
        // reap held open by any client.
        fail_all_pending(-ENODEV);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        service();
        return;
    }
    switch (request) {
        case USBDEVFS_CONNECTINFO:
            connect_info(client);
            break;
        case USBDEVFS_SETCONFIGURATION:
            set_configuration(client);
            break;
        case USBDEVFS_CLAIMINTERFACE:
            claim_interface(client, true);
            break;
        case USBDEVFS_RELEASEINTERFACE:
            claim_interface(client, false);
            break;
        case USBDEVFS_SUBMITURB:
            submit_urb(client, state);
            break;
        case USBDEVFS_DISCARDURB:
            discard_urb(client, state);
            break;
        case USBDEVFS_REAPURB:
            reap_urb(client, state, true);
            break;
        case USBDEVFS_REAPURBNDELAY:
            reap_urb(client, state, false);
            break;
        case USBDEVFS_GETDRIVER:
            get_driver(client);
            break;
        case USBDEVFS_IOCTL:
            driver_ioctl(client);
            break;
        case USBDEVFS_CONTROL:
            control(client);
            break;
        case USBDEVFS_GET_CAPABILITIES:
            capabilities(client);
            break;
        default:
            device_.events().note(format("unhandled request 0x%lx", static_cast<long>(request)));
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            break;
    }
    // Needed after each request: it may have queued an IN URB that a staged packet can fill,
    // completed a URB that another thread of the program waits to reap, or written something the
    // module now answers.
    service();
}

void UsbfsDevice::connect_info(UMockdevIoctlClient *client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Ref<UMockdevIoctlData> info(
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), nullptr));
    // A null result means that the client's argument could not be read, which usbfs reports as
    // EFAULT. The other handlers do the same.
    if (!info) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_connectinfo value{};
    value.devnum = static_cast<unsigned int>(address_.device);
    value.slow = 0;
    std::memcpy(info->data, &value, sizeof value);
    umockdev_ioctl_client_complete(client, 0, 0);
    device_.module().note_listed();  // what libusb-0.1 asks of each device as it lists the bus
}

// On false the request has already been completed with EFAULT, so the caller must return without
// completing it again.
bool UsbfsDevice::read_uint(UMockdevIoctlClient *client, unsigned int *value) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Ref<UMockdevIoctlData> data(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr));
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return false;
    }
    std::memcpy(value, data->data, sizeof *value);
    return true;
}

void UsbfsDevice::set_configuration(UMockdevIoctlClient *client) {
    unsigned int value = 0;
    if (!read_uint(client, &value)) {
        return;
    }
    // -1 unconfigures, which usbfs accepts of any device.
    if (value == 0xFFFFFFFFu) {
        // Goes to the event log and not through device_.setup(), so no forced result or other
        // verdict applies to it.
        device_.events().setup(port::SetupCall::kSetConfiguration, -1);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    int forced = 0;
    // The verdict comes before the check for a driver or claim, so a forced result wins even when
    // the interface is held.
    const port::SetupVerdict verdict =
        device_.setup(port::SetupCall::kSetConfiguration, static_cast<int>(value), &forced);
    if (refuse(client, verdict, forced, EINVAL)) {
        return;
    }
    // The kernel refuses while any interface is held: by its driver, or by a
    // file's claim.
    if (kernel_driver_.refusal(port::SetupCall::kSetConfiguration) != 0 || claimed_by_ != nullptr) {
        device_.events().note(kernel_driver_.bound()
                                  ? "setconfiguration refused: interface 0 claimed by " +
                                        kernel_driver_.name()
                                  : std::string("setconfiguration refused: interface claimed"));
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Serves both claim and release. There is one interface, so claimed_by_ alone records who holds
// it; null means no file does.
void UsbfsDevice::claim_interface(UMockdevIoctlClient *client, bool claim) {
    unsigned int number = 0;
    if (!read_uint(client, &number)) {
        return;
    }
    int forced = 0;
    const port::SetupVerdict verdict =
        device_.setup(claim ? port::SetupCall::kClaim : port::SetupCall::kRelease,
                      static_cast<int>(number), &forced);
    if (refuse(client, verdict, forced, claim ? ENOENT : EINVAL)) {
        return;
    }
    if (claim) {
        // A bound kernel driver has to be detached before any file can claim the interface.
        if (kernel_driver_.refusal(port::SetupCall::kClaim) != 0) {
            umockdev_ioctl_client_complete(client, -1, EBUSY);
            return;
        }
        // Another open file holding the interface keeps it, as in the kernel.
        if (claimed_by_ != nullptr && claimed_by_ != client) {
            umockdev_ioctl_client_complete(client, -1, EBUSY);
            return;
        }
        // Reached also when this file holds the interface already, so claiming twice succeeds.
        claimed_by_ = client;
    } else {
        // Only the holder can release. A release without a claim, or after DISCONNECT took the
        // claim away, gets EINVAL.
        if (claimed_by_ != client) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        claimed_by_ = nullptr;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

// libusb-1.0 asks for these flags when it opens a device and chooses by them how to split
// transfers and whether to reap after a disconnect. A flag may stand here only while the handlers
// below behave accordingly.
void UsbfsDevice::capabilities(UMockdevIoctlClient *client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Ref<UMockdevIoctlData> data(umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr));
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // What this host does as the kernel would: zero-length packets, packets of
    // any size, and reaping after the module has gone.
    const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                          USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
    std::memcpy(data->data, &caps, sizeof caps);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsDevice::get_driver(UMockdevIoctlClient *client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Ref<UMockdevIoctlData> data(
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr));
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_getdriver query;
    std::memcpy(&query, data->data, sizeof query);
    // Checked before the driver lookup, so a wrong interface number gives EINVAL whether or not a
    // driver is bound.
    if (query.interface != module_.description().interface_number) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // A file's claim shows as the driver "usbfs", whichever file holds it.
    const std::string name = kernel_driver_.bound()   ? kernel_driver_.name()
                             : claimed_by_ != nullptr ? std::string("usbfs")
                                                      : std::string();
    // ENODATA is how usbfs says that nothing is bound to the interface.
    if (name.empty()) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return;
    }
    // Clearing the field and copying at most its size less one keeps the name NUL-ended, however
    // long it is.
    std::memset(query.driver, 0, sizeof query.driver);
    std::memcpy(query.driver, name.data(), std::min(name.size(), sizeof query.driver - 1));
    std::memcpy(data->data, &query, sizeof query);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// USBDEVFS_IOCTL wraps a second request code meant for one interface. CONNECT binds the kernel
// driver and DISCONNECT takes away the driver or a file's claim. Any other code gets an error, as
// does a CONNECT for another interface, which falls through to the second check.
void UsbfsDevice::driver_ioctl(UMockdevIoctlClient *client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Ref<UMockdevIoctlData> data(
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr));
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_ioctl request;
    std::memcpy(&request, data->data, sizeof request);
    if (static_cast<unsigned long>(request.ioctl_code) == USBDEVFS_CONNECT &&
        request.ifno == module_.description().interface_number) {
        // libusb-1.0's libusb_attach_kernel_driver: the kernel binds the
        // driver again unless a file holds the interface.
        if (claimed_by_ != nullptr) {
            umockdev_ioctl_client_complete(client, -1, EBUSY);
            return;
        }
        const int result = kernel_driver_.attach();
        if (result == 0) {
            device_.events().note(format("attach %d", request.ifno));
        }
        // The driver model returns 0 or a negative errno, while umockdev wants result and errno
        // apart: -16 becomes -1 and 16, 0 becomes 0 and 0.
        umockdev_ioctl_client_complete(client, result < 0 ? -1 : 0, result < 0 ? -result : 0);
        return;
    }
    if (static_cast<unsigned long>(request.ioctl_code) != USBDEVFS_DISCONNECT) {
        // The hub port query of discovery: the module is no hub, and no
        // driver of an interface answers anything else.
        umockdev_ioctl_client_complete(client, -1, kernel_driver_.bound() ? ENOTTY : ENODATA);
        return;
    }
    if (request.ifno != module_.description().interface_number) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    int forced = 0;
    // Asked before the state is looked at, so a detach error forced by the caller's options shows
    // up whether or not a driver is bound.
    const port::SetupVerdict verdict =
        device_.setup(port::SetupCall::kDetach, request.ifno, &forced);
    if (refuse(client, verdict, forced, EINVAL)) {
        return;
    }
    // Without a kernel driver, a file's claim is what DISCONNECT takes away;
    // with none either, there is nothing to disconnect.
    if (!kernel_driver_.bound() && claimed_by_ != nullptr) {
        // The file that lost its claim is not told. Its next transfer claims the interface again
        // if it is still free, and gets EBUSY if another file was quicker.
        claimed_by_ = nullptr;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    const int result = kernel_driver_.detach();
    umockdev_ioctl_client_complete(client, result < 0 ? -1 : 0, result < 0 ? -result : 0);
}

// Shared by the synchronous request and the control URB. Returns the number of bytes placed in
// *bytes, or a negative errno with *bytes left untouched.
int UsbfsDevice::answer_control(UMockdevIoctlClient *client, const port::ControlSetup &setup,
                                std::vector<uint8_t> *bytes) {
    const port::ControlAnswer answer = port::answer_control(module_.description(), setup);
    if (answer.to_interface) {
        // usbfs claims the interface for a request addressed to it, which
        // fails while another driver or file holds it.
        if (kernel_driver_.bound() || (claimed_by_ != nullptr && claimed_by_ != client)) {
            return -EBUSY;
        }
        if (claimed_by_ == nullptr) {
            device_.events().note("implicit claim");
            // This claim outlasts the request: other files get EBUSY until it is released,
            // disconnected or its file closed.
            claimed_by_ = client;
        }
    }
    // Tested after the claim, so even a request that stalls leaves the interface claimed.
    if (answer.stall) {
        return -EPIPE;
    }
    *bytes = answer.bytes;
    return static_cast<int>(bytes->size());
}

void UsbfsDevice::control(UMockdevIoctlClient *client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Ref<UMockdevIoctlData> data(
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr));
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_ctrltransfer transfer;
    std::memcpy(&transfer, data->data, sizeof transfer);
    port::ControlSetup setup;
    setup.request_type = transfer.bRequestType;
    setup.request = transfer.bRequest;
    setup.value = transfer.wValue;
    setup.index = transfer.wIndex;
    setup.length = transfer.wLength;
    std::vector<uint8_t> bytes;
    const int result = answer_control(client, setup, &bytes);
    // A refusal or stall ends the call itself here, whereas submit_control_urb reports it as the
    // URB's status.
    if (result < 0) {
        umockdev_ioctl_client_complete(client, -1, -result);
        return;
    }
    // The data buffer is resolved only when there is something to return, so a request without
    // data needs no valid pointer.
    if (!bytes.empty()) {
        Ref<UMockdevIoctlData> buffer(umockdev_ioctl_data_resolve(
            data.get(), offsetof(usbdevfs_ctrltransfer, data), transfer.wLength, nullptr));
        if (!buffer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        std::memcpy(buffer->data, bytes.data(), bytes.size());
    }
    // The return value is the byte count: a full device descriptor gives 18, a request without
    // data 0.
    umockdev_ioctl_client_complete(client, result, 0);
}

// Answers at submission and queues the finished URB, so a control URB never waits in pending_in
// and cannot be discarded.
void UsbfsDevice::submit_control_urb(UMockdevIoctlClient *client, Client &state, Urb &urb) {
    // The buffer holds the setup packet, then room for the data.
    constexpr int kSetupSize = 8;
    // A buffer that could not be resolved is treated like one too short for the setup packet.
    if (!urb.buffer || urb.buffer_length < kSetupSize) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    const port::ControlSetup setup = port::decode_setup(urb.buffer->data);
    std::vector<uint8_t> bytes;
    const int result = answer_control(client, setup, &bytes);
    // What remains for data: a 26-byte buffer leaves 18.
    const size_t room = static_cast<size_t>(urb.buffer_length - kSetupSize);
    // The submission still succeeds and the error, such as -EPIPE for a stall, is found on
    // reaping. in_bytes stays empty, which tells deliver_reap to copy nothing.
    if (result < 0) {
        urb.status = result;
        urb.actual_length = 0;
    } else {
        // An answer longer than the buffer is cut: of 34 bytes, 18 fit into a 26-byte buffer.
        const size_t length = std::min(bytes.size(), room);
        // The setup packet is put in front because deliver_reap copies in_bytes to the start of
        // the buffer. actual_length counts only the data after it, as usbfs does.
        urb.in_bytes.assign(urb.buffer->data, urb.buffer->data + kSetupSize);
        urb.in_bytes.insert(urb.in_bytes.end(), bytes.begin(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(length));
        urb.status = 0;
        urb.actual_length = static_cast<int>(length);
    }
    urb.control = true;
    state.completed.push_back(std::move(urb));
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Checks the URB and sorts it by kind. Control and OUT URBs are carried out at once and wait in
// `completed`; IN URBs wait in pending_in until service() has a packet for them. Completing the
// request with 0 means only that the URB was accepted.
void UsbfsDevice::submit_urb(UMockdevIoctlClient *client, Client &state) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Urb urb;
    urb.urb.reset(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr));
    if (!urb.urb) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb header;
    // The checks below work on this copy; the client's structure is left alone until the URB is
    // reaped.
    std::memcpy(&header, urb.urb->data, sizeof header);
    urb.address = urb.urb->client_addr;
    urb.endpoint = header.endpoint;
    urb.buffer_length = header.buffer_length;
    // Used up even if the URB is refused below. Gaps do no harm, since only the order of the
    // numbers counts.
    urb.sequence = next_sequence_++;

    const ModuleDescription &description = module_.description();
    // A control URB for another endpoint, or without a buffer, does not enter here and is refused
    // by the type check below.
    if (header.type == USBDEVFS_URB_TYPE_CONTROL && header.endpoint == 0 &&
        header.buffer_length > 0) {
        urb.buffer.reset(umockdev_ioctl_data_resolve(urb.urb.get(), offsetof(usbdevfs_urb, buffer),
                                                     static_cast<gsize>(header.buffer_length),
                                                     nullptr));
        submit_control_urb(client, state, urb);
        return;
    }
    if (header.type != USBDEVFS_URB_TYPE_INTERRUPT && header.type != USBDEVFS_URB_TYPE_BULK) {
        device_.events().note(format("refused urb type %ld", header.type));
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // Only the module's two data endpoints are known; ENOENT is what usbfs gives for an endpoint
    // that does not exist.
    if (header.endpoint != description.in_endpoint && header.endpoint != description.out_endpoint) {
        device_.events().note(format("refused urb for endpoint 0x%02lx", header.endpoint));
        umockdev_ioctl_client_complete(client, -1, ENOENT);
        return;
    }
    // As the kernel does: a transfer on an interface this file has not
    // claimed claims it, unless another file holds it.
    if (claimed_by_ != client) {
        if (claimed_by_ != nullptr) {
            umockdev_ioctl_client_complete(client, -1, EBUSY);
            return;
        }
        device_.events().note("implicit claim");
        claimed_by_ = client;
    }
    // Has to be ruled out before the length is converted to an unsigned size, where -1 would
    // become a huge number.
    if (header.buffer_length < 0) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    if (header.buffer_length > 0) {
        const size_t offset = offsetof(usbdevfs_urb, buffer);
        urb.buffer.reset(umockdev_ioctl_data_resolve(
            urb.urb.get(), offset, static_cast<gsize>(header.buffer_length), nullptr));
        if (!urb.buffer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }

    if (is_in(header.endpoint)) {
        // The port device hears of the URB before service(), at the end of handle(), can fill it,
        // so submission comes before completion in its records.
        device_.in_submitted(urb.address, static_cast<size_t>(header.buffer_length));
        state.pending_in.push_back(std::move(urb));
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    // A zero-length write has no buffer, so the port device gets a null pointer with length 0.
    const uint8_t *bytes = urb.buffer ? urb.buffer->data : nullptr;
    const int result = device_.write(urb.address, bytes, static_cast<size_t>(header.buffer_length));
    if (result == -ENODEV) {
        // A module that left refuses the submission itself.
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        // The URB was not taken, so it must not be queued: the program will not reap a URB whose
        // submission failed.
        return;
    }
    if (result < 0) {
        // As the kernel does: the URB is taken and completes with the error
        // (a stalled endpoint: -EPIPE), nothing of it written.
        urb.status = result;
        urb.actual_length = 0;
        state.completed.push_back(std::move(urb));
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    // Never more than the program sent, even if the port device reports a larger count.
    urb.actual_length = std::min(result, header.buffer_length);
    state.completed.push_back(std::move(urb));
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsDevice::discard_urb(UMockdevIoctlClient *client, Client &state) {
    // The argument is the URB's address itself, not a pointer to read.
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    // The value sits in the argument itself, so it is copied from there without resolving any
    // client memory.
    std::memcpy(&address, arg->data, sizeof address);
    auto found = std::find_if(state.pending_in.begin(), state.pending_in.end(),
                              [address](const Urb &urb) { return urb.address == address; });
    if (found == state.pending_in.end()) {
        // Already completed (or never submitted): nothing to cancel.
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // A discarded URB is not simply dropped: as in the kernel, the program still has to reap it
    // and finds -ENOENT as its status.
    found->status = -ENOENT;
    found->actual_length = 0;
    // Has to run before the move below, while the entry in pending_in is still whole.
    device_.in_completed(found->address, found->status);
    state.completed.push_back(std::move(*found));
    // The iterator is still valid because the push went to the other queue; this removes the
    // moved-from entry.
    state.pending_in.erase(found);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsDevice::reap_urb(UMockdevIoctlClient *client, Client &state, bool wait) {
    // Finished URBs come first, even when the module is gone, so their results are not lost.
    if (deliver_reap(client, state)) {
        return;
    }
    if (device_.gone()) {
        // Turns what is still waiting into finished URBs, which the second attempt can hand out
        // one per reap. ENODEV follows only when this file has none left.
        fail_all_pending(-ENODEV);
        if (deliver_reap(client, state)) {
            return;
        }
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // The non-blocking form never waits; EAGAIN tells the program to try again later.
    if (!wait) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // Answered by service() once one of this client's URBs completes.
    state.waiting_reap = true;
}

// Hands the oldest finished URB to the client's current request, which must be a reap. False means
// there was none and the request is still open; true means it has been answered, even if with
// EFAULT.
bool UsbfsDevice::deliver_reap(UMockdevIoctlClient *client, Client &state) {
    if (state.completed.empty()) {
        return false;
    }
    // Moved into a local, so the references to the client's URB and buffer last until the request
    // has been completed and are dropped on return.
    Urb urb = std::move(state.completed.front());
    state.completed.pop_front();
    state.waiting_reap = false;

    auto *header = reinterpret_cast<usbdevfs_urb *>(urb.urb->data);
    // Only status and actual_length are written back; the rest of the structure stays as the
    // program filled it in.
    header->status = urb.status;
    header->actual_length = urb.actual_length;
    if (urb.control) {
        if (!urb.in_bytes.empty()) {  // nothing comes back of a stalled request
            std::memcpy(urb.buffer->data, urb.in_bytes.data(), urb.in_bytes.size());
        }
    } else if (urb.actual_length > 0 && is_in(urb.endpoint)) {
        // Fits the buffer because service() gave its length to read() and turns a larger packet
        // into -EOVERFLOW with length 0. OUT URBs copy nothing back.
        std::memcpy(urb.buffer->data, urb.in_bytes.data(), static_cast<size_t>(urb.actual_length));
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Ref<UMockdevIoctlData> pointer(umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr));
    if (!pointer) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
    }
    // The program gets back the address of its own URB, by which it recognises the transfer, and
    // not an address in this process.
    umockdev_ioctl_data_set_ptr(pointer.get(), 0, urb.urb.get());
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

// Ends the waiting IN URBs of every client, in the order each submitted them. It answers no reap;
// that is left to service() or reap_urb.
void UsbfsDevice::fail_all_pending(int status) {
    for (auto &entry : clients_) {
        Client &state = *entry.second;
        while (!state.pending_in.empty()) {
            state.pending_in.front().status = status;
            state.pending_in.front().actual_length = 0;
            // Uses the URB while it is still in the queue; the next line moves it away.
            device_.in_completed(state.pending_in.front().address, status);
            state.completed.push_back(std::move(state.pending_in.front()));
            state.pending_in.pop_front();
        }
    }
}

// Each queue is in order of submission, so comparing the front entries is enough. With fronts
// numbered 4 and 2 the second client is chosen; null means that no IN URB waits anywhere.
UsbfsDevice::Client *UsbfsDevice::oldest_in_owner() {
    Client *owner = nullptr;
    for (auto &entry : clients_) {
        Client &state = *entry.second;
        if (!state.pending_in.empty() &&
            (owner == nullptr ||
             state.pending_in.front().sequence < owner->pending_in.front().sequence)) {
            owner = &state;
        }
    }
    return owner;
}

// Works in three steps: give packets to waiting IN URBs, answer the reaps held open, then set or
// remove the timer. Runs on the worker thread after each request, on a timer tick and when a
// client disconnects.
void UsbfsDevice::service() {
    const int64_t now = g_get_monotonic_time();
    // The oldest pending IN URB of any client gets the next packet.
    bool any_pending = false;
    int64_t due_us = now + 1000;  // nothing to send yet: look again shortly
    // Asks for the owner again on each pass, since a filled URB makes another the oldest. One call
    // can thus serve several URBs, until the module has no packet ready.
    while (Client *owner = oldest_in_owner()) {
        any_pending = true;
        Urb &urb = owner->pending_in.front();
        port::InStep step = device_.read(now, static_cast<size_t>(urb.buffer_length));
        if (step.kind == port::InStep::kFailed) {
            // The error concerns the device and not one URB, so all waiting URBs get it, and no
            // timer is needed for them.
            fail_all_pending(step.error);
            any_pending = false;
            break;
        }
        if (step.kind == port::InStep::kLater) {
            // A packet is staged but its delay is not over; the timer is set for that moment
            // instead of the default of one millisecond.
            due_us = step.due_us;
            break;
        }
        if (step.kind == port::InStep::kNothing) {
            break;
        }
        // The packet was larger than the program's buffer: the URB completes with an error and no
        // data.
        if (step.kind == port::InStep::kOverflow) {
            urb.status = -EOVERFLOW;
            urb.actual_length = 0;
        } else {
            urb.status = 0;
            urb.actual_length = static_cast<int>(step.bytes.size());
            urb.in_bytes = std::move(step.bytes);
        }
        device_.in_completed(urb.address, urb.status, urb.in_bytes);
        // `urb` refers to the front of the queue, so it is moved out before pop_front destroys
        // that entry.
        owner->completed.push_back(std::move(urb));
        owner->pending_in.pop_front();
    }

    const bool gone = device_.gone();
    for (auto &entry : clients_) {
        Client &state = *entry.second;
        if (!state.waiting_reap) {
            continue;
        }
        // A held reap takes exactly one URB; further ones wait for the program's next reap.
        if (!state.completed.empty()) {
            deliver_reap(state.client.get(), state);
        } else if (gone && state.pending_in.empty()) {
            // With the module gone and nothing left to wait for, a blocking reap would hang for
            // good, so it ends with ENODEV.
            state.waiting_reap = false;
            umockdev_ioctl_client_complete(state.client.get(), -1, ENODEV);
        }
    }

    if (any_pending) {
        // A staged packet goes out when its delay is over; otherwise poll the
        // model, which may get something to say from another thread's write.
        arm_timer(due_us);
    } else if (timer_ != nullptr) {
        // With no IN URB waiting there is nobody to give a packet to, so polling stops until the
        // next submission starts it again.
        g_source_destroy(timer_);
        g_source_unref(timer_);
        timer_ = nullptr;
    }
}

void UsbfsDevice::arm_timer(int64_t due_us) {
    if (worker_ == nullptr) {
        return;
    }
    if (timer_ != nullptr) {
        // A timer that fires sooner, or at the same time, is kept: service() works out the next
        // due time when it does. Only a later one is replaced.
        if (timer_due_us_ <= due_us) {
            return;
        }
        g_source_destroy(timer_);
        g_source_unref(timer_);
    }
    const int64_t wait_us = std::max<int64_t>(0, due_us - g_get_monotonic_time());
    // Rounded up to whole milliseconds: 1500 us becomes 2 ms and 0 stays 0. Rounding down would
    // fire before the packet is due and run service() for nothing.
    timer_ = g_timeout_source_new(static_cast<guint>((wait_us + 999) / 1000));
    timer_due_us_ = due_us;
    g_source_set_callback(timer_, on_timer, this, nullptr);
    // Attached to the worker's context, so that on_timer runs on the same thread as the requests
    // and needs no lock.
    g_source_attach(timer_, worker_);
}

gboolean UsbfsDevice::on_timer(gpointer self) {
    auto *device = static_cast<UsbfsDevice *>(self);
    // The reference is given up and timer_ cleared before service() runs, so that arm_timer makes
    // a new source instead of comparing with this one, which ends on return.
    g_source_unref(device->timer_);
    device->timer_ = nullptr;
    device->service();
    return G_SOURCE_REMOVE;
}

}  // namespace qlhid::sim::umockdev

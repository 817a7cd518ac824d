// SPDX-License-Identifier: MIT
/*
 * qlhid-sim's side of usbfs, seen through libusb-0.1 directly (not through the
 * library): what enumeration finds and in which order, the kernel's HID driver
 * on the interface, the standard control requests, the setup requests, interrupt transfers,
 * time-outs, a delayed answer, a packet too long for the read buffer, an
 * answer to a read that was waiting before the request, a zero-length write,
 * a wrong endpoint and a module that disappears.
 *
 *   sim_usbfs run      inside qlhid-sim with --script usbfs.script (two modules)
 *   sim_usbfs check STATE_DIR
 *                      afterwards: module 0 logged the setup requests and the
 *                      overflow, and recorded the zero-length write.
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <usb.h>

static int failures;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

#define CHECK_EQ(actual, expected)                                                               \
    do {                                                                                         \
        long got_ = (long)(actual), want_ = (long)(expected);                                    \
        if (got_ != want_) {                                                                     \
            fprintf(stderr, "%s:%d: check failed: %s == %s (got %ld, expected %ld)\n", __FILE__, \
                    __LINE__, #actual, #expected, got_, want_);                                  \
            ++failures;                                                                          \
        }                                                                                        \
    } while (0)

/* The frame of a match poll (command 22 without data), as the protocol gives it. */
static char poll_frame[60] = {
    (char)0xFF, 0x55, (char)0xFF, (char)0xAA, 0x41, 0x52, 0x54, 0x4F, 0x24, 0, 0,    0, 0x18, 0, 0,
    0,          0x18, 0,          0,          0,    1,    0,    0,    0,    0, 0,    0, 0,    1, 0,
    0,          0,    (char)0xDE, 1,          0,    0,    0x0A, 0,    0x0C, 0, 0x0C, 0, 0,    0, 0,
    0,          0,    0,          0x63,       0x6F, 0x6E, 0x66, 0x16, 0,    0, 0,    0, 0,    0, 0};

static const unsigned char magic[8] = {0xFF, 0x55, 0xFF, 0xAA, 0x41, 0x52, 0x54, 0x4F};

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The device at `position` of libusb-0.1's listing: qlhid-sim's module i is
   the i-th. */
static struct usb_device *listed(int position) {
    struct usb_bus *bus;
    struct usb_device *dev;
    for (bus = usb_get_busses(); bus != NULL; bus = bus->next) {
        for (dev = bus->devices; dev != NULL; dev = dev->next) {
            if (position-- == 0) {
                return dev;
            }
        }
    }
    return NULL;
}

/* The kernel's HID driver holds the interface of a module fresh on the bus:
   the configuration and a claim are refused until it is detached. */
static void kernel_driver(usb_dev_handle *handle) {
    char name[64];
    memset(name, 0, sizeof name);
    CHECK_EQ(usb_get_driver_np(handle, 0, name, sizeof name), 0);
    CHECK(strcmp(name, "usbhid") == 0);
    CHECK_EQ(usb_set_configuration(handle, 1), -16);
    CHECK_EQ(usb_claim_interface(handle, 0), -16);
    CHECK_EQ(usb_get_driver_np(handle, 1, name, sizeof name), -22); /* no such interface */
    CHECK_EQ(usb_detach_kernel_driver_np(handle, 0), 0);
    CHECK_EQ(usb_get_driver_np(handle, 0, name, sizeof name), -61); /* none now */
    CHECK_EQ(usb_detach_kernel_driver_np(handle, 0), -61);
}

/* The standard requests a real device answers on its control endpoint. */
static void control_requests(usb_dev_handle *handle, const char *serial) {
    char text[64];
    unsigned char bytes[64];
    CHECK_EQ(usb_get_string_simple(handle, 1, text, sizeof text), 7);
    CHECK(strcmp(text, "Velmora") == 0);
    CHECK_EQ(usb_get_string_simple(handle, 3, text, sizeof text), (long)strlen(serial));
    CHECK(strcmp(text, serial) == 0);
    CHECK(usb_get_string_simple(handle, 4, text, sizeof text) < 0); /* no such string */
    /* GET_STATUS of the device: bus powered, no remote wake-up. */
    CHECK_EQ(usb_control_msg(handle, 0x80, 0x00, 0, 0, (char *)bytes, 2, 1000), 2);
    CHECK(bytes[0] == 0 && bytes[1] == 0);
    /* 1024-byte packets make it a high-speed module: it has a device qualifier. */
    CHECK_EQ(usb_control_msg(handle, 0x80, 0x06, 0x0600, 0, (char *)bytes, 10, 1000), 10);
    CHECK_EQ(bytes[1], 6);
    /* No debug descriptor: a stall. */
    CHECK_EQ(usb_control_msg(handle, 0x80, 0x06, 0x0A00, 0, (char *)bytes, 4, 1000), -32);
}

static void enumeration(struct usb_device *dev) {
    struct usb_interface_descriptor *alt;
    CHECK_EQ(dev->descriptor.bLength, 18);
    CHECK_EQ(dev->descriptor.idVendor, 0x2C7A);
    CHECK_EQ(dev->descriptor.idProduct, 0x0504);
    CHECK_EQ(dev->descriptor.bNumConfigurations, 1);
    CHECK(dev->config != NULL);
    if (dev->config == NULL) {
        return;
    }
    CHECK_EQ(dev->config[0].bConfigurationValue, 1);
    CHECK_EQ(dev->config[0].bNumInterfaces, 1);
    CHECK_EQ(dev->config[0].interface[0].num_altsetting, 1);
    alt = &dev->config[0].interface[0].altsetting[0];
    CHECK_EQ(alt->bInterfaceNumber, 0);
    CHECK_EQ(alt->bInterfaceClass, 3);
    CHECK_EQ(alt->extralen, 9); /* the HID class descriptor */
    CHECK_EQ(alt->bNumEndpoints, 2);
    if (alt->bNumEndpoints == 2) {
        CHECK_EQ(alt->endpoint[0].bEndpointAddress, 0x81);
        CHECK_EQ(alt->endpoint[0].bmAttributes, 3);
        CHECK_EQ(alt->endpoint[0].wMaxPacketSize, 1024);
        CHECK_EQ(alt->endpoint[1].bEndpointAddress, 0x01);
        CHECK_EQ(alt->endpoint[1].bmAttributes, 3);
        CHECK_EQ(alt->endpoint[1].wMaxPacketSize, 1024);
    }
}

struct pending_read {
    usb_dev_handle *handle;
    char buffer[1024];
    int result;
};

static void *read_answer(void *data) {
    struct pending_read *read = data;
    read->result = usb_interrupt_read(read->handle, 0x81, read->buffer, 1024, 3000);
    return NULL;
}

/* Module 0: setup, transfers and their faults. */
static void module_0(struct usb_device *dev) {
    char buffer[1024];
    usb_dev_handle *first = usb_open(dev);
    usb_dev_handle *second = usb_open(dev);
    long start;
    int n;
    CHECK(first != NULL && second != NULL);
    if (first == NULL || second == NULL) {
        return;
    }
    control_requests(first, "00000001");
    /* The report descriptor is the interface's: refused while usbhid has it. */
    CHECK_EQ(usb_control_msg(first, 0x81, 0x06, 0x2200, 0, buffer, 29, 1000), -16);
    kernel_driver(first);
    CHECK_EQ(usb_control_msg(first, 0x81, 0x06, 0x2200, 0, buffer, 29, 1000), 29);
    CHECK_EQ(usb_release_interface(first, 0), 0);   /* the request claimed it */
    CHECK_EQ(usb_set_configuration(first, 2), -22); /* no such configuration */
    CHECK_EQ(usb_set_configuration(first, 1), 0);
    CHECK_EQ(usb_claim_interface(first, 1), -2); /* no such interface */
    CHECK_EQ(usb_claim_interface(first, 0), 0);
    CHECK_EQ(usb_claim_interface(second, 0), -16); /* held by the other handle */
    {
        char name[64];
        memset(name, 0, sizeof name);
        CHECK_EQ(usb_get_driver_np(second, 0, name, sizeof name), 0);
        CHECK(strcmp(name, "usbfs") == 0); /* the other handle's claim */
        CHECK_EQ(usb_set_configuration(second, 1), -16);
    }
    CHECK_EQ(usb_release_interface(first, 0), 0);
    CHECK_EQ(usb_claim_interface(second, 0), 0);
    usb_close(first);
    /* A transfer from a file that has not claimed the interface claims it
       first, which fails while another file holds it. */
    first = usb_open(dev);
    CHECK(first != NULL);
    if (first != NULL) {
        CHECK_EQ(usb_interrupt_write(first, 0x01, poll_frame, 60, 100), -16);
        usb_close(first);
    }

    /* A read that gives up before anything was asked sees nothing and leaves
       nothing behind: the answer to the next request goes to the next read.
       That answer is scripted to come 100 ms after the request, and never
       sooner. (A read that gives up while an answer is due races with it; and
       with Debian's libusb-0.1 a packet arriving in such a read's last
       millisecond leaves it waiting in REAPURB for good.) */
    CHECK_EQ(usb_interrupt_read(second, 0x81, buffer, 1024, 20), -110);
    start = now_ms();
    CHECK_EQ(usb_interrupt_write(second, 0x01, poll_frame, 60, 1000), 60);
    n = usb_interrupt_read(second, 0x81, buffer, 1024, 10000);
    CHECK_EQ(n, 36 + 12 + 4);
    CHECK(now_ms() - start >= 100);
    CHECK(memcmp(buffer, magic, 8) == 0);
    CHECK(n == 52 && memcmp(buffer + 48, "late", 4) == 0);

    /* The module's own answer (56 bytes) into a 16-byte buffer fails the
       transfer instead of cutting the packet; it is gone afterwards. */
    CHECK_EQ(usb_interrupt_write(second, 0x01, poll_frame, 60, 1000), 60);
    CHECK_EQ(usb_interrupt_read(second, 0x81, buffer, 16, 1000), 0);
    start = now_ms();
    CHECK_EQ(usb_interrupt_read(second, 0x81, buffer, 1024, 30), -110);
    CHECK(now_ms() - start < 1000);

    /* A read already waiting when the request goes out (from another thread)
       gets the answer as soon as the module has it. */
    {
        struct pending_read read;
        pthread_t reader;
        const struct timespec pause = {0, 50 * 1000000};
        read.handle = second;
        read.result = -1;
        CHECK_EQ(pthread_create(&reader, NULL, read_answer, &read), 0);
        nanosleep(&pause, NULL);
        start = now_ms();
        CHECK_EQ(usb_interrupt_write(second, 0x01, poll_frame, 60, 1000), 60);
        pthread_join(reader, NULL);
        CHECK_EQ(read.result, 56);
        CHECK(now_ms() - start < 1000);
        CHECK(read.result == 56 && memcmp(read.buffer + 48, "no match", 8) == 0);
    }

    CHECK_EQ(usb_interrupt_write(second, 0x01, buffer, 0, 1000), 0);
    CHECK(usb_interrupt_write(second, 0x02, poll_frame, 60, 1000) < 0);
    CHECK(usb_interrupt_read(second, 0x82, buffer, 1024, 1000) < 0);
    CHECK_EQ(usb_release_interface(second, 0), 0);
    usb_close(second);
}

/* Module 1: vanishes when asked. */
static void module_1(struct usb_device *dev) {
    char buffer[1024];
    usb_dev_handle *handle = usb_open(dev);
    CHECK(handle != NULL);
    if (handle == NULL) {
        return;
    }
    control_requests(handle, "00000002");
    CHECK_EQ(usb_detach_kernel_driver_np(handle, 0), 0);
    CHECK_EQ(usb_claim_interface(handle, 0), 0);
    CHECK_EQ(usb_interrupt_write(handle, 0x01, poll_frame, 60, 1000), 60);
    CHECK_EQ(usb_interrupt_read(handle, 0x81, buffer, 1024, 1000), -19);
    CHECK_EQ(usb_interrupt_write(handle, 0x01, poll_frame, 60, 1000), -19);
    usb_close(handle);
}

static int run(void) {
    struct usb_device *dev0;
    struct usb_device *dev1;
    usb_init();
    CHECK(usb_find_busses() >= 1);
    CHECK(usb_find_devices() >= 2);
    dev0 = listed(0);
    dev1 = listed(1);
    CHECK(dev0 != NULL && dev1 != NULL);
    CHECK(listed(2) == NULL);
    if (dev0 != NULL && dev1 != NULL) {
        enumeration(dev0);
        enumeration(dev1);
        module_0(dev0);
        module_1(dev1);
    }
    return failures == 0 ? 0 : 1;
}

static int contains_line(const char *path, const char *wanted) {
    char line[256];
    int found = 0;
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        return 0;
    }
    while (fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        found = found || strcmp(line, wanted) == 0;
    }
    fclose(file);
    return found;
}

static int check(const char *state_dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/module0/events.log", state_dir);
    CHECK(contains_line(path, "detach 0"));
    CHECK(contains_line(path, "setconfiguration 2"));
    CHECK(contains_line(path, "claim 1"));
    CHECK(contains_line(path, "overflow 56 > 16"));
    CHECK(contains_line(path, "refused urb for endpoint 0x02"));
    CHECK(contains_line(path, "refused urb for endpoint 0x82"));
    snprintf(path, sizeof path, "%s/module0/transfers.tsv", state_dir);
    CHECK(contains_line(path, "0\t"));
    return failures == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "run") == 0) {
        return run();
    }
    if (argc == 3 && strcmp(argv[1], "check") == 0) {
        return check(argv[2]);
    }
    fprintf(stderr, "usage: %s run | check STATE_DIR\n", argv[0]);
    return 2;
}

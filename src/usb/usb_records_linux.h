// SPDX-License-Identifier: MIT
// The public records of libusb-0.1 on Linux, from its own usb.h, held to the
// binary interface of libusb-0.1.so.4 at both pointer sizes: 64-bit (x86-64,
// arm64) and 32-bit (armhf). A record that differs from it (a hand-written
// copy, one laid out for another pointer size, packing or alignment flags)
// fails the build here instead of misreading the bus list at run time.
#ifndef QLHID_USB_USB_RECORDS_LINUX_H
#define QLHID_USB_USB_RECORDS_LINUX_H

#include <stddef.h>
#include <usb.h>

// (GCC defines __ILP32__ for 32-bit ARM only with -mabi=ilp32: the sizes tell.)
#if defined(__cplusplus) && defined(__linux__) && defined(__GLIBC__)
#if __SIZEOF_POINTER__ == 8 && __SIZEOF_LONG__ == 8
#define QLHID_USB_LAYOUT(lp64, ilp32) (lp64)
#elif __SIZEOF_POINTER__ == 4 && __SIZEOF_LONG__ == 4
#define QLHID_USB_LAYOUT(lp64, ilp32) (ilp32)
#else
#error "libusb-0.1's records are checked for 64-bit (LP64) and 32-bit (ILP32) Linux only"
#endif
#define QLHID_USB_RECORD_CHECK(record, lp64, ilp32) \
    static_assert(sizeof(struct record) == QLHID_USB_LAYOUT(lp64, ilp32), #record " size")
#define QLHID_USB_FIELD_CHECK(record, field, lp64, ilp32)                          \
    static_assert(offsetof(struct record, field) == QLHID_USB_LAYOUT(lp64, ilp32), \
                  #record "." #field " offset")

// Each line: the record or field, then its size or offset at 64 bits and at
// 32 bits. Paths of LIBUSB_PATH_MAX + 1 (4097) bytes; pointers of 8 or 4
// bytes, each aligned on its size; the 18-byte device descriptor on 2 bytes.
QLHID_USB_RECORD_CHECK(usb_endpoint_descriptor, 32, 20);
QLHID_USB_FIELD_CHECK(usb_endpoint_descriptor, bEndpointAddress, 2, 2);
QLHID_USB_FIELD_CHECK(usb_endpoint_descriptor, wMaxPacketSize, 4, 4);
QLHID_USB_FIELD_CHECK(usb_endpoint_descriptor, extra, 16, 12);
QLHID_USB_FIELD_CHECK(usb_endpoint_descriptor, extralen, 24, 16);

QLHID_USB_RECORD_CHECK(usb_interface_descriptor, 40, 24);
QLHID_USB_FIELD_CHECK(usb_interface_descriptor, bInterfaceNumber, 2, 2);
QLHID_USB_FIELD_CHECK(usb_interface_descriptor, bNumEndpoints, 4, 4);
QLHID_USB_FIELD_CHECK(usb_interface_descriptor, bInterfaceClass, 5, 5);
QLHID_USB_FIELD_CHECK(usb_interface_descriptor, endpoint, 16, 12);
QLHID_USB_FIELD_CHECK(usb_interface_descriptor, extralen, 32, 20);

QLHID_USB_RECORD_CHECK(usb_interface, 16, 8);
QLHID_USB_FIELD_CHECK(usb_interface, num_altsetting, 8, 4);

QLHID_USB_RECORD_CHECK(usb_config_descriptor, 40, 24);
QLHID_USB_FIELD_CHECK(usb_config_descriptor, wTotalLength, 2, 2);
QLHID_USB_FIELD_CHECK(usb_config_descriptor, bNumInterfaces, 4, 4);
QLHID_USB_FIELD_CHECK(usb_config_descriptor, bConfigurationValue, 5, 5);
QLHID_USB_FIELD_CHECK(usb_config_descriptor, interface, 16, 12);
QLHID_USB_FIELD_CHECK(usb_config_descriptor, extralen, 32, 20);

QLHID_USB_RECORD_CHECK(usb_device_descriptor, 18, 18);
QLHID_USB_FIELD_CHECK(usb_device_descriptor, idVendor, 8, 8);
QLHID_USB_FIELD_CHECK(usb_device_descriptor, idProduct, 10, 10);
QLHID_USB_FIELD_CHECK(usb_device_descriptor, bNumConfigurations, 17, 17);

QLHID_USB_RECORD_CHECK(usb_device, 4184, 4148);
QLHID_USB_FIELD_CHECK(usb_device, filename, 16, 8);
QLHID_USB_FIELD_CHECK(usb_device, bus, 4120, 4108);
QLHID_USB_FIELD_CHECK(usb_device, descriptor, 4128, 4112);
QLHID_USB_FIELD_CHECK(usb_device, config, 4152, 4132);
QLHID_USB_FIELD_CHECK(usb_device, dev, 4160, 4136);
QLHID_USB_FIELD_CHECK(usb_device, devnum, 4168, 4140);
QLHID_USB_FIELD_CHECK(usb_device, children, 4176, 4144);

QLHID_USB_RECORD_CHECK(usb_bus, 4144, 4120);
QLHID_USB_FIELD_CHECK(usb_bus, dirname, 16, 8);
QLHID_USB_FIELD_CHECK(usb_bus, devices, 4120, 4108);
QLHID_USB_FIELD_CHECK(usb_bus, location, 4128, 4112);
QLHID_USB_FIELD_CHECK(usb_bus, root_dev, 4136, 4116);

#undef QLHID_USB_RECORD_CHECK
#undef QLHID_USB_FIELD_CHECK
#undef QLHID_USB_LAYOUT
#endif

#endif

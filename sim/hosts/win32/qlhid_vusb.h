// SPDX-License-Identifier: MIT
/*
 * Control of the virtual libusb0.dll, for test programs that link it. The
 * program sets up virtual modules with a module script (the text form of
 * sim/script.h), lets QLHIDLib.dll find and drive them through the libusb-0.1
 * interface, and then reads what each module saw.
 *
 * Functions that copy text or bytes out cut them to `size` (text always
 * zero-terminated when `size` > 0) and return the full length, or -1 when the
 * module or item does not exist.
 */
#ifndef QLHID_SIM_WIN32_QLHID_VUSB_H
#define QLHID_SIM_WIN32_QLHID_VUSB_H

#include <stddef.h>
#include <stdint.h>

#if defined(QLHID_VUSB_BUILDING)
#define QLHID_VUSB_API __declspec(dllexport)
#else
#define QLHID_VUSB_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces every virtual module with the modules of `script`, each on a bus of
 * its own; the next usb_find_busses lists them. Returns their number, or -1
 * with the reason ("line N: ...") in `error`. */
QLHID_VUSB_API int32_t qlhid_vusb_load(const char *script, char *error, size_t error_size);
/* Applies reactions and directives (a script without module lines) to module
 * `index`. 0, or -1 with the reason in `error`. */
QLHID_VUSB_API int32_t qlhid_vusb_apply(int32_t index, const char *script, char *error,
                                        size_t error_size);
QLHID_VUSB_API int32_t qlhid_vusb_module_count(void);

/* From now on the module's usb_set_configuration ("setconfiguration"),
 * usb_claim_interface ("claim") or usb_release_interface ("release") gives
 * `result`. 0, or -1 for an unknown module or call. */
QLHID_VUSB_API int32_t qlhid_vusb_force_result(int32_t index, const char *call, int32_t result);

/* The setup calls and unusual events the module's device saw, a line each, in
 * the words of qlhid-sim's usbfs host: "setconfiguration V", "claim N",
 * "release N", "overflow N > M". */
QLHID_VUSB_API int32_t qlhid_vusb_events(int32_t index, char *out, size_t size);
/* Handles opened on the module and not yet closed, or -1. */
QLHID_VUSB_API int32_t qlhid_vusb_open_handles(int32_t index);
/* What the module found wrong in what the host wrote, a line each. */
QLHID_VUSB_API int32_t qlhid_vusb_host_faults(int32_t index, char *out, size_t size);

/* The complete messages the module received, in order. */
QLHID_VUSB_API int32_t qlhid_vusb_message_count(int32_t index);
QLHID_VUSB_API int32_t qlhid_vusb_message(int32_t index, int32_t message, uint16_t *type,
                                          uint8_t *data, size_t size);

/* The files and upgrade images the module received, in order. */
typedef struct qlhid_vusb_file_info {
    int32_t upgrade;         /* 1 for an upgrade image, 0 for a named file */
    char name[260];          /* the transferred name (zero-terminated, cut to fit) */
    uint32_t announced_size; /* as the announcement said */
    uint32_t received_size;  /* every byte received */
    uint64_t digest;         /* FNV-1a (64 bits) over every byte received */
} qlhid_vusb_file_info;
QLHID_VUSB_API int32_t qlhid_vusb_file_count(int32_t index);
QLHID_VUSB_API int32_t qlhid_vusb_file(int32_t index, int32_t file, qlhid_vusb_file_info *info);

/* The text a read of configuration `type` gives now. */
QLHID_VUSB_API int32_t qlhid_vusb_config_text(int32_t index, int32_t type, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif

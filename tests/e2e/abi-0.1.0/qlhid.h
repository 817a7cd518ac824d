// SPDX-License-Identifier: MIT
// qlhid.h as release 0.1.0 shipped it (its declarations unchanged; one section
// heading reworded), for the program that holds the library to 0.1.0's interface.
/*
 * QLHIDLib: host-side driver for the USB face and palm recognition module.
 *
 * The library finds attached modules through the libusb-0.1 interface, which it
 * loads at run time, opens sessions with them and carries requests and answers
 * over interrupt transfers. Every function returns a signed 32-bit status: 0 on
 * success, a negative QLHID_ERROR_* code otherwise. No function keeps a pointer
 * to a caller's buffer after it returns.
 *
 * Answer buffers: `response` is the caller's buffer and `*length` holds its
 * capacity on entry. On return `*length` holds the delivered text length plus
 * one for the terminating zero, the capacity needed (with
 * QLHID_ERROR_BUFFER_TOO_SMALL), or 0 after a time-out.
 *
 * Threads: requests on one session run one at a time; requests on different
 * sessions run in parallel. QLHID_Init and QLHID_Terminate must not run
 * alongside any other call.
 *
 * Limits on what a module may send: an answer message is at most
 * QLHID_MAX_ANSWER_SIZE bytes; larger ones are discarded as malformed. One wait
 * for an answer ends, at the latest, QLHID_WAIT_BOUND_FACTOR times its time
 * limit after it began, even while the module keeps sending packets that never
 * complete a message; it then returns the status of the last failed check, or
 * QLHID_ERROR_TIMEOUT.
 */
#ifndef QLHID_H
#define QLHID_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(QLHID_BUILDING_LIBRARY)
#define QLHID_API __declspec(dllexport)
#else
#define QLHID_API __declspec(dllimport)
#endif
#else
#if defined(QLHID_BUILDING_LIBRARY)
#define QLHID_API __attribute__((visibility("default")))
#else
#define QLHID_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define QLHID_SUCCESS 0                /* success */
#define QLHID_ERROR_OPEN_FAILED (-1)   /* the module could not be opened, configured or claimed */
#define QLHID_ERROR_INVALID_PARAM (-3) /* a null pointer, an index or a selector out of range */
#define QLHID_ERROR_NO_MEMORY \
    (-4) /* a buffer for the request or its answer could not be obtained */
#define QLHID_ERROR_BUFFER_TOO_SMALL (-5) /* the caller's buffer cannot hold the answer */
#define QLHID_ERROR_SEND_FAILED (-6)      /* a frame of the request was not written in full */
#define QLHID_ERROR_TIMEOUT (-7)          /* no complete answer within the time limit */
#define QLHID_ERROR_DEVICE_FAILED (-8)    /* the module answered with failure */
#define QLHID_ERROR_FILE_OPEN (-9)        /* the file could not be opened */
#define QLHID_ERROR_FILE_EMPTY (-10)      /* the file is empty */
#define QLHID_ERROR_INVALID_HEADER \
    (-11) /* time ran out after a malformed frame (magic, sub-protocol, sizes) */
#define QLHID_ERROR_CHECKSUM (-12)    /* time ran out after a frame with a wrong checksum */
#define QLHID_ERROR_FRAME_ORDER (-13) /* a continuation frame arrived before the first frame */

/* Largest answer message (header included) the library accepts from a module. */
#define QLHID_MAX_ANSWER_SIZE (16u * 1024u * 1024u)
/* A wait for one answer never lasts longer than this many times its time limit. */
#define QLHID_WAIT_BOUND_FACTOR 30u

/* An open session with one module; opaque to the caller. */
typedef struct QLHID_Session QLHID_Session;

/* Progress of QLHID_SendFile: the caller's `user` value and a percentage. */
typedef void (*QLHID_ProgressFn)(void *user, int32_t percent);

/* Binds the USB library and discovers the attached modules; always returns 0. */
QLHID_API int32_t QLHID_Init(void);
/* Stores the number of modules found by the last QLHID_Init in *count. */
QLHID_API int32_t QLHID_GetCount(int32_t *count);
/* Withdraws the published count; open sessions stay open. Always returns 0. */
QLHID_API int32_t QLHID_Terminate(void);

/* Opens the module at `index` (below the count) and stores the session in *session. */
QLHID_API int32_t QLHID_Open(int32_t index, QLHID_Session **session);
/* Releases the interface, closes the module and frees the session. */
QLHID_API int32_t QLHID_Close(QLHID_Session *session);

/* Reads the configuration of `configType` (5: the module's information text). */
QLHID_API int32_t QLHID_GetConfig(QLHID_Session *session, int32_t configType, uint8_t *response,
                                  uint32_t *length);
/* Writes the configuration of `configType`; succeeds when the module answers "success". */
QLHID_API int32_t QLHID_SetConfig(QLHID_Session *session, int32_t configType, const char *request);

/* Registers a face described by `request` (answer within 10 s). */
QLHID_API int32_t QLHID_RegisterFace(QLHID_Session *session, const char *request, uint8_t *response,
                                     uint32_t *length);
/* Registers a palm described by `request` (answer within 2 s). */
QLHID_API int32_t QLHID_RegisterPalm(QLHID_Session *session, const char *request, uint8_t *response,
                                     uint32_t *length);
/* Merges the module's palm data (answer within 2 s). */
QLHID_API int32_t QLHID_MergePalm(QLHID_Session *session, uint8_t *response, uint32_t *length);
/* Takes a snapshot; `snapshotType` 0 or 1 (answer within 10 s). */
QLHID_API int32_t QLHID_SnapShot(QLHID_Session *session, uint32_t snapshotType, uint8_t *response,
                                 uint32_t *length);
/* Asks the module to reboot; `rebootMode` 0 or 1. */
QLHID_API int32_t QLHID_Reboot(QLHID_Session *session, uint32_t rebootMode);
/* Polls for the latest match result (answer within 1 s). */
QLHID_API int32_t QLHID_PollMatchResult(QLHID_Session *session, uint8_t *response,
                                        uint32_t *length);
/* Runs module-data `operation` 1 to 20 with an optional `request` text (answer within 2 s). */
QLHID_API int32_t QLHID_ManageModuleData(QLHID_Session *session, int32_t operation,
                                         const char *request, uint8_t *response, uint32_t *length);

/* Sends the file at `path`: `mode` 0 is a firmware upgrade, 1 a file transfer. */
QLHID_API int32_t QLHID_SendFile(QLHID_Session *session, uint32_t mode, const char *path,
                                 QLHID_ProgressFn progress, void *user);

/* ---- Modules and diagnostics. ---- */

/* What discovery saw of one module, filled by QLHID_GetDeviceInfo. */
typedef struct QLHID_DeviceInfo {
    uint16_t vendor_id;   /* idVendor */
    uint16_t product_id;  /* idProduct */
    char bus_name[64];    /* the USB library's bus name (zero-terminated, cut to fit) */
    char device_name[64]; /* the USB library's device name (zero-terminated, cut to fit) */
    uint8_t
        configuration_value;  /* bConfigurationValue of the configuration holding the interface */
    uint8_t interface_number; /* bInterfaceNumber of the HID interface */
    uint8_t in_endpoint;      /* IN endpoint address (bit 7 set), 0 when missing */
    uint8_t out_endpoint;     /* OUT endpoint address, 0 when missing */
    uint16_t in_packet_size;  /* IN packet size as the session will use it */
    uint16_t out_packet_size; /* OUT packet size as the session will use it */
} QLHID_DeviceInfo;

/* Extension: fills *info for the module at `index` (below the count). */
QLHID_API int32_t QLHID_GetDeviceInfo(int32_t index, QLHID_DeviceInfo *info);
/* Extension: the constant's name of a status code ("QLHID_ERROR_TIMEOUT"); never null. */
QLHID_API const char *QLHID_StatusName(int32_t status);
/* Extension: a one-line description of a status code; never null. */
QLHID_API const char *QLHID_StatusText(int32_t status);

#ifdef __cplusplus
}
#endif

#endif /* QLHID_H */

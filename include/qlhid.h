// SPDX-License-Identifier: MIT
/**
 * @file qlhid.h
 * @brief QLHIDLib: host-side driver for the USB face and palm recognition module.
 *
 * The library finds attached modules through the libusb-0.1 interface, which it
 * loads at run time (`libusb-0.1.so.4` on Linux, `libusb0.dll` on Windows) and
 * never links, opens sessions with them and carries requests and answers over
 * interrupt transfers in the module's framed protocol (docs/protocol.md).
 *
 * @par Statuses
 * Every function that returns `int32_t` returns #QLHID_SUCCESS (0) or a negative
 * `QLHID_ERROR_*` code. QLHID_StatusName() and QLHID_StatusText() turn a code
 * into its name and a one-line description.
 *
 * @par Answer buffers
 * `response` is the caller's buffer and `*length` holds its capacity on entry.
 * A text answer is copied with a terminating zero, and `*length` is then the
 * text length plus one. With #QLHID_ERROR_BUFFER_TOO_SMALL the answer is not copied and
 * `*length` is the capacity needed. After a time-out, or once time ran out after
 * a frame that failed a check, `*length` is 0. A text answer is put together in
 * the buffer as its frames come, so after a call that sent its request, the
 * bytes no delivered answer takes may hold parts of one that never came whole
 * (never past the capacity). An answer that carries no text
 * (a status answer, an answer of a kind the library does not know) leaves the
 * buffer and `*length` as they were. A refused argument
 * (#QLHID_ERROR_INVALID_PARAM) or an unsent request (#QLHID_ERROR_SEND_FAILED)
 * leaves both untouched. No function keeps a pointer to a caller's buffer after
 * it returns.
 *
 * @par Time limits
 * Each request has its own time limit for the answer, given with the function.
 * The limit runs from the last packet received, so a module that keeps sending
 * packets that never complete a message is cut off at the latest
 * #QLHID_WAIT_BOUND_FACTOR times the limit after the wait began; the call then
 * returns the status of the last failed check, or #QLHID_ERROR_TIMEOUT. One USB
 * read or write waits at most 3 s inside the USB library, and no read is given
 * more time than is left until that bound. A caller's own limit for a session
 * (QLHID_SetTimeout()) replaces the requests' limits, and QLHID_Cancel() ends
 * a running call.
 *
 * @par Whole answers only
 * A message is an answer only when it is whole: every frame but the last full at
 * the IN packet size less the frame header, the frame count the one its
 * total_len gives, each frame placed once. A frame that breaks one of these is
 * malformed (its reason on the debugger channel; #QLHID_ERROR_INVALID_HEADER
 * once time runs out). After a call that ended without taking a whole answer (a
 * time-out, a malformed, misplaced or wrongly summed frame), the next call on the
 * session first reads and discards what the module already sent, so that a late
 * answer is not taken for the next request's; a session whose last call ended
 * well reads nothing extra.
 *
 * @par Threads
 * Requests on one session run one at a time, in the order they were made (first
 * come, first served); requests on different sessions run in parallel. A call on
 * a session from the thread that is running a call on it (a progress function of
 * QLHID_SendFile() calling back) returns #QLHID_ERROR_INVALID_PARAM at once
 * instead of waiting for itself. QLHID_Init() and QLHID_Terminate() must not run
 * alongside any other call. The table of attached modules can be walked again
 * from any thread while sessions are open and in use (QLHID_Rescan(),
 * QLHID_WaitForModule(), QLHID_NextHotplugEvent()): a walk waits for the
 * QLHID_Open() and QLHID_GetDeviceInfo() calls running and they wait for it,
 * while requests and QLHID_Close() never wait for a walk, nor a walk for them.
 *
 * @par Sessions
 * A handle that names no open session (null, closed, made up) gives
 * #QLHID_ERROR_INVALID_PARAM from every function; it is looked up, never
 * followed. QLHID_Close() waits for the call running on the session; the calls
 * still waiting for their turn on it then return #QLHID_ERROR_INVALID_PARAM, and
 * so does every later call with the handle. No function lets an exception out.
 *
 * @par Diagnostics
 * Lines about opening and sending go to standard output; frames that fail a check
 * are reported on the debugger channel (syslog at debug priority on Linux,
 * `OutputDebugStringA` on Windows).
 *
 * @par Limits on what a module may send
 * An answer message is at most #QLHID_MAX_ANSWER_SIZE bytes; larger ones are
 * discarded as malformed. Every length and index a module sends is checked
 * before it is used.
 *
 * @par Versions and compatibility
 * Every function, record and constant says which release brought it ("Since
 * 0.1.0"). Within one SONAME (`libQLHIDLib.so.0`) no function changes its
 * signature and no record its layout: a program built against an older header
 * runs with a newer library. A record that may grow later begins with its own
 * size, set by the caller, and the library writes no byte beyond it.
 */
#ifndef QLHID_H
#define QLHID_H

#include <stdint.h>

/**
 * @defgroup version Version
 * The version of this header. The library's own version is QLHID_GetVersion(),
 * which differs when a program runs with another build of the library than the
 * header it was compiled with. The minor version grows with every change of the
 * interface; the SONAME (`libQLHIDLib.so.MAJOR`) follows the major version.
 * These macros since 0.2.0 (a header without them is 0.1.0's).
 * @{
 */
#define QLHID_VERSION_MAJOR 0        /**< Major version of this header. */
#define QLHID_VERSION_MINOR 3        /**< Minor version of this header. */
#define QLHID_VERSION_PATCH 0        /**< Patch version of this header. */
#define QLHID_VERSION_STRING "0.3.0" /**< "MAJOR.MINOR.PATCH" of this header. */
/** @} */

/** @cond internal */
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
/** @endcond */

/**
 * @defgroup status Status codes
 * What every function returns: 0 or a negative code. Every code of this group
 * since 0.1.0.
 * @{
 */
/** Success. */
#define QLHID_SUCCESS 0
/** The module could not be opened, configured or claimed. */
#define QLHID_ERROR_OPEN_FAILED (-1)
/** A null pointer, an index or a selector out of range; nothing was sent. */
#define QLHID_ERROR_INVALID_PARAM (-3)
/** A buffer for the request or its answer could not be obtained. */
#define QLHID_ERROR_NO_MEMORY (-4)
/** The caller's buffer cannot hold the answer; `*length` is the capacity needed. */
#define QLHID_ERROR_BUFFER_TOO_SMALL (-5)
/** A frame of the request was not written in full. */
#define QLHID_ERROR_SEND_FAILED (-6)
/** No complete answer within the time limit. */
#define QLHID_ERROR_TIMEOUT (-7)
/** The module answered with failure. */
#define QLHID_ERROR_DEVICE_FAILED (-8)
/** The file could not be opened, is not a regular file, or ended before its
 *  measured size while it was sent. */
#define QLHID_ERROR_FILE_OPEN (-9)
/** The file is empty. */
#define QLHID_ERROR_FILE_EMPTY (-10)
/** Time ran out after a malformed frame (magic, sub-protocol, sizes). */
#define QLHID_ERROR_INVALID_HEADER (-11)
/** Time ran out after a frame with a wrong checksum. */
#define QLHID_ERROR_CHECKSUM (-12)
/** A continuation frame arrived before the first frame of its message. */
#define QLHID_ERROR_FRAME_ORDER (-13)
/** The call was cancelled with QLHID_Cancel(). Since 0.3.0. */
#define QLHID_ERROR_CANCELLED (-14)
/** @} */

/**
 * The configuration type of the information query,
 * for QLHID_GetConfig(). The answer is the module's information text
 * (firmware and hardware versions, serial number). It is the only type whose
 * meaning the library fixes; the other types are numbers that the module gives
 * meaning to.
 *
 * Since 0.3.0.
 */
#define QLHID_CONFIG_INFORMATION 5

/** Largest answer message (header included) the library accepts from a module. Since 0.1.0. */
#define QLHID_MAX_ANSWER_SIZE (16u * 1024u * 1024u)
/** A wait for one answer never lasts longer than this many times its time limit. Since 0.1.0. */
#define QLHID_WAIT_BOUND_FACTOR 30u

/**
 * A firmware upgrade's status phase ends with #QLHID_ERROR_TIMEOUT
 * when the module's reported progress has not risen for this many milliseconds
 * (three minutes, so a module whose progress rises at least once a minute is
 * never cut off).
 *
 * Since 0.2.0.
 */
#define QLHID_UPGRADE_STALL_MS 180000u
/** An upgrade's status phase ends, at the latest, this many
 *  milliseconds (one hour) after it began, with #QLHID_ERROR_TIMEOUT. Since 0.2.0. */
#define QLHID_UPGRADE_LIMIT_MS 3600000u

/** An open session with one module; opaque to the caller. Since 0.1.0. */
typedef struct QLHID_Session QLHID_Session;

/**
 * Progress of QLHID_SendFile(), called on the thread that called it, while it
 * holds the session: calls it makes on the same session return
 * #QLHID_ERROR_INVALID_PARAM at once.
 *
 * Since 0.1.0.
 *
 * @param user the `user` value given to QLHID_SendFile()
 * @param percent the share done, 0 to 100, never less than the value before
 *        (during an upgrade's stages as the module's status texts give it)
 */
typedef void (*QLHID_ProgressFn)(void *user, int32_t percent);

/**
 * @defgroup discovery Discovery
 * @{
 */

/**
 * Binds the USB library and discovers the attached modules.
 *
 * Loads the USB library (libusb-1.0 where it loads, on Linux; libusb-0.1
 * otherwise, or the one QLHID_SetUsbBackend() chose), lets it scan the busses and keeps one entry,
 * up to 16, for every HID interface of a device with vendor 0x2C7A and product 0x0504, 0x0505 or
 * 0x0103, or with vendor 0x1D6B. Nothing is sent to the modules. When the USB library cannot be
 * loaded, no module is found. Calling it again discovers anew; open sessions stay usable.
 *
 * Since 0.1.0.
 *
 * Threads: must not run alongside any other call of the library.
 * @return always #QLHID_SUCCESS
 */
QLHID_API int32_t QLHID_Init(void);

/**
 * Gives the number of modules found by the last QLHID_Init(); 0 before it and
 * after QLHID_Terminate(). Sends nothing.
 *
 * Since 0.1.0.
 *
 * @param[out] count where the number is stored
 * @retval QLHID_SUCCESS the number is in `*count`
 * @retval QLHID_ERROR_INVALID_PARAM `count` is null
 */
QLHID_API int32_t QLHID_GetCount(int32_t *count);

/**
 * Withdraws the published count (it reads 0 until the next QLHID_Init()); open
 * sessions stay open and usable until they are closed. Sends nothing.
 *
 * Since 0.1.0.
 *
 * Threads: must not run alongside any other call of the library.
 * @return always #QLHID_SUCCESS
 */
QLHID_API int32_t QLHID_Terminate(void);

/** @} */

/**
 * @defgroup session Sessions
 * @{
 */

/**
 * Opens the module at `index`: opens the USB device, sets its configuration and
 * claims its HID interface. Sends nothing over the interface. A failing step
 * prints a line on standard output.
 *
 * Since 0.1.0.
 *
 * @param index the module's index, below the count of QLHID_GetCount()
 * @param[out] session where the new session is stored; untouched on failure
 * @retval QLHID_SUCCESS `*session` is open; close it with QLHID_Close()
 * @retval QLHID_ERROR_INVALID_PARAM `index` is out of range or `session` is null
 * @retval QLHID_ERROR_OPEN_FAILED the interface is not shaped like a module's
 *         (see below), a packet size is too small to carry a frame (IN below
 *         37, OUT below 48 bytes), the USB library refused to open, configure
 *         or claim, a kernel driver could not be detached, or memory ran out;
 *         QLHID_LastError() names the step, its result and the result's text
 *
 * Devices that are not modules (since 0.3.0): discovery lists every HID
 * interface of the accepted vendors, and a development board of vendor 0x1D6B
 * may present a keyboard or a mouse. Open opens only an interface shaped like a
 * module's: an interrupt IN and an interrupt OUT endpoint (the last of each
 * direction, as discovery stores them), and not a boot keyboard or mouse (HID
 * interface subclass 1). Any other interface fails with
 * #QLHID_ERROR_OPEN_FAILED before anything is opened, so its kernel driver
 * stays bound and nothing is sent to it; the detail says what it is instead,
 * for example "interface 0 at index 2 is a boot keyboard (HID subclass 1,
 * protocol 1), not a module: left untouched".
 *
 * The kernel driver (Linux): the kernel's HID driver, usbhid, binds to the
 * module's HID interface when it is plugged in, and while it holds the
 * interface the module can be neither configured nor claimed. When the USB
 * library offers usb_get_driver_np and usb_detach_kernel_driver_np (Linux's
 * libusb-0.1 does; libusb-win32 does not), Open asks which driver holds the
 * interface it is about to claim and detaches it. A driver that cannot be
 * detached fails the open like a refused configuration: its own line
 * ("usb_detach_kernel_driver_np interface: N, ret: R") on standard output, the
 * handle closed. An interface that another open handle holds, of this or of
 * another program ("usbfs"), is left to it. On libusb-1.0 (since 0.3.0)
 * QLHID_Close() gives the interface back to the kernel driver Open detached, so
 * the module is a HID device again for other programs (libusb-1.0 does not
 * name the driver, so a failing detach's detail names none). libusb-0.1
 * cannot attach a driver again: there the kernel driver stays detached until
 * the module is plugged in again, or until it is bound through sysfs by the
 * interface's name, for example
 * `echo -n 1-4:1.0 | sudo tee /sys/bus/usb/drivers/usbhid/bind`.
 */
QLHID_API int32_t QLHID_Open(int32_t index, QLHID_Session **session);

/**
 * Releases the interface, gives it back to the kernel driver that QLHID_Open()
 * detached (libusb-1.0 only; since 0.3.0), closes the USB device and frees the
 * session. Sends nothing. Waits for a request running on the session to end; requests still
 * waiting for their turn on the session then return #QLHID_ERROR_INVALID_PARAM,
 * and so does every later call with the handle.
 *
 * Since 0.1.0.
 *
 * Threads: any thread but one running a call on the session (a progress
 * function), where it returns #QLHID_ERROR_INVALID_PARAM and closes nothing.
 * @param session an open session; names none after the call
 * @retval QLHID_SUCCESS the session is closed
 * @retval QLHID_ERROR_INVALID_PARAM `session` names no open session (null,
 *         closed already, made up), or this thread is running a call on it
 */
QLHID_API int32_t QLHID_Close(QLHID_Session *session);

/** @} */

/**
 * @defgroup requests Requests
 * Each sends one request and waits for one answer, under the session's lock.
 * Threads: any thread may call them; calls on one session take their turns in
 * the order they were made, calls on different sessions run in parallel.
 * Besides the statuses given with each function, every request can end with
 * #QLHID_ERROR_SEND_FAILED (a frame not written in full), #QLHID_ERROR_TIMEOUT,
 * #QLHID_ERROR_INVALID_HEADER, #QLHID_ERROR_CHECKSUM (time ran out after such a
 * frame), #QLHID_ERROR_FRAME_ORDER, #QLHID_ERROR_NO_MEMORY, and
 * #QLHID_ERROR_DEVICE_FAILED when the module answers with a failure status.
 * @{
 */

/**
 * Reads the configuration of `configType`.
 *
 * Sends, for type 5, an information query (message type 8 carrying "gifo"); for
 * types 2, 3, 4 and 6 the command block 117, 335, 337 or 31; for any other type
 * the command block 142. The answer is awaited within 1 s.
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param configType the configuration type (#QLHID_CONFIG_INFORMATION, 5: the module's
 *        information text)
 * @param[out] response the answer text, zero-terminated
 * @param[in,out] length capacity of `response` on entry; see the answer buffer rules
 * @retval QLHID_SUCCESS the answer is in `response`
 * @retval QLHID_ERROR_INVALID_PARAM a null argument
 * @retval QLHID_ERROR_BUFFER_TOO_SMALL `*length` is the capacity needed
 */
QLHID_API int32_t QLHID_GetConfig(QLHID_Session *session, int32_t configType, uint8_t *response,
                                  uint32_t *length);

/**
 * Writes the configuration of `configType`.
 *
 * Sends the command block 118, 336, 338 or 30 for types 2, 3, 4 and 6 (143 for
 * any other type) announcing the text's length, then the text without its zero.
 * The answer is awaited within 1 s into a buffer of the library's own (1024
 * bytes).
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param configType the configuration type
 * @param request the configuration text, zero-terminated
 * @retval QLHID_SUCCESS the module's answer holds the word "success", neither
 *         preceded nor followed by an ASCII letter ("result:success" does,
 *         "unsuccessful" does not; since 0.3.0, before which any occurrence counted)
 * @retval QLHID_ERROR_DEVICE_FAILED any other answer
 * @retval QLHID_ERROR_INVALID_PARAM a null argument
 * @retval QLHID_ERROR_BUFFER_TOO_SMALL the answer is longer than 1023 bytes
 */
QLHID_API int32_t QLHID_SetConfig(QLHID_Session *session, int32_t configType, const char *request);

/**
 * Registers a face: sends the command block 109 announcing the text's length,
 * then the text. The answer is awaited within 10 s.
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param request the registration text, zero-terminated
 * @param[out] response the answer text, zero-terminated
 * @param[in,out] length capacity of `response` on entry; see the answer buffer rules
 * @retval QLHID_SUCCESS the answer is in `response`
 * @retval QLHID_ERROR_INVALID_PARAM a null argument
 * @retval QLHID_ERROR_BUFFER_TOO_SMALL `*length` is the capacity needed
 */
QLHID_API int32_t QLHID_RegisterFace(QLHID_Session *session, const char *request, uint8_t *response,
                                     uint32_t *length);

/**
 * Registers a palm: sends the command block 200 announcing the text's length,
 * then the text. The answer is awaited within 2 s.
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param request the registration text, zero-terminated
 * @param[out] response the answer text, zero-terminated
 * @param[in,out] length capacity of `response` on entry; see the answer buffer rules
 * @retval QLHID_SUCCESS the answer is in `response`
 * @retval QLHID_ERROR_INVALID_PARAM a null argument
 * @retval QLHID_ERROR_BUFFER_TOO_SMALL `*length` is the capacity needed
 */
QLHID_API int32_t QLHID_RegisterPalm(QLHID_Session *session, const char *request, uint8_t *response,
                                     uint32_t *length);

/**
 * Merges the module's palm data: sends the command block 201. The answer is
 * awaited within 2 s.
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param[out] response the answer text, zero-terminated
 * @param[in,out] length capacity of `response` on entry; see the answer buffer rules
 * @retval QLHID_SUCCESS the answer is in `response`
 * @retval QLHID_ERROR_INVALID_PARAM a null argument
 * @retval QLHID_ERROR_BUFFER_TOO_SMALL `*length` is the capacity needed
 */
QLHID_API int32_t QLHID_MergePalm(QLHID_Session *session, uint8_t *response, uint32_t *length);

/**
 * Takes a snapshot: sends the command block 53 (type 0) or 51 (type 1). The
 * answer is awaited within 10 s.
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param snapshotType 0 or 1
 * @param[out] response the answer text, zero-terminated
 * @param[in,out] length capacity of `response` on entry; see the answer buffer rules
 * @retval QLHID_SUCCESS the answer is in `response`
 * @retval QLHID_ERROR_INVALID_PARAM a null argument or a type above 1
 * @retval QLHID_ERROR_BUFFER_TOO_SMALL `*length` is the capacity needed
 */
QLHID_API int32_t QLHID_SnapShot(QLHID_Session *session, uint32_t snapshotType, uint8_t *response,
                                 uint32_t *length);

/**
 * Asks the module to reboot: sends a reboot request (message type 9 carrying
 * "hert" and the 32-bit value 3 for mode 0, 4 for mode 1). The acknowledgement
 * is awaited within 1 s into a buffer of the library's own.
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param rebootMode 0 or 1
 * @retval QLHID_SUCCESS the module acknowledged the request
 * @retval QLHID_ERROR_INVALID_PARAM a null session or a mode above 1
 */
QLHID_API int32_t QLHID_Reboot(QLHID_Session *session, uint32_t rebootMode);

/**
 * Polls for the latest match result: sends the command block 22. The answer is
 * awaited within 1 s.
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param[out] response the answer text, zero-terminated
 * @param[in,out] length capacity of `response` on entry; see the answer buffer rules
 * @retval QLHID_SUCCESS the answer is in `response`
 * @retval QLHID_ERROR_INVALID_PARAM a null argument
 * @retval QLHID_ERROR_BUFFER_TOO_SMALL `*length` is the capacity needed
 */
QLHID_API int32_t QLHID_PollMatchResult(QLHID_Session *session, uint8_t *response,
                                        uint32_t *length);

/**
 * Runs a module-data operation: sends the operation's command block (operations
 * 1 to 20 are the commands 104, 106, 103, 107, 122, 133, 128, 522, 520, 500,
 * 501, 550, 202, 553, 552, 521, 551, 156, 157 and 158) announcing the text's
 * length, then the text when there is one. The answer is awaited within 2 s.
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param operation 1 to 20
 * @param request the text sent with the operation, zero-terminated, or null for none
 * @param[out] response the answer text, zero-terminated
 * @param[in,out] length capacity of `response` on entry; see the answer buffer rules
 * @retval QLHID_SUCCESS the answer is in `response`
 * @retval QLHID_ERROR_INVALID_PARAM a null session, `response` or `length`, or
 *         an operation out of range
 * @retval QLHID_ERROR_BUFFER_TOO_SMALL `*length` is the capacity needed
 */
QLHID_API int32_t QLHID_ManageModuleData(QLHID_Session *session, int32_t operation,
                                         const char *request, uint8_t *response, uint32_t *length);

/** @} */

/**
 * @defgroup transfer File transfer and firmware upgrade
 * @{
 */

/**
 * Sends the file at `path` to the module.
 *
 * Sends an announcement (message type 0 carrying "upgd" and the size for an
 * upgrade; type 1 carrying "file", the size and the file's name in 256 bytes for
 * a file transfer), then the file as one message of the same type, in frames of
 * the OUT packet size. The file's name is the part of `path` after its last
 * backslash. No answer is awaited for a file transfer. An upgrade then follows
 * the module's status texts, each awaited within 1 s, until one says "upgrade
 * complete", for at most #QLHID_UPGRADE_LIMIT_MS, and no longer than
 * #QLHID_UPGRADE_STALL_MS after its reported progress last rose.
 *
 * The file is opened without blocking, and what is not a regular file (a FIFO,
 * a device, a directory) is refused before the session's turn is taken. The
 * size measured then is the size announced and sent: a file that grows meanwhile
 * is sent as measured; one that ends sooner stops the transfer with
 * #QLHID_ERROR_FILE_OPEN, never a frame without payload (the frames already
 * written stay written, and the next call discards any answer to them).
 * Prints a line "File size:... Payload len:... Frame num:... Last len:..." on
 * standard output.
 *
 * Progress: a file transfer reports 0 to 100 over the frames sent; an upgrade
 * reports up to 33 over the frames, then 33 to 66 over the module's first stage
 * and 66 to 100 over its second (texts "name:STAGE,name:PERCENT").
 *
 * Since 0.1.0.
 *
 * @param session an open session
 * @param mode 0: a firmware upgrade; 1: a file transfer
 * @param path the file, opened for reading only
 * @param progress called after every frame and every status text, or null
 * @param user handed to `progress`
 * @retval QLHID_SUCCESS sent (and, for an upgrade, reported complete)
 * @retval QLHID_ERROR_INVALID_PARAM a null session or path, a mode above 1, a
 *         name of 256 bytes or more in a file transfer, an OUT packet size
 *         outside 48 to 2048 bytes, or a file of 2 GiB or more
 * @retval QLHID_ERROR_FILE_OPEN the file cannot be opened, is not a regular
 *         file, or ended before its measured size while it was sent
 * @retval QLHID_ERROR_FILE_EMPTY the file is empty
 * @retval QLHID_ERROR_SEND_FAILED a frame was not written in full
 * @retval QLHID_ERROR_TIMEOUT an upgrade status text did not come in time, or
 *         the upgrade ran into one of its two limits (or another status of the
 *         request functions' answer wait)
 */
QLHID_API int32_t QLHID_SendFile(QLHID_Session *session, uint32_t mode, const char *path,
                                 QLHID_ProgressFn progress, void *user);

/** @} */

/**
 * @defgroup information Modules, statuses and diagnostics
 * What discovery saw of each module, the module's strings, finding modules
 * again, the names of statuses, the library's version, failure details and
 * its lines.
 * @{
 */

/**
 * What discovery saw of one module, filled by QLHID_GetDeviceInfo(). Its layout
 * is fixed: it never grows (the module's strings are in #QLHID_DeviceStrings).
 * Since 0.1.0.
 */
typedef struct QLHID_DeviceInfo {
    uint16_t vendor_id;   /**< idVendor */
    uint16_t product_id;  /**< idProduct */
    char bus_name[64];    /**< the USB library's bus name (zero-terminated, cut to fit) */
    char device_name[64]; /**< the USB library's device name (zero-terminated, cut to fit) */
    uint8_t
        configuration_value;  /**< bConfigurationValue of the configuration holding the interface */
    uint8_t interface_number; /**< bInterfaceNumber of the HID interface */
    uint8_t in_endpoint;      /**< IN endpoint address (bit 7 set), 0 when missing */
    uint8_t out_endpoint;     /**< OUT endpoint address, 0 when missing */
    uint16_t in_packet_size;  /**< IN packet size as the session will use it */
    uint16_t out_packet_size; /**< OUT packet size as the session will use it */
} QLHID_DeviceInfo;

/**
 * Fills `*info` (exactly `sizeof(QLHID_DeviceInfo)` bytes, 140) for the module
 * at `index` from what the last walk of the bus saw. Sends nothing and opens
 * nothing. Since 0.1.0.
 *
 * Threads: may run alongside requests and walks of the bus (QLHID_Rescan());
 * not alongside QLHID_Init() or QLHID_Terminate(). It describes the table of
 * the last walk.
 * @param index the module's index, below the count of QLHID_GetCount()
 * @param[out] info filled on success, untouched otherwise
 * @retval QLHID_SUCCESS `*info` is filled
 * @retval QLHID_ERROR_INVALID_PARAM `info` is null or `index` is out of range
 */
QLHID_API int32_t QLHID_GetDeviceInfo(int32_t index, QLHID_DeviceInfo *info);

/** Size of one string of #QLHID_DeviceStrings, its terminating zero included. Since 0.3.0. */
#define QLHID_DEVICE_STRING_SIZE 128u

/**
 * The module's own strings, filled by QLHID_GetDeviceStrings(). The record
 * grows at its end in later versions, never otherwise: the caller sets `size`
 * to `sizeof(QLHID_DeviceStrings)` of the header it was built with, and the
 * library fills no byte beyond it. Each string is zero-terminated and cut to
 * fit; it is empty when the module gives none or it cannot be read.
 * Since 0.3.0.
 */
typedef struct QLHID_DeviceStrings {
    /** In: the bytes the caller's record holds, this field included. Out: the
     *  bytes the library filled: whole fields only, as many as fit in both the
     *  caller's record and the library's own, so a field that ends beyond it
     *  was not filled. */
    uint32_t size;
    char manufacturer[QLHID_DEVICE_STRING_SIZE];  /**< iManufacturer */
    char product[QLHID_DEVICE_STRING_SIZE];       /**< iProduct */
    char serial_number[QLHID_DEVICE_STRING_SIZE]; /**< iSerialNumber */
} QLHID_DeviceStrings;

/**
 * Reads the strings of the module at `index` into `*strings`, up to
 * `strings->size` bytes. Nothing is sent over the HID interface: the strings
 * are read with the standard request for string descriptors
 * (usb_get_string_simple), through a handle of the USB library opened for the
 * call and closed again, without claiming the interface, so it works beside an
 * open session of the module, also one of another program. A string the
 * module does not give, or that cannot be read, is empty; that is not a
 * failure. Since 0.3.0.
 *
 * Threads: as QLHID_GetDeviceInfo().
 * @param index the module's index, below the count of QLHID_GetCount()
 * @param[in,out] strings `size` set by the caller; filled on success, untouched
 *        otherwise
 * @retval QLHID_SUCCESS `*strings` is filled up to its new `size`
 * @retval QLHID_ERROR_INVALID_PARAM `strings` is null, its `size` is below 4
 *         (it cannot hold itself), or `index` is out of range
 */
QLHID_API int32_t QLHID_GetDeviceStrings(int32_t index, QLHID_DeviceStrings *strings);

/**
 * @name Finding modules again (Since 0.3.0)
 * A module that reboots, is upgraded or is plugged in again leaves the bus and
 * comes back as a new device (on Linux at a new device number); a session
 * opened on it before reports it gone (QLHID_LastError() says so) and must be
 * closed. These functions walk the bus again beside open sessions, on the
 * caller's thread: the library starts no thread for them.
 *
 * What a walk does to indexes: the new table lists the modules in the order
 * the USB library gives them, as QLHID_Init() does, and replaces the old one
 * whole. An index names an entry of the table of the last walk only: after a
 * walk, the same index may name another module, and a module that stayed may
 * have another index. Find a module again by its serial number
 * (QLHID_WaitForModule(), or QLHID_DeviceStrings::serial_number). QLHID_GetCount(),
 * QLHID_Open() and QLHID_GetDeviceInfo() describe the new table as soon as the
 * walk has returned. Open sessions are not touched by a walk: each holds its
 * own handle, whatever becomes of its table entry.
 * @{
 */

/** How long a wait of QLHID_WaitForModule() or
 *  QLHID_NextHotplugEvent() lets pass between two walks of the bus, in
 *  milliseconds (QLHID_NextHotplugEvent() on libusb-1.0 with hot-plug walks at
 *  its reports instead). Since 0.3.0. */
#define QLHID_RESCAN_INTERVAL_MS 100u

/**
 * Walks the bus again and replaces the table of modules, as
 * QLHID_Init() does (it also loads the USB library when no call has yet), and
 * publishes the new count (also after QLHID_Terminate()). The serial number of
 * each module it has not seen before is read with the standard request for
 * string descriptors, without claiming the interface. Since 0.3.0.
 *
 * Threads: any thread, alongside requests, QLHID_Close(), QLHID_Open(),
 * QLHID_GetDeviceInfo() and other walks; not alongside QLHID_Init() or
 * QLHID_Terminate().
 * @param[out] count where the new number of modules is stored, or null
 * @return always #QLHID_SUCCESS
 */
QLHID_API int32_t QLHID_Rescan(int32_t *count);

/**
 * Waits until a module with this serial number is attached (or,
 * with `attached` 0, until none is), walking the bus again (QLHID_Rescan())
 * at once and then every #QLHID_RESCAN_INTERVAL_MS, for at most `timeout_ms`.
 * A program that has sent a module a reboot or an upgrade waits first for it
 * to leave (`attached` 0) and then for it to come back, so that it does not
 * find the module's old entry before the module has left the bus. Since 0.3.0.
 *
 * Threads: as QLHID_Rescan().
 * @param serial the serial number string, compared byte for byte; not empty
 * @param attached 1: wait for the module to be attached; 0: to be gone
 * @param timeout_ms the time limit; 0 walks once and does not wait
 * @param[out] index with `attached` 1: the index of the module's first entry
 *        in the new table; with 0: -1, or null
 * @retval QLHID_SUCCESS it is attached (`*index` names it) or gone
 * @retval QLHID_ERROR_TIMEOUT the time ran out first
 * @retval QLHID_ERROR_INVALID_PARAM a null or empty serial number, `attached`
 *         not 0 or 1, or a null `index` with `attached` 1
 */
QLHID_API int32_t QLHID_WaitForModule(const char *serial, int32_t attached, uint32_t timeout_ms,
                                      int32_t *index);

/** QLHID_HotplugEvent::kind of a module that was attached. Since 0.3.0. */
#define QLHID_HOTPLUG_ARRIVED 1
/** QLHID_HotplugEvent::kind of a module that left. Since 0.3.0. */
#define QLHID_HOTPLUG_LEFT 2

/** One arrival or departure, given by QLHID_NextHotplugEvent().
 *  Since 0.3.0. */
typedef struct QLHID_HotplugEvent {
    int32_t kind;             /**< #QLHID_HOTPLUG_ARRIVED or #QLHID_HOTPLUG_LEFT */
    int32_t index;            /**< an arrival: its index in the table of the walk that saw it
                                   (stale after a later walk); a departure: -1 */
    uint16_t vendor_id;       /**< idVendor */
    uint16_t product_id;      /**< idProduct */
    uint8_t interface_number; /**< bInterfaceNumber of its HID interface */
    uint8_t reserved[3];      /**< zero */
    char bus_name[64];        /**< the USB library's bus name, as in QLHID_DeviceInfo */
    char device_name[64];     /**< the USB library's device name, as in QLHID_DeviceInfo */
    /** The serial number string, empty when the module gives none, or for the
     *  departure of a module found by QLHID_Init() alone before the
     *  notification was turned on. */
    char serial_number[128];
} QLHID_HotplugEvent;

/**
 * Turns hot-plug notification on (1) or off (0); it is off when
 * the library is loaded. Turning it on walks the bus (QLHID_Rescan()) to
 * know what is attached now, and queues nothing for that: the events tell
 * what changes afterwards. Turning it off drops the events not collected.
 *
 * While it is on, every walk of the bus (QLHID_Rescan(), QLHID_WaitForModule(),
 * QLHID_NextHotplugEvent(), QLHID_Init()) queues an event for each module that
 * left and each that came since the walk before, departures first. The events
 * wait for the caller to collect them with QLHID_NextHotplugEvent(); beyond
 * 256 uncollected events the oldest are dropped. The library starts no thread
 * and calls no function of the caller's for them: events are found on the
 * thread that collects them (or that walks), which is where the program wants
 * to act on them anyway. Since 0.3.0.
 *
 * Threads: as QLHID_Rescan().
 * @param on 1 or 0
 * @retval QLHID_SUCCESS done
 * @retval QLHID_ERROR_INVALID_PARAM `on` is neither
 */
QLHID_API int32_t QLHID_SetHotplug(int32_t on);

/**
 * Gives the oldest uncollected hot-plug event; when there is none,
 * walks the bus at once and then every #QLHID_RESCAN_INTERVAL_MS until one
 * comes, for at most `timeout_ms`. Each event is given to one caller only.
 * Where the USB library reports arrivals and departures itself (libusb-1.0
 * with hot-plug support), the wait handles its events instead and walks once
 * for each report, on this thread: an event comes as soon as the USB library
 * has seen the change, and a wait while nothing changes walks nothing.
 * Since 0.3.0.
 *
 * Threads: as QLHID_Rescan().
 * @param[out] event filled on success, untouched otherwise
 * @param timeout_ms the time limit; 0 walks once and does not wait
 * @retval QLHID_SUCCESS `*event` is filled
 * @retval QLHID_ERROR_TIMEOUT no module arrived or left in time
 * @retval QLHID_ERROR_INVALID_PARAM `event` is null, or the notification is off
 */
QLHID_API int32_t QLHID_NextHotplugEvent(QLHID_HotplugEvent *event, uint32_t timeout_ms);

/** @} */

/**
 * The name of a status code's constant, for example
 * "QLHID_ERROR_TIMEOUT"; "QLHID_UNKNOWN_STATUS" for a code the library does not
 * have. Any thread, any time.
 *
 * Since 0.1.0.
 *
 * @param status a status code
 * @return a constant string; never null
 */
QLHID_API const char *QLHID_StatusName(int32_t status);

/**
 * A one-line description of a status code, without a full stop; "not
 * a status code of this library" for a code the library does not have. Any
 * thread, any time.
 *
 * Since 0.1.0.
 *
 * @param status a status code
 * @return a constant string; never null
 */
QLHID_API const char *QLHID_StatusText(int32_t status);

/**
 * The library's own version, "MAJOR.MINOR.PATCH" (#QLHID_VERSION_STRING
 * of the header it was built with). Any thread, any time; QLHID_Init() is not needed.
 *
 * Since 0.2.0.
 *
 * @return a constant string; never null
 */
QLHID_API const char *QLHID_GetVersion(void);

/**
 * One line on why the calling thread's last failing call failed.
 *
 * Every call that returns a failure sets it; a successful call may leave the
 * text of an earlier failure in place. It says what the status cannot: that the
 * USB library could not be loaded (with the loader's reason) or lacks an entry
 * point (set by QLHID_Init(), which still succeeds); which USB call failed while
 * opening a module (usb_open, usb_set_configuration,
 * usb_detach_kernel_driver_np, usb_claim_interface), with its result and that
 * result's text ("-16 Device or resource busy"); how many bytes of which frame
 * were written when a write failed; that the module is gone (a read that gave
 * "-19 No such device"); which file could not be opened, and why; what was
 * wrong with the last malformed frame of a wait. When the library knows
 * nothing beyond the status, it is the status's description.
 *
 * Since 0.2.0.
 *
 * Threads: kept per thread; a failure on one thread never changes another
 * thread's text.
 * @return a zero-terminated line without a line end, owned by the library,
 *         valid on the calling thread until its next call of the library;
 *         never null; empty before the thread's first failure
 */
QLHID_API const char *QLHID_LastError(void);

/** The channel of a line that the library would print on standard output. Since 0.2.0. */
#define QLHID_LOG_OUTPUT 0
/** The channel of a line that the library would give to the debugger channel. Since 0.2.0. */
#define QLHID_LOG_DEBUGGER 1

/**
 * A log handler, set with QLHID_SetLogHandler().
 *
 * Since 0.2.0.
 *
 * @param user the `user` value given to QLHID_SetLogHandler()
 * @param channel #QLHID_LOG_OUTPUT or #QLHID_LOG_DEBUGGER
 * @param line one line without its line end, valid only during the call
 */
typedef void (*QLHID_LogFn)(void *user, int32_t channel, const char *line);

/**
 * Sends the library's own lines to `handler` instead of standard
 * output and the debugger channel (syslog at debug priority on Linux,
 * OutputDebugStringA on Windows); a null `handler` restores those defaults.
 *
 * The handler is called on the thread that produced the line, one line at a
 * time (never two calls at once), and never again once QLHID_SetLogHandler() has
 * returned with another handler. It may call QLHID_SetLogHandler(); it must not
 * wait for another thread that is inside the library.
 *
 * Since 0.2.0.
 *
 * Threads: any thread, any time.
 * @param handler the function that takes the lines, or null
 * @param user passed to every call of `handler`
 * @return always #QLHID_SUCCESS
 */
QLHID_API int32_t QLHID_SetLogHandler(QLHID_LogFn handler, void *user);

/**
 * Sets the log level of the USB library itself: what the library hands to
 * libusb-0.1's usb_set_debug at every walk of the bus (QLHID_Init(),
 * QLHID_Rescan()), and libusb-1.0's log level where that backend is used. The
 * USB library writes its lines to standard error itself, past
 * QLHID_SetLogHandler(): level 0 keeps it silent (no "usb_set_debug: Setting
 * debugging level to 3 (on)", no "USB error: ..." lines); 3, the level of a
 * program that does not ask, prints its errors and its own setting. A USB
 * library already loaded takes the new level at once. Callable before
 * QLHID_Init(). Since 0.3.0.
 *
 * Threads: not alongside QLHID_Init(), QLHID_Terminate() or a walk of the bus.
 * @param level 0 (silent) to 4 (libusb-1.0's debug level); default 3
 * @retval QLHID_SUCCESS the level is set
 * @retval QLHID_ERROR_INVALID_PARAM `level` is outside 0 to 4
 */
QLHID_API int32_t QLHID_SetUsbLogLevel(int32_t level);

/**
 * Sets one wait limit, in milliseconds, for every answer of the session's
 * later calls and for each status text of an upgrade, in place of each
 * request's own time limit; 0 restores those. The limit runs, like the
 * request's own, from the last packet received, and with it no USB read or
 * write is given more time than is left of it (nor more than 3 s), so a
 * silent module ends the call with #QLHID_ERROR_TIMEOUT within the limit and
 * one pause of 10 ms. The bound of a wait (#QLHID_WAIT_BOUND_FACTOR times the
 * limit) and an upgrade's #QLHID_UPGRADE_STALL_MS and #QLHID_UPGRADE_LIMIT_MS
 * stay. A call already running keeps the limit it began with. Since 0.3.0.
 *
 * Threads: any thread, also while a call runs on the session; it does not
 * wait for the session's turn.
 * @param session an open session
 * @param timeout_ms the limit, or 0 for each request's own
 * @retval QLHID_SUCCESS set
 * @retval QLHID_ERROR_INVALID_PARAM `session` names no open session
 */
QLHID_API int32_t QLHID_SetTimeout(QLHID_Session *session, uint32_t timeout_ms);

/**
 * Ends the call running on the session at its next frame or read: a request
 * or transfer stops before it writes its next frame (an upgrade then skips its
 * status phase), and a wait for an answer stops when the read in progress has
 * returned. The cancelled call returns #QLHID_ERROR_CANCELLED; its detail
 * (QLHID_LastError()) says where it stopped: "stopped before frame 3 of 16385;
 * 2 written", or "the wait for the answer stopped after 120 ms". The answer
 * buffer's `*length` is 0 after a cancelled wait. The next call on the session
 * works: it first reads and discards what the module sent for the cancelled
 * one. A call that has not yet taken the session's turn (one waiting for it,
 * or made later) is not cancelled; with no call running, nothing happens.
 *
 * How soon: with libusb-0.1 (and libusb-win32), which cannot end a transfer
 * early, within the read in progress: at most 3 s, or the session's limit
 * (QLHID_SetTimeout()) when that is shorter, plus one pause of 10 ms; a
 * transfer, whose writes return at once, before its next frame. With
 * libusb-1.0 the transfer in flight is cancelled, so the call ends at once.
 * Since 0.3.0.
 *
 * Threads: any thread, and the progress function of a QLHID_SendFile() on the
 * same session; it does not wait for the session's turn.
 * @param session an open session
 * @retval QLHID_SUCCESS the running call, if any, is asked to end
 * @retval QLHID_ERROR_INVALID_PARAM `session` names no open session
 */
QLHID_API int32_t QLHID_Cancel(QLHID_Session *session);

/** @} */

/**
 * @defgroup backend USB backend
 * Extensions (since 0.3.0): which USB library reaches the modules.
 * @{
 */

/** Extension (since 0.3.0): libusb-1.0 where it loads (Linux), libusb-0.1 otherwise. */
#define QLHID_USB_AUTO 0
/** Extension (since 0.3.0): libusb-0.1 (Linux's libusb-0.1.so.4, Windows' libusb0.dll). */
#define QLHID_USB_LIBUSB_0_1 1
/** Extension (since 0.3.0): libusb-1.0 (libusb-1.0.so.0; Linux only). */
#define QLHID_USB_LIBUSB_1_0 2

/**
 * Extension (since 0.3.0): chooses the USB library the next QLHID_Init() binds.
 *
 * Both give the same statuses, lines, details and bytes on the wire, but
 * where the libraries themselves report differently: libusb-1.0 names no
 * driver in a failing detach's detail, gives most detach failures as -5,
 * and reports a stalled write as -32 where Linux's libusb-0.1 says nothing
 * was written.
 * libusb-1.0 keeps one IN transfer pending between reads, so no read can lose
 * a packet or block past its time-out, a stale packet is seen before every
 * request at no wait, and Close gives the interface back to the kernel
 * driver. Without a choice (#QLHID_USB_AUTO) the environment variable
 * `QLHID_USB` ("libusb-0.1" or "libusb-1.0") decides, and without it
 * libusb-1.0 where it loads (Linux), libusb-0.1 otherwise (always on Windows).
 * A forced libusb-1.0 that cannot be loaded gives no fallback: Init then finds
 * no module and QLHID_LastError() says why.
 *
 * Threads: must not run alongside any other call of the library.
 * @param backend #QLHID_USB_AUTO, #QLHID_USB_LIBUSB_0_1 or #QLHID_USB_LIBUSB_1_0
 * @retval QLHID_SUCCESS the next QLHID_Init() binds it
 * @retval QLHID_ERROR_INVALID_PARAM no such backend, libusb-1.0 on a platform
 *         without it (Windows), or a session is open
 */
QLHID_API int32_t QLHID_SetUsbBackend(int32_t backend);

/**
 * Extension (since 0.3.0): the USB library bound by the last QLHID_Init().
 * @param[out] backend #QLHID_USB_LIBUSB_0_1 or #QLHID_USB_LIBUSB_1_0;
 *             #QLHID_USB_AUTO before the first QLHID_Init()
 * @retval QLHID_SUCCESS `*backend` is set
 * @retval QLHID_ERROR_INVALID_PARAM `backend` is null
 */
QLHID_API int32_t QLHID_GetUsbBackend(int32_t *backend);

/** @} */

/** @cond internal */
#ifdef __cplusplus
}
#endif
/** @endcond */

#endif /* QLHID_H */

// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * Drives USB face and palm recognition modules through the native library
 * {@code QLHIDLib}.
 *
 * <p>Every method is static and returns a status code (see {@link QLHIDStatus}):
 * {@code 0} on success, a negative code on failure. The one exception is
 * {@link #getCount()}, which returns a count. The order of calls is: {@link #init()},
 * {@link #getCount()}, {@link #open(int, long[])} with an index below the count, requests
 * with the session stored in {@code sessionOut[0]}, {@link #close(long)} with that
 * session, and finally {@link #terminate()}.
 *
 * <p>Answers: a method that hands back an answer takes a {@code response} buffer and a
 * {@code length} array. {@code length[0]} holds, on entry, the capacity of
 * {@code response} in bytes (a value larger than {@code response.length} counts as
 * {@code response.length}). On return it holds the answer's length plus one for the
 * terminating zero byte written after it, or the capacity needed together with
 * {@link QLHIDStatus#ERROR_BUFFER_TOO_SMALL}, or 0 after a time-out. Only element 0 of
 * {@code length} is used.
 *
 * <p>Texts sent to the module ({@code request}) are the bytes before the first zero byte
 * of the array, or the whole array when it holds no zero byte.
 *
 * <p>Arguments the library cannot use give {@link QLHIDStatus#ERROR_INVALID_PARAM}
 * ({@code -3}) before anything is sent: a {@code null} array (except the optional
 * {@code request} of {@link #manageModuleData}), an empty {@code sessionOut} or
 * {@code length}, a negative {@code length[0]}, a session of 0, or an index or selector
 * out of range.
 *
 * <p>Threads: requests on one session run one at a time; requests on different sessions
 * run in parallel. {@link #init()} and {@link #terminate()} must not run alongside any
 * other call. Each call blocks its thread until the answer arrives or its time limit
 * passes.
 */
public final class QLHIDManager {
    /**
     * The configuration type of the information query, for {@link #getConfig}: the answer is
     * the module's information text. The only type whose meaning the library fixes; the
     * others are numbers that the module gives meaning to.
     *
     * @since 0.3.0
     */
    public static final int CONFIG_INFORMATION = 5;

    static {
        System.loadLibrary("QLHIDLib");
    }

    private QLHIDManager() {}

    /** The channel of a line the library would print on standard output (QLHID_LOG_OUTPUT). */
    private static final int LOG_OUTPUT = 0;

    /**
     * Called by the library for each of its lines, which this binding routes to the
     * logger "qlhid" ({@code System.Logger}; see {@link #setUsbLogLevel}): nothing the
     * library says reaches the program's standard output or error.
     */
    private static void logLine(int channel, byte[] line) {
        LibraryLog.log(channel != LOG_OUTPUT, new String(line, FileNames.CHARSET));
    }

    /**
     * Sets the log level of the USB library (QLHID_SetUsbLogLevel): 0 (none, this
     * binding's default) to 4; 3 is libusb-0.1's debug level, whose lines it prints on
     * standard error itself. The library's own lines go to the logger "qlhid" of
     * {@code System.Logger} (of {@code java.util.logging} on Java 8): a line it would
     * print on standard output at DEBUG, a line for the debugger channel at TRACE. A
     * handler of that logger must not call this library. Since 0.3.0.
     *
     * @param level 0 to 4
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} outside
     */
    public static native int setUsbLogLevel(int level);

    /**
     * {@link #setUsbBackend}: the library's default, or the USB library the environment
     * variable {@code QLHID_USB} names ({@code libusb-0.1} or {@code libusb-1.0})
     * (QLHID_USB_AUTO). {@link #getUsbBackend()} gives it before the first {@link #init()}.
     *
     * @since 0.3.0
     */
    public static final int USB_AUTO = 0;

    /**
     * {@link #setUsbBackend}: libusb-0.1 (Linux's {@code libusb-0.1.so.4}, Windows'
     * {@code libusb0.dll}) (QLHID_USB_LIBUSB_0_1).
     *
     * @since 0.3.0
     */
    public static final int USB_LIBUSB_0_1 = 1;

    /**
     * {@link #setUsbBackend}: libusb-1.0 ({@code libusb-1.0.so.0}, Linux only)
     * (QLHID_USB_LIBUSB_1_0).
     *
     * @since 0.3.0
     */
    public static final int USB_LIBUSB_1_0 = 2;

    /**
     * Chooses the USB library that the next {@link #init()} binds (QLHID_SetUsbBackend).
     * Both give the same status codes, details and bytes on the wire; libusb-1.0 keeps an
     * IN transfer pending between reads, so no read can lose a packet or block past its
     * limit, and {@link #close(long)} gives the interface back to the kernel driver that
     * {@link #open(int, long[])} detached. With {@link #USB_AUTO} the environment variable
     * {@code QLHID_USB} decides, and without it the library's default. A chosen libusb-1.0
     * that cannot be loaded is not replaced by libusb-0.1: {@link #init()} then finds no
     * module and {@link #lastError()} says why. Must not run alongside any other call.
     *
     * @param backend {@link #USB_AUTO}, {@link #USB_LIBUSB_0_1} or {@link #USB_LIBUSB_1_0}
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} for
     *     another value, for libusb-1.0 on a platform without it (Windows), or while a
     *     session is open ({@link #lastError()} says which)
     * @since 0.3.0
     */
    public static native int setUsbBackend(int backend);

    /**
     * The USB library that the last {@link #init()} bound (QLHID_GetUsbBackend).
     *
     * @return {@link #USB_LIBUSB_0_1} or {@link #USB_LIBUSB_1_0}; {@link #USB_AUTO} before
     *     the first {@link #init()} (or another call that walks the bus)
     * @since 0.3.0
     */
    public static native int getUsbBackend();

    /**
     * Finds the attached modules and publishes their number, which
     * {@link #getCount()} then reports.
     *
     * @return always {@link QLHIDStatus#SUCCESS}
     */
    public static native int init();

    /**
     * Withdraws the count published by {@link #init()}; open sessions stay open until
     * {@link #close(long)}.
     *
     * @return always {@link QLHIDStatus#SUCCESS}
     */
    public static native int terminate();

    /**
     * The number of modules that the last {@link #init()} found.
     *
     * @return the count: 0 before the first {@link #init()} and after
     *     {@link #terminate()}; never a status code
     */
    public static native int getCount();

    /**
     * Opens a session with the module at {@code index}.
     *
     * @param index the module, from 0 to {@link #getCount()} minus 1
     * @param sessionOut at least one element; on success element 0 holds the session
     *     (nonzero), otherwise it is left as it was
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} for an
     *     index out of range or a {@code null} or empty {@code sessionOut};
     *     {@link QLHIDStatus#ERROR_OPEN_FAILED} when the module could not be opened,
     *     configured or claimed
     */
    public static native int open(int index, long[] sessionOut);

    /**
     * Releases the module and ends the session; the session must not be used again.
     *
     * @param session a session from {@link #open(int, long[])}
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} for
     *     session 0
     */
    public static native int close(long session);

    /**
     * Reads a configuration of the module (answer within 1 s).
     *
     * @param session a session from {@link #open(int, long[])}
     * @param configType 2, 3, 4 or 6 for those configurations, 5 for the module's
     *     information text; any other value reads the general configuration
     * @param response receives the answer text and a zero byte
     * @param length {@code length[0]}: capacity in, answer length plus one out
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} for bad
     *     arguments; {@link QLHIDStatus#ERROR_BUFFER_TOO_SMALL} when the answer does not fit
     *     ({@code length[0]} then holds the capacity needed); {@link
     *     QLHIDStatus#ERROR_SEND_FAILED} when the request was not written; {@link
     *     QLHIDStatus#ERROR_TIMEOUT}, {@link QLHIDStatus#ERROR_INVALID_HEADER} or {@link
     *     QLHIDStatus#ERROR_CHECKSUM} when no valid answer came in time; {@link
     *     QLHIDStatus#ERROR_FRAME_ORDER} for an answer that began mid-message; {@link
     *     QLHIDStatus#ERROR_DEVICE_FAILED} when the module reported failure
     */
    public static native int getConfig(long session, int configType, byte[] response,
            int[] length);

    /**
     * Writes a configuration of the module (answer within 1 s).
     *
     * @param session a session from {@link #open(int, long[])}
     * @param configType 2, 3, 4 or 6 for those configurations; any other value writes the
     *     general configuration
     * @param request the configuration text
     * @return {@link QLHIDStatus#SUCCESS} when the module's answer holds the word "success" (not
     *     inside a longer word such as "unsuccessful");
     *     {@link QLHIDStatus#ERROR_DEVICE_FAILED} when it does not;
     *     {@link QLHIDStatus#ERROR_INVALID_PARAM} for bad arguments; otherwise the failure
     *     codes of {@link #getConfig}
     */
    public static native int setConfig(long session, int configType, byte[] request);

    /**
     * Registers a face (answer within 10 s).
     *
     * @param session a session from {@link #open(int, long[])}
     * @param request the registration text
     * @param response receives the answer text and a zero byte
     * @param length {@code length[0]}: capacity in, answer length plus one out
     * @return the status codes of {@link #getConfig}
     */
    public static native int registerFace(long session, byte[] request, byte[] response,
            int[] length);

    /**
     * Registers a palm (answer within 2 s).
     *
     * @param session a session from {@link #open(int, long[])}
     * @param request the registration text
     * @param response receives the answer text and a zero byte
     * @param length {@code length[0]}: capacity in, answer length plus one out
     * @return the status codes of {@link #getConfig}
     */
    public static native int registerPalm(long session, byte[] request, byte[] response,
            int[] length);

    /**
     * Merges the palm data held by the module (answer within 2 s).
     *
     * @param session a session from {@link #open(int, long[])}
     * @param response receives the answer text and a zero byte
     * @param length {@code length[0]}: capacity in, answer length plus one out
     * @return the status codes of {@link #getConfig}
     */
    public static native int mergePalm(long session, byte[] response, int[] length);

    /**
     * Takes a snapshot (answer within 10 s).
     *
     * @param session a session from {@link #open(int, long[])}
     * @param snapshotType 0 or 1
     * @param response receives the answer text and a zero byte
     * @param length {@code length[0]}: capacity in, answer length plus one out
     * @return the status codes of {@link #getConfig};
     *     {@link QLHIDStatus#ERROR_INVALID_PARAM} also for another {@code snapshotType}
     */
    public static native int snapShot(long session, int snapshotType, byte[] response,
            int[] length);

    /**
     * Asks the module to reboot (answer within 1 s). The module's verdict is not handed
     * back: {@link QLHIDStatus#SUCCESS} means that it answered.
     *
     * @param session a session from {@link #open(int, long[])}
     * @param rebootMode 0 or 1
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} for
     *     session 0 or another {@code rebootMode}; otherwise the failure codes of
     *     {@link #getConfig}
     */
    public static native int reboot(long session, int rebootMode);

    /**
     * Polls for the latest match result (answer within 1 s).
     *
     * @param session a session from {@link #open(int, long[])}
     * @param response receives the answer text and a zero byte
     * @param length {@code length[0]}: capacity in, answer length plus one out
     * @return the status codes of {@link #getConfig}
     */
    public static native int pollMatchResult(long session, byte[] response, int[] length);

    /**
     * Runs an operation on the data stored in the module (answer within 2 s).
     *
     * @param session a session from {@link #open(int, long[])}
     * @param operation 1 to 20
     * @param request the operation's text, or {@code null} for none
     * @param response receives the answer text and a zero byte
     * @param length {@code length[0]}: capacity in, answer length plus one out
     * @return the status codes of {@link #getConfig};
     *     {@link QLHIDStatus#ERROR_INVALID_PARAM} also for an operation outside 1 to 20
     */
    public static native int manageModuleData(long session, int operation, byte[] request,
            byte[] response, int[] length);

    // ---- Beyond the methods above: transfers, identity, failure details. ----

    /**
     * Sends a file to the module: a firmware upgrade (mode 0, answer within the install's
     * time) or a file transfer (mode 1). The call blocks until the transfer has ended.
     *
     * <p>{@code listener} receives each percentage on the calling thread while the
     * transfer runs (see {@link ProgressListener}). When it throws, it is not called
     * again, the transfer runs to its end, and this method then throws that exception
     * instead of returning the status.
     *
     * @param session a session from {@link #open(int, long[])}
     * @param mode 0 for an upgrade, 1 for a file transfer
     * @param path the file; it reaches the library in the platform's file-name encoding
     *     (UTF-8 on Linux). In a file transfer the module receives as the file's name what
     *     follows the last backslash of the path, at most 255 bytes
     * @param listener receives the progress, or {@code null}
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} for a
     *     {@code null} path, a handle of no open session, another mode, a name too long,
     *     or a call from the listener on its own session;
     *     {@link QLHIDStatus#ERROR_FILE_OPEN} when the file cannot be opened, is not a
     *     regular file or ends early while it is sent (also for a path with a zero
     *     character or one the file-name encoding cannot express);
     *     {@link QLHIDStatus#ERROR_FILE_EMPTY} for an empty file;
     *     {@link QLHIDStatus#ERROR_SEND_FAILED} when a frame was not written; in an upgrade
     *     also the failure codes of {@link #getConfig} for the module's status texts
     */
    public static int sendFile(long session, int mode, String path, ProgressListener listener) {
        if (path == null) {
            return QLHIDStatus.ERROR_INVALID_PARAM;
        }
        byte[] encoded = FileNames.encode(path);
        if (encoded == null) {
            return QLHIDStatus.ERROR_FILE_OPEN;
        }
        return transfer(session, mode, encoded, listener);
    }

    // The sessions whose transfers run on each thread: a listener that the thread runs
    // is inside each of them.
    private static final ThreadLocal<List<Long>> TRANSFERS =
            ThreadLocal.withInitial(ArrayList::new);

    // Every transfer goes this way, so that transferringHere knows it.
    static int transfer(long session, int mode, byte[] path, ProgressListener listener) {
        List<Long> here = TRANSFERS.get();
        here.add(session);
        try {
            return sendFileNative(session, mode, path, listener);
        } finally {
            here.remove(here.size() - 1);
        }
    }

    // True on a thread inside a transfer of `session`: in its listener.
    static boolean transferringHere(long session) {
        return TRANSFERS.get().contains(session);
    }

    // `path`: the encoded path and its zero byte.
    static native int sendFileNative(long session, int mode, byte[] path,
            ProgressListener listener);

    /**
     * Sets the wait limit of every later answer of the session, and of each status of an
     * upgrade, instead of each request's own (QLHID_SetTimeout): no USB read then waits
     * longer, so a silent module ends a request with {@link QLHIDStatus#ERROR_TIMEOUT}
     * within the limit and a pause of 10 ms. 0 restores each request's own limit. A call
     * already running keeps the limit it began with. Any thread may call it, also while a
     * call runs on the session. Since 0.3.0.
     *
     * @param session a session from {@link #open(int, long[])}
     * @param timeoutMs the limit in milliseconds, or 0
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} for a
     *     session that is not open or a negative limit
     */
    public static native int setTimeout(long session, int timeoutMs);

    /**
     * Ends the call running on the session at its next frame or read (QLHID_Cancel): from
     * any thread, or from the session's own {@link ProgressListener}. The call returns
     * (or throws) {@link QLHIDStatus#ERROR_CANCELLED}, and the next call on the session
     * works. With libusb-0.1 a wait for an answer ends when the read in progress returns
     * (at most 3 s, or the session's limit when shorter); with libusb-1.0 at once. With no
     * call running nothing happens. Since 0.3.0.
     *
     * @param session a session from {@link #open(int, long[])}
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_INVALID_PARAM} for a
     *     session that is not open
     */
    public static native int cancel(long session);

    /**
     * What discovery saw of the module at {@code index}.
     *
     * @param index the module, from 0 to {@link #getCount()} minus 1
     * @return its information, or {@code null} for an index out of range
     */
    public static native QLHIDDeviceInfo getDeviceInfo(int index);

    /**
     * Walks the bus again and replaces the table of modules (QLHID_Rescan): any thread
     * may call it while sessions are open and in use, and open sessions are not touched.
     * An index names an entry of the newest walk only; find a module again by its serial
     * number. Since 0.3.0.
     *
     * @return {@link QLHIDStatus#SUCCESS}; {@link #getCount()} then gives the new count
     */
    public static native int rescan();

    /**
     * Waits until a module with this serial number is attached, or with {@code attached}
     * false until none is, walking the bus every 100 ms on the calling thread
     * (QLHID_WaitForModule). After a reboot or an upgrade, wait for the module to leave
     * first, then for it to come back. Since 0.3.0.
     *
     * @param serial the serial number, as {@link QLHIDDeviceInfo#getSerialNumber()} gives it
     * @param attached true: wait for it to be attached; false: to be gone
     * @param timeoutMs the time limit in milliseconds; 0 walks once; negative: no limit
     * @param indexOut with {@code attached}: its index in the new table at [0]; may be null
     *     when not attached
     * @return {@link QLHIDStatus#SUCCESS}; {@link QLHIDStatus#ERROR_TIMEOUT} when the time
     *     ran out; {@link QLHIDStatus#ERROR_INVALID_PARAM} for an empty serial number or a
     *     missing {@code indexOut}
     */
    public static int waitForModule(String serial, boolean attached, int timeoutMs,
            int[] indexOut) {
        byte[] bytes = serial == null ? null : serial.getBytes(StandardCharsets.ISO_8859_1);
        return waitForModuleNative(bytes, attached ? 1 : 0, timeoutMs,
                indexOut != null ? indexOut : (attached ? null : new int[1]));
    }

    static native int waitForModuleNative(byte[] serial, int attached, int timeoutMs,
            int[] indexOut);

    /**
     * Turns hot-plug notification on or off (QLHID_SetHotplug); it is off until turned
     * on. Events tell what changes after it was turned on; the caller collects them
     * with {@link #nextHotplugEvent(int, int[])}, and the library starts no thread for
     * them. Since 0.3.0.
     *
     * @param on true to turn it on
     * @return {@link QLHIDStatus#SUCCESS}
     */
    public static native int setHotplug(boolean on);

    /**
     * The next arrival or departure (QLHID_NextHotplugEvent): the oldest one not yet
     * collected, or the first that a walk of the bus on the calling thread finds
     * within {@code timeoutMs}. Since 0.3.0.
     *
     * @param timeoutMs the time limit in milliseconds; 0 walks once; negative: no limit
     * @param statusOut the status at [0], or null: {@link QLHIDStatus#ERROR_TIMEOUT} when
     *     none came, {@link QLHIDStatus#ERROR_INVALID_PARAM} while the notification is off
     * @return the event, or null when there is none
     */
    public static QLHIDHotplugEvent nextHotplugEvent(int timeoutMs, int[] statusOut) {
        int[] status = {QLHIDStatus.SUCCESS};
        byte[] record = nextHotplugEventBytes(timeoutMs, status);
        if (statusOut != null && statusOut.length > 0) {
            statusOut[0] = status[0];
        }
        return record == null ? null : QLHIDHotplugEvent.fromRecord(record);
    }

    static native byte[] nextHotplugEventBytes(int timeoutMs, int[] status);

    /**
     * The library's one-line detail of the last failure on the calling thread: the cause
     * behind the status code where the library knows more than the code says.
     *
     * @return the text; empty when nothing has failed on this thread yet, and possibly
     *     left from an earlier failure after a call that succeeded
     */
    public static String lastError() {
        return FileNames.decode(lastErrorBytes());
    }

    private static native byte[] lastErrorBytes();

    // The library's description of a status code, for QLHIDStatus.text.
    static native String statusText(int status);

    // For QLHIDModule: the requests with answers of any size the library accepts. Each
    // stores its status in status[0] and returns the answer's bytes (without the zero
    // byte) on success, null otherwise.
    static native byte[] getConfigAnswer(long session, int configType, int[] status);

    static native byte[] registerFaceAnswer(long session, byte[] request, int[] status);

    static native byte[] registerPalmAnswer(long session, byte[] request, int[] status);

    static native byte[] mergePalmAnswer(long session, int[] status);

    static native byte[] snapShotAnswer(long session, int snapshotType, int[] status);

    static native byte[] pollMatchResultAnswer(long session, int[] status);

    static native byte[] manageModuleDataAnswer(long session, int operation, byte[] request,
            int[] status);
}

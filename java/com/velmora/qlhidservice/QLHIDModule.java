// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicLong;

/**
 * One open module, for callers who prefer objects and exceptions to status codes; a thin
 * layer over the static methods of {@link QLHIDManager}, which stay the primary interface.
 *
 * <pre>{@code
 * QLHIDManager.init();
 * try (QLHIDModule module = QLHIDModule.open(0)) {
 *     System.out.println(module.getConfig(QLHIDModule.CONFIG_INFORMATION));
 * } catch (QLHIDException e) {
 *     System.err.println(e.getMessage());
 * }
 * }</pre>
 *
 * <p>Modules are found by {@link QLHIDManager#init()}, which must have run before a module
 * is opened (an open before it throws, saying so). Texts go to the module as UTF-8 and answers are read as UTF-8; an answer may
 * be as long as the library accepts. Every failure throws a {@link QLHIDException} with
 * the status, its name and the library's detail. Methods may be called from several
 * threads; requests on one module run one at a time. After {@link #close()} every method
 * throws a {@link QLHIDException} with {@link QLHIDStatus#ERROR_INVALID_PARAM}.
 */
public final class QLHIDModule implements AutoCloseable {
    /**
     * The configuration type of the information query, for {@link #getConfig(int)}; the same
     * as {@link QLHIDManager#CONFIG_INFORMATION}.
     *
     * @since 0.3.0
     */
    public static final int CONFIG_INFORMATION = QLHIDManager.CONFIG_INFORMATION;

    // No module known: discovery has not run (or found none), and only init() runs it. Opening
    // does not run it itself, since init() must not run alongside other calls.
    private static final String NONE_FOUND = ": no module is known; QLHIDManager.init() finds the"
            + " modules, so call it before opening one (and again after plugging one in)";

    private final AtomicLong session;
    private final Object closing = new Object();
    private final QLHIDDeviceInfo info;

    private QLHIDModule(long session, QLHIDDeviceInfo info) {
        this.session = new AtomicLong(session);
        this.info = info;
    }

    /**
     * Opens the module at {@code index}.
     *
     * @param index the module, from 0 to {@link QLHIDManager#getCount()} minus 1
     * @return the open module
     * @throws QLHIDException {@link QLHIDStatus#ERROR_INVALID_PARAM} for an index out of
     *     range, {@link QLHIDStatus#ERROR_OPEN_FAILED} when it cannot be opened
     */
    public static QLHIDModule open(int index) throws QLHIDException {
        QLHIDDeviceInfo info = QLHIDManager.getDeviceInfo(index);
        if (info == null) {
            int count = QLHIDManager.getCount();
            throw new QLHIDException(QLHIDStatus.ERROR_INVALID_PARAM, "no module has the index "
                    + index + (count == 0 ? NONE_FOUND : " (" + count + " found)"));
        }
        long[] sessionOut = {0};
        check(QLHIDManager.open(index, sessionOut));
        return new QLHIDModule(sessionOut[0], info);
    }

    /**
     * Opens the module with this serial number.
     *
     * @param serialNumber the serial number as {@link QLHIDDeviceInfo#getSerialNumber()}
     *     gives it
     * @return the open module
     * @throws QLHIDException {@link QLHIDStatus#ERROR_INVALID_PARAM} when no module or more
     *     than one has the serial number, {@link QLHIDStatus#ERROR_OPEN_FAILED} when the
     *     module cannot be opened
     */
    public static QLHIDModule open(String serialNumber) throws QLHIDException {
        int found = -1;
        int matches = 0;
        for (int i = 0, count = QLHIDManager.getCount(); i < count; ++i) {
            QLHIDDeviceInfo info = QLHIDManager.getDeviceInfo(i);
            if (info != null && serialNumber != null
                    && serialNumber.equals(info.getSerialNumber())) {
                found = i;
                ++matches;
            }
        }
        if (matches != 1) {
            throw new QLHIDException(QLHIDStatus.ERROR_INVALID_PARAM,
                    (matches == 0 ? "no module has" : matches + " modules have")
                            + " the serial number \"" + serialNumber + "\""
                            + (QLHIDManager.getCount() == 0 ? NONE_FOUND : ""));
        }
        return open(found);
    }

    /**
     * What discovery saw of the module when it was opened.
     *
     * @return the module's information
     */
    public QLHIDDeviceInfo getDeviceInfo() {
        return info;
    }

    /**
     * The session, for the static methods of {@link QLHIDManager}; 0 once closed.
     *
     * @return the session
     */
    public long getSession() {
        return session.get();
    }

    /**
     * Sets the wait limit of every later answer of the module, as
     * {@link QLHIDManager#setTimeout} does; 0 restores each request's own. Since 0.3.0.
     *
     * @param timeoutMs the limit in milliseconds, 0 or more
     * @throws QLHIDException {@link QLHIDStatus#ERROR_INVALID_PARAM} for a negative limit
     *     or a closed module
     */
    public void setTimeout(int timeoutMs) throws QLHIDException {
        if (timeoutMs < 0) {
            throw new QLHIDException(QLHIDStatus.ERROR_INVALID_PARAM,
                    "the timeout " + timeoutMs + " ms is negative");
        }
        check(QLHIDManager.setTimeout(live(), timeoutMs));
    }

    /**
     * Ends the call running on the module at its next frame or read, as
     * {@link QLHIDManager#cancel} does: that call throws a {@link QLHIDException} of
     * {@link QLHIDStatus#ERROR_CANCELLED}, and the next call works. From any thread, and
     * from the module's own {@link ProgressListener}. Since 0.3.0.
     *
     * @throws QLHIDException {@link QLHIDStatus#ERROR_INVALID_PARAM} for a closed module
     */
    public void cancel() throws QLHIDException {
        check(QLHIDManager.cancel(live()));
    }

    /**
     * Reads a configuration, as {@link QLHIDManager#getConfig} does.
     *
     * @param configType 2, 3, 4 or 6 for those configurations, {@link #CONFIG_INFORMATION}
     *     (5) for the information text
     * @return the answer
     * @throws QLHIDException the failure codes of {@link QLHIDManager#getConfig}
     */
    public String getConfig(int configType) throws QLHIDException {
        int[] status = {0};
        return text(QLHIDManager.getConfigAnswer(live(), configType, status), status);
    }

    /**
     * Writes a configuration, as {@link QLHIDManager#setConfig} does.
     *
     * @param configType 2, 3, 4 or 6 for those configurations
     * @param text the configuration text, without zero characters
     * @throws QLHIDException {@link QLHIDStatus#ERROR_DEVICE_FAILED} when the module does
     *     not answer "success"; the failure codes of {@link QLHIDManager#setConfig}
     */
    public void setConfig(int configType, String text) throws QLHIDException {
        byte[] request = request(text);
        check(QLHIDManager.setConfig(live(), configType, request));
    }

    /**
     * Registers a face.
     *
     * @param text the registration text, without zero characters
     * @return the answer
     * @throws QLHIDException the failure codes of {@link QLHIDManager#registerFace}
     */
    public String registerFace(String text) throws QLHIDException {
        int[] status = {0};
        byte[] request = request(text);
        return text(QLHIDManager.registerFaceAnswer(live(), request, status), status);
    }

    /**
     * Registers a palm.
     *
     * @param text the registration text, without zero characters
     * @return the answer
     * @throws QLHIDException the failure codes of {@link QLHIDManager#registerPalm}
     */
    public String registerPalm(String text) throws QLHIDException {
        int[] status = {0};
        byte[] request = request(text);
        return text(QLHIDManager.registerPalmAnswer(live(), request, status), status);
    }

    /**
     * Merges the module's palm data.
     *
     * @return the answer
     * @throws QLHIDException the failure codes of {@link QLHIDManager#mergePalm}
     */
    public String mergePalm() throws QLHIDException {
        int[] status = {0};
        return text(QLHIDManager.mergePalmAnswer(live(), status), status);
    }

    /**
     * Takes a snapshot.
     *
     * @param snapshotType 0 or 1
     * @return the answer's bytes, as the module sent them
     * @throws QLHIDException the failure codes of {@link QLHIDManager#snapShot}
     */
    public byte[] snapShot(int snapshotType) throws QLHIDException {
        int[] status = {0};
        return bytes(QLHIDManager.snapShotAnswer(live(), snapshotType, status), status);
    }

    /**
     * Polls for the latest match result.
     *
     * @return the answer
     * @throws QLHIDException the failure codes of {@link QLHIDManager#pollMatchResult}
     */
    public String pollMatchResult() throws QLHIDException {
        int[] status = {0};
        return text(QLHIDManager.pollMatchResultAnswer(live(), status), status);
    }

    /**
     * Runs an operation on the data stored in the module.
     *
     * @param operation 1 to 20
     * @param text the operation's text without zero characters, or {@code null} for none
     * @return the answer
     * @throws QLHIDException the failure codes of {@link QLHIDManager#manageModuleData}
     */
    public String manageModuleData(int operation, String text) throws QLHIDException {
        int[] status = {0};
        byte[] request = text == null ? null : request(text);
        return text(QLHIDManager.manageModuleDataAnswer(live(), operation, request,
                status), status);
    }

    /**
     * Asks the module to reboot.
     *
     * @param rebootMode 0 or 1
     * @throws QLHIDException the failure codes of {@link QLHIDManager#reboot}
     */
    public void reboot(int rebootMode) throws QLHIDException {
        check(QLHIDManager.reboot(live(), rebootMode));
    }

    /**
     * Sends a file with a file transfer.
     *
     * @param path the file (see {@link QLHIDManager#sendFile})
     * @param listener receives the progress, or {@code null}
     * @throws QLHIDException the failure codes of {@link QLHIDManager#sendFile}
     */
    public void sendFile(String path, ProgressListener listener) throws QLHIDException {
        transfer(1, path, listener);
    }

    /**
     * Installs a firmware image: sends it and follows the module's install to its end.
     *
     * @param path the image (see {@link QLHIDManager#sendFile})
     * @param listener receives the progress, or {@code null}
     * @throws QLHIDException the failure codes of {@link QLHIDManager#sendFile}
     */
    public void upgrade(String path, ProgressListener listener) throws QLHIDException {
        transfer(0, path, listener);
    }

    /**
     * Ends the session; later calls of this method do nothing. Called from another thread
     * while a request or a transfer runs, it waits for that call to end and then closes.
     * Called from this module's own {@link ProgressListener}, it throws at once and the
     * module stays open: close it once the transfer has returned. The module counts as
     * closed only once the library has no session for it.
     *
     * @throws IllegalStateException when called from this module's own listener
     */
    @Override
    public void close() {
        long open = session.get();
        if (open == 0) {
            return;
        }
        if (QLHIDManager.transferringHere(open)) {
            throw new IllegalStateException("close() from the module's own progress listener: "
                    + "the module stays open; close it once the transfer has returned");
        }
        synchronized (closing) {
            if (session.get() == 0) {
                return;
            }
            // Off a listener the library refuses only a session it no longer has (closed
            // through QLHIDManager.close), so either way none is left.
            QLHIDManager.close(open);
            session.set(0);
        }
    }

    private long live() throws QLHIDException {
        long open = session.get();
        if (open == 0) {
            throw new QLHIDException(QLHIDStatus.ERROR_INVALID_PARAM, "the module is closed");
        }
        return open;
    }

    private void transfer(int mode, String path, ProgressListener listener)
            throws QLHIDException {
        byte[] encoded = path == null ? null : FileNames.encode(path);
        if (encoded == null) {
            throw path == null
                    ? new QLHIDException(QLHIDStatus.ERROR_INVALID_PARAM, "no path given")
                    : new QLHIDException(QLHIDStatus.ERROR_FILE_OPEN, "no file can have the name \""
                            + path + "\" in " + FileNames.CHARSET.name());
        }
        check(QLHIDManager.transfer(live(), mode, encoded, listener));
    }

    // A text for the module: its UTF-8 bytes and a zero byte.
    private static byte[] request(String text) throws QLHIDException {
        if (text == null || text.indexOf('\0') >= 0) {
            throw new QLHIDException(QLHIDStatus.ERROR_INVALID_PARAM,
                    text == null ? "no text given" : "the text holds a zero character");
        }
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        return Arrays.copyOf(bytes, bytes.length + 1);
    }

    private static byte[] bytes(byte[] answer, int[] status) throws QLHIDException {
        check(status[0]);
        return answer;
    }

    private static String text(byte[] answer, int[] status) throws QLHIDException {
        return new String(bytes(answer, status), StandardCharsets.UTF_8);
    }

    // Throws for a failure of the library, with its detail.
    private static void check(int status) throws QLHIDException {
        if (status != QLHIDStatus.SUCCESS) {
            throw new QLHIDException(status, QLHIDManager.lastError());
        }
    }
}

// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import java.lang.reflect.Field;

/** The status codes that the methods of {@link QLHIDManager} return, and their names. */
public final class QLHIDStatus {
    /** Success. */
    public static final int SUCCESS = 0;
    /** The module could not be opened, configured or claimed. */
    public static final int ERROR_OPEN_FAILED = -1;
    /** A null or empty array, a negative length, session 0, an index or selector out of range. */
    public static final int ERROR_INVALID_PARAM = -3;
    /** A buffer for the request or its answer could not be obtained. */
    public static final int ERROR_NO_MEMORY = -4;
    /** The response buffer cannot hold the answer; {@code length[0]} holds the size needed. */
    public static final int ERROR_BUFFER_TOO_SMALL = -5;
    /** A frame of the request was not written in full. */
    public static final int ERROR_SEND_FAILED = -6;
    /** No complete answer within the time limit. */
    public static final int ERROR_TIMEOUT = -7;
    /** The module answered with failure. */
    public static final int ERROR_DEVICE_FAILED = -8;
    /** The file could not be opened or read in full. */
    public static final int ERROR_FILE_OPEN = -9;
    /** The file is empty. */
    public static final int ERROR_FILE_EMPTY = -10;
    /** Time ran out after a malformed frame. */
    public static final int ERROR_INVALID_HEADER = -11;
    /** Time ran out after a frame with a wrong checksum. */
    public static final int ERROR_CHECKSUM = -12;
    /** A continuation frame arrived before the first frame of a message. */
    public static final int ERROR_FRAME_ORDER = -13;
    /** The call was cancelled ({@code cancel}). Since 0.3.0. */
    public static final int ERROR_CANCELLED = -14;

    private QLHIDStatus() {}

    /**
     * The library's name of a status code.
     *
     * @param status a status code
     * @return the name, such as {@code "QLHID_ERROR_TIMEOUT"}, or
     *     {@code "QLHID_UNKNOWN_STATUS"} for a value that is no status code
     */
    public static String name(int status) {
        // The constants above are the one list: each is named after its field.
        for (Field field : QLHIDStatus.class.getFields()) {
            try {
                if (field.getType() == int.class && field.getInt(null) == status) {
                    return "QLHID_" + field.getName();
                }
            } catch (IllegalAccessException e) {
                throw new AssertionError(e); // the constants are public
            }
        }
        return "QLHID_UNKNOWN_STATUS";
    }

    /**
     * The library's one-line description of a status code.
     *
     * @param status a status code
     * @return the description, such as {@code "no complete answer within the time limit"};
     *     a description saying so for a value that is no status code
     */
    public static String text(int status) {
        return QLHIDManager.statusText(status);
    }
}

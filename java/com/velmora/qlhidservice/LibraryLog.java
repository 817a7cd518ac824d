// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import java.lang.reflect.Method;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * Where the library's lines go: the logger "qlhid" of {@code System.Logger} (Java 9 and
 * later, reached by reflection, since the jar runs on Java 8 too), or of
 * {@code java.util.logging} on Java 8. A line the library would print on standard
 * output is logged at DEBUG (FINE), a line for the debugger channel at TRACE (FINER):
 * the JDK's default configuration prints INFO and above on standard error, and the
 * library is to stay quiet unless the program asks for its lines.
 */
final class LibraryLog {
    /** The logger's name. */
    static final String NAME = "qlhid";

    private static final Object SYSTEM_LOGGER;
    private static final Method LOG;
    private static final Object DEBUG;
    private static final Object TRACE;
    private static final Logger FALLBACK;

    static {
        Object logger = null;
        Method log = null;
        Object debug = null;
        Object trace = null;
        try {
            Class<?> loggerClass = Class.forName("java.lang.System$Logger");
            Class<?> levelClass = Class.forName("java.lang.System$Logger$Level");
            logger = System.class.getMethod("getLogger", String.class).invoke(null, NAME);
            log = loggerClass.getMethod("log", levelClass, String.class);
            debug = levelClass.getField("DEBUG").get(null);
            trace = levelClass.getField("TRACE").get(null);
        } catch (ReflectiveOperationException | RuntimeException e) {
            logger = null;  // Java 8: java.util.logging
        }
        SYSTEM_LOGGER = logger;
        LOG = log;
        DEBUG = debug;
        TRACE = trace;
        FALLBACK = logger == null ? Logger.getLogger(NAME) : null;
    }

    private LibraryLog() {}

    /**
     * Logs one line of the library.
     *
     * @param debugger true for the debugger channel, false for standard output's
     * @param line the line, without its line end
     */
    static void log(boolean debugger, String line) {
        if (SYSTEM_LOGGER != null) {
            try {
                LOG.invoke(SYSTEM_LOGGER, debugger ? TRACE : DEBUG, line);
                return;
            } catch (ReflectiveOperationException | RuntimeException e) {
                // dropped with the line: a logger must not break the call that logged
                return;
            }
        }
        FALLBACK.log(debugger ? Level.FINER : Level.FINE, line);
    }
}

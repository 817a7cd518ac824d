// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import org.junit.jupiter.api.Test;

/**
 * The library's lines reach the logger "qlhid" and nothing else, under qlhid-sim with a
 * kernel driver that cannot be detached (the run fails when any of the library's or the
 * USB library's lines reaches the VM's standard output or error).
 */
class QuietTest {
    @Test
    void theLibrarysLinesGoToTheLoggerAndTheUsbLibrarySaysNothing() throws QLHIDException {
        CheckedVm.require();
        List<LogRecord> records = new ArrayList<>();
        Logger logger = Logger.getLogger("qlhid");
        logger.setLevel(Level.ALL);
        logger.setUseParentHandlers(false);
        Handler keep = new Handler() {
            @Override
            public void publish(LogRecord record) {
                synchronized (records) {
                    records.add(record);
                }
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        logger.addHandler(keep);
        try {
            assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.init());
            assertEquals(1, QLHIDManager.getCount());
            // libusb-1.0 reports the refusal as its LIBUSB_ERROR_OTHER (-5).
            String refused = "usb_detach_kernel_driver_np interface: 0, ret: "
                    + (QLHIDManager.getUsbBackend() == QLHIDManager.USB_LIBUSB_1_0 ? -5 : -13);
            for (int attempt = 0; attempt < 2; ++attempt) {
                QLHIDException error =
                        assertThrows(QLHIDException.class, () -> QLHIDModule.open(0));
                assertEquals(QLHIDStatus.ERROR_OPEN_FAILED, error.getStatus());
            }
            synchronized (records) {
                assertEquals(2, records.size(), records.toString());
                for (LogRecord record : records) {
                    assertEquals(refused, record.getMessage());
                    assertEquals(Level.FINE, record.getLevel());  // System.Logger's DEBUG
                }
            }
            assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.setUsbLogLevel(5));
            assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.setUsbLogLevel(0));
        } finally {
            logger.removeHandler(keep);
        }
        assertTrue(QLHIDManager.terminate() == QLHIDStatus.SUCCESS);
    }
}

// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/**
 * The USB library chosen from Java is the one the next {@code init()} binds, under qlhid-sim
 * with {@code QLHID_USB=libusb-1.0}, through the real libusb-1.0 and libusb-0.1 in turn.
 * What the module saw of each session (libusb-1.0 alone gives the interface back to the
 * kernel driver at close) is compared afterwards with {@code scripts/usb-backends.events}.
 */
class UsbBackendTest {
    private static final String WHILE_OPEN =
            "sessions are open; close them before choosing the USB backend";

    // Each row: the choice, the library bound by the init after it.
    private static final int[][] CHOICES = {
        {QLHIDManager.USB_LIBUSB_1_0, QLHIDManager.USB_LIBUSB_1_0},
        {QLHIDManager.USB_LIBUSB_0_1, QLHIDManager.USB_LIBUSB_0_1},
        {QLHIDManager.USB_AUTO, QLHIDManager.USB_LIBUSB_1_0},  // as QLHID_USB says
    };

    @Test
    void eachChoiceIsBoundByTheNextInitAndRefusalsLeaveItInPlace() throws QLHIDException {
        CheckedVm.require();
        assertEquals("libusb-1.0", System.getenv("QLHID_USB"));
        assertEquals(QLHIDManager.USB_AUTO, QLHIDManager.getUsbBackend());
        for (int value : new int[] {3, -1, Integer.MAX_VALUE}) {
            assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.setUsbBackend(value));
            assertEquals(value + " names no USB backend", QLHIDManager.lastError());
        }
        int bound = QLHIDManager.USB_AUTO;
        for (int[] row : CHOICES) {
            assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.setUsbBackend(row[0]));
            assertEquals(bound, QLHIDManager.getUsbBackend(), "bound before init()");
            assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.init());
            bound = row[1];
            assertEquals(bound, QLHIDManager.getUsbBackend());
            try (QLHIDModule module = QLHIDModule.open(0)) {
                assertTrue(module.getConfig(QLHIDManager.CONFIG_INFORMATION).startsWith("firmware:"));
                int other = bound == QLHIDManager.USB_LIBUSB_1_0 ? QLHIDManager.USB_LIBUSB_0_1
                                                                 : QLHIDManager.USB_LIBUSB_1_0;
                assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.setUsbBackend(other));
                assertEquals(WHILE_OPEN, QLHIDManager.lastError());
                assertEquals(bound, QLHIDManager.getUsbBackend());
            }
        }
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.terminate());
    }
}

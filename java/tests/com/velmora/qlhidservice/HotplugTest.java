// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * A module pulled and plugged in again through qlhid-sim's control FIFO while another
 * stays open: rescan, the waits for a serial number and hot-plug events, from Java.
 */
class HotplugTest {
    @BeforeAll
    static void discover() {
        CheckedVm.require();
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.init());
        assertEquals(2, QLHIDManager.getCount());
    }

    private static void control(String line) throws IOException {
        try (FileOutputStream fifo = new FileOutputStream(System.getenv("QLHID_SIM_CONTROL"))) {
            fifo.write((line + "\n").getBytes(StandardCharsets.US_ASCII));
        }
    }

    private static String information(long session) {
        byte[] answer = new byte[256];
        int[] length = {answer.length};
        assertEquals(QLHIDStatus.SUCCESS,
                QLHIDManager.getConfig(session, QLHIDManager.CONFIG_INFORMATION, answer, length));
        return new String(answer, 0, length[0] - 1, StandardCharsets.ISO_8859_1);
    }

    @Test
    void aModulePulledAndPluggedInAgainIsFoundAgainBesideAnOpenSession() throws IOException {
        int[] index = {-1};
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.waitForModule("00000001", true, 0, index));
        long[] kept = {0};
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.open(index[0], kept));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.setHotplug(true));
        int[] status = {0};
        assertNull(QLHIDManager.nextHotplugEvent(0, status));
        assertEquals(QLHIDStatus.ERROR_TIMEOUT, status[0]);

        control("unplug 1");
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.waitForModule("00000002", false, 10000, null));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.rescan());
        assertEquals(1, QLHIDManager.getCount());
        QLHIDHotplugEvent left = QLHIDManager.nextHotplugEvent(10000, status);
        assertNotNull(left);
        assertFalse(left.isArrival());
        assertEquals("00000002", left.getSerialNumber());
        assertEquals(-1, left.getIndex());

        control("plug 1");
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.waitForModule("00000002", true, 10000, index));
        QLHIDHotplugEvent arrived = QLHIDManager.nextHotplugEvent(10000, status);
        assertNotNull(arrived);
        assertTrue(arrived.isArrival());
        assertEquals("00000002", arrived.getSerialNumber());
        assertEquals(0x2C7A, arrived.getVendorId());
        assertNotEquals(left.getDeviceName(), arrived.getDeviceName());

        long[] back = {0};
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.open(index[0], back));
        assertEquals("firmware:2.1.0,hardware:1.0,serial:00000002", information(back[0]));
        assertEquals("firmware:2.1.0,hardware:1.0,serial:00000001", information(kept[0]));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.close(back[0]));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.close(kept[0]));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.setHotplug(false));
        assertNull(QLHIDManager.nextHotplugEvent(0, status));
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, status[0]);
    }

    @Test
    void aWaitEndsAtItsLimitAndRefusesAnEmptySerialNumber() {
        int[] index = {-1};
        assertEquals(QLHIDStatus.ERROR_TIMEOUT,
                QLHIDManager.waitForModule("99999999", true, 300, index));
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM,
                QLHIDManager.waitForModule("", true, 0, index));
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM,
                QLHIDManager.waitForModule("00000001", true, 0, null));
    }
}

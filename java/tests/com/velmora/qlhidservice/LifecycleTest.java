// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Discovery and sessions from Java, in a VM of its own with two virtual modules attached. */
class LifecycleTest {
    private static final int MODULES = 2;
    private static final long UNTOUCHED = 0x5EED_CAFEL;

    private static int countBeforeInit;
    private static QLHIDException[] openBeforeInit;

    @BeforeAll
    static void firstCalls() {
        CheckedVm.require();
        countBeforeInit = QLHIDManager.getCount();
        openBeforeInit = new QLHIDException[] {
            assertThrows(QLHIDException.class, () -> QLHIDModule.open(0)),
            assertThrows(QLHIDException.class, () -> QLHIDModule.open("00000001")),
        };
    }

    @Test
    void aModuleOpenedBeforeInitSaysToCallInit() throws QLHIDException {
        for (QLHIDException refused : openBeforeInit) {
            assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, refused.getStatus());
            assertTrue(refused.getDetail().contains("QLHIDManager.init()"), refused.getDetail());
        }
        // After init the same opens succeed, and an index beyond the modules names the count.
        try (QLHIDModule module = QLHIDModule.open(0)) {
            assertEquals(0, module.getDeviceInfo().getIndex());
        }
        QLHIDException beyond = assertThrows(QLHIDException.class, () -> QLHIDModule.open(MODULES));
        assertEquals("no module has the index 2 (2 found)", beyond.getDetail());
    }

    @BeforeEach
    void discover() {
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.init());
    }

    @Test
    void countIsZeroUntilInitAndAfterTerminate() {
        assertEquals(0, countBeforeInit);
        assertEquals(MODULES, QLHIDManager.getCount());
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.terminate());
        assertEquals(0, QLHIDManager.getCount());
    }

    @ParameterizedTest
    @ValueSource(ints = {-1, MODULES, Integer.MIN_VALUE, Integer.MAX_VALUE})
    void openRefusesAnIndexOutOfRangeAndLeavesSessionOut(int index) {
        long[] sessionOut = {UNTOUCHED};
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.open(index, sessionOut));
        assertEquals(UNTOUCHED, sessionOut[0]);
    }

    @Test
    void openRefusesASessionOutThatCannotHoldTheSession() {
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.open(0, null));
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.open(0, new long[0]));
    }

    @Test
    void openGivesDistinctSessionsThatRequestsAndCloseAccept() {
        long[] first = {UNTOUCHED, UNTOUCHED};
        long[] second = {0};
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.open(0, first));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.open(1, second));
        assertNotEquals(0L, first[0]);
        assertNotEquals(UNTOUCHED, first[0]);
        assertEquals(UNTOUCHED, first[1], "only element 0 is written");
        assertNotEquals(first[0], second[0]);

        Answer answer = Answer.poll(first[0]);
        assertEquals(QLHIDStatus.SUCCESS, answer.status, answer::describe);
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.close(first[0]));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.close(second[0]));
    }

    @Test
    void closeRefusesSessionZero() {
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.close(0));
    }

    /** Every native taking a session, with arguments it would accept; gives their statuses. */
    private static int[] everyNativeWith(long session) {
        byte[] text = "a:1".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
        int[] statuses = new int[10];
        int n = 0;
        statuses[n++] = QLHIDManager.getConfig(session, 5, new byte[64], new int[] {64});
        statuses[n++] = QLHIDManager.setConfig(session, 2, text);
        statuses[n++] = QLHIDManager.registerFace(session, text, new byte[64], new int[] {64});
        statuses[n++] = QLHIDManager.registerPalm(session, text, new byte[64], new int[] {64});
        statuses[n++] = QLHIDManager.mergePalm(session, new byte[64], new int[] {64});
        statuses[n++] = QLHIDManager.snapShot(session, 1, new byte[64], new int[] {64});
        statuses[n++] = QLHIDManager.reboot(session, 0);
        statuses[n++] = QLHIDManager.pollMatchResult(session, new byte[64], new int[] {64});
        statuses[n++] =
                QLHIDManager.manageModuleData(session, 7, text, new byte[64], new int[] {64});
        statuses[n++] = QLHIDManager.close(session);
        return statuses;
    }

    /** A closed or made-up handle is refused by every native, and the VM lives on. */
    @Test
    void aHandleThatNamesNoSessionIsRefusedByEveryNative() {
        long[] session = {0};
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.open(0, session));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.close(session[0]));
        long[] handles = {
            session[0], 0x1234L, -1L, Long.MAX_VALUE, Long.MIN_VALUE, session[0] + 16, 0x7F0000001000L
        };
        for (long handle : handles) {
            int[] statuses = everyNativeWith(handle);
            for (int i = 0; i < statuses.length; i++) {
                assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, statuses[i],
                        "native " + i + " with handle " + Long.toHexString(handle));
            }
        }
        long[] again = {0};
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.open(0, again));
        Answer answer = Answer.poll(again[0]);
        assertEquals(QLHIDStatus.SUCCESS, answer.status, answer::describe);
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.close(again[0]));
    }

    @Test
    void terminateLeavesOpenSessionsWorking() {
        long[] session = {0};
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.open(1, session));
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.terminate());

        long[] refused = {UNTOUCHED};
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.open(0, refused));
        assertEquals(UNTOUCHED, refused[0]);

        Answer answer = Answer.poll(session[0]);
        assertEquals(QLHIDStatus.SUCCESS, answer.status, answer::describe);
        assertTrue(answer.length > 0, answer::describe);
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.close(session[0]));
    }
}

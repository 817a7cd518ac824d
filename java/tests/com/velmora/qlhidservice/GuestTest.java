// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * A session's own time limit and cancellation from another thread, against the two
 * modules of scripts/guest.script through the real libusb-0.1 under qlhid-sim.
 */
class GuestTest {
    private static final String INFORMATION = "firmware:2\\.1\\.0,hardware:1\\.0,serial:.+";
    private static ScheduledExecutorService later;

    @BeforeAll
    static void discover() {
        CheckedVm.require();
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.init());
        assertEquals(2, QLHIDManager.getCount());
        later = Executors.newSingleThreadScheduledExecutor();
    }

    @AfterAll
    static void stop() {
        later.shutdownNow();
    }

    private static long msSince(long startNanos) {
        return TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - startNanos);
    }

    @Test
    void aSessionsLimitEndsTheWaitForASilentModuleAndZeroRestoresTheRequestsOwn()
            throws QLHIDException {
        try (QLHIDModule module = QLHIDModule.open(0)) {
            module.setTimeout(300);
            long start = System.nanoTime();
            QLHIDException error =
                    assertThrows(QLHIDException.class, () -> module.registerFace("name:ann"));
            long took = msSince(start);
            assertEquals(QLHIDStatus.ERROR_TIMEOUT, error.getStatus(), error.getMessage());
            // 300 ms and one pause, against the 12 s of the request's own limit.
            assertTrue(took >= 300 && took < 1500, "took " + took + " ms");
            module.setTimeout(0);
            String answer = module.getConfig(QLHIDModule.CONFIG_INFORMATION);
            assertTrue(answer.matches(INFORMATION), answer);
            QLHIDException negative =
                    assertThrows(QLHIDException.class, () -> module.setTimeout(-1));
            assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, negative.getStatus());
        }
    }

    @Test
    void aTenSecondRequestCancelledFromAnotherThreadEndsAtItsNextReadAndTheModuleAnswersAgain()
            throws Exception {
        try (QLHIDModule module = QLHIDModule.open(1)) {
            long start = System.nanoTime();
            later.schedule(() -> {
                module.cancel();
                return null;
            }, 100, TimeUnit.MILLISECONDS);
            QLHIDException error =
                    assertThrows(QLHIDException.class, () -> module.registerFace("name:ann"));
            long took = msSince(start);
            assertEquals(QLHIDStatus.ERROR_CANCELLED, error.getStatus(), error.getMessage());
            assertTrue(error.getDetail().startsWith("the wait for the answer stopped after "),
                    error.getDetail());
            // The module sends a packet every 10 ms for a second, so the read in progress
            // returns at once; the request's own limit is 10 s.
            assertTrue(took < 1000, "took " + took + " ms");
            String answer = module.getConfig(QLHIDModule.CONFIG_INFORMATION);
            assertTrue(answer.matches(INFORMATION), answer);
            // With no call running, nothing happens: the next call is not cancelled.
            module.cancel();
            assertTrue(module.getConfig(QLHIDModule.CONFIG_INFORMATION).matches(INFORMATION));
        }
        QLHIDModule closed = QLHIDModule.open(1);
        closed.close();
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM,
                assertThrows(QLHIDException.class, closed::cancel).getStatus());
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.cancel(0));
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, QLHIDManager.setTimeout(0, 300));
    }
}

// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * A 16 MiB file transfer (16,385 frames of 1,024 bytes) cancelled from its own progress
 * listener and from another thread, through the real libusb-0.1 under qlhid-sim: each
 * ends before its next frame, far short of the whole file, and the module answers the
 * next request.
 */
class CancelTransferTest {
    private static final String INFORMATION = "firmware:2\\.1\\.0,hardware:1\\.0,serial:.+";
    private static Path file;

    @BeforeAll
    static void prepare() throws IOException {
        CheckedVm.require();
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.init());
        file = Files.createTempFile("qlhid-cancel", ".bin");
        Files.write(file, new byte[16 * 1024 * 1024]);
    }

    @AfterAll
    static void remove() throws IOException {
        Files.deleteIfExists(file);
    }

    private static void assertStoppedEarly(QLHIDException error, List<Integer> seen) {
        assertEquals(QLHIDStatus.ERROR_CANCELLED, error.getStatus(), error.getMessage());
        assertTrue(error.getDetail().startsWith("stopped before frame"), error.getDetail());
        assertTrue(!seen.isEmpty() && seen.get(seen.size() - 1) < 10, seen.toString());
    }

    @Test
    void aCancelFromTheListenerEndsTheTransferBeforeItsNextFrame() throws QLHIDException {
        try (QLHIDModule module = QLHIDModule.open(0)) {
            List<Integer> seen = new ArrayList<>();
            QLHIDException error = assertThrows(QLHIDException.class,
                    () -> module.sendFile(file.toString(), percent -> {
                        seen.add(percent);
                        if (percent >= 1) {
                            try {
                                module.cancel();
                            } catch (QLHIDException refused) {
                                throw new IllegalStateException(refused);
                            }
                        }
                    }));
            assertStoppedEarly(error, seen);
            // Cancelled at 1 %: no further report came.
            assertEquals(1, (int) seen.get(seen.size() - 1), seen.toString());
            assertTrue(module.getConfig(QLHIDModule.CONFIG_INFORMATION).matches(INFORMATION));
        }
    }

    @Test
    void aCancelFromAnotherThreadEndsTheTransferBeforeItsNextFrame() throws Exception {
        try (QLHIDModule module = QLHIDModule.open(0)) {
            CountDownLatch running = new CountDownLatch(1);
            AtomicReference<Throwable> cancelFailed = new AtomicReference<>();
            Thread canceller = new Thread(() -> {
                try {
                    running.await();
                    module.cancel();
                } catch (Throwable failure) {
                    cancelFailed.set(failure);
                }
            });
            canceller.start();
            List<Integer> seen = new ArrayList<>();
            QLHIDException error = assertThrows(QLHIDException.class,
                    () -> module.sendFile(file.toString(), percent -> {
                        synchronized (seen) {
                            seen.add(percent);
                        }
                        if (percent >= 1) {
                            running.countDown();
                        }
                    }));
            canceller.join();
            assertEquals(null, cancelFailed.get());
            synchronized (seen) {
                assertStoppedEarly(error, seen);
            }
            assertTrue(module.getConfig(QLHIDModule.CONFIG_INFORMATION).matches(INFORMATION));
        }
    }
}

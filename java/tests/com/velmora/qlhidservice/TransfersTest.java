// SPDX-License-Identifier: MIT
package com.velmora.qlhidservice;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * File transfers and upgrades from Java against two virtual modules. The files are sent
 * from the VM's working folder under names ending in .bin (transfers) and .img (upgrades);
 * ReceivedFilesCheck compares them with what the module received once the VM has ended.
 */
class TransfersTest {
    private static final int UPGRADE = 0;
    private static final int FILE = 1;

    private static long session;
    private static int frameCapacity;

    @BeforeAll
    static void openModule() throws IOException {
        CheckedVm.require();
        try (DirectoryStream<Path> old = Files.newDirectoryStream(Paths.get("."), "*.{bin,img}")) {
            for (Path path : old) {
                Files.delete(path);
            }
        }
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.init());
        long[] sessionOut = {0};
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.open(0, sessionOut));
        session = sessionOut[0];
        frameCapacity = QLHIDManager.getDeviceInfo(0).getOutPacketSize() - 36;
    }

    @AfterAll
    static void closeModule() {
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.close(session));
    }

    private static int frames(int size) {
        return (size + 12 + frameCapacity - 1) / frameCapacity;
    }

    @Test
    void aFileTransferReportsEachFrameOnTheCallingThread() {
        String name = Payload.write("transfer.bin", 5000);
        List<Integer> percents = new ArrayList<>();
        Thread caller = Thread.currentThread();
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.sendFile(session, FILE, name, percent -> {
            assertSame(caller, Thread.currentThread());
            percents.add(percent);
        }));
        List<Integer> expected = new ArrayList<>();
        int count = frames(5000);
        for (int k = 0; k < count; ++k) {
            expected.add((int) ((k + 1) * 100.0 / count));
        }
        assertEquals(expected, percents);
    }

    @Test
    void anUpgradeReportsTheTransferThenTheInstall() {
        String name = Payload.write("firmware.img", 3000);
        List<Integer> percents = new ArrayList<>();
        assertEquals(QLHIDStatus.SUCCESS,
                QLHIDManager.sendFile(session, UPGRADE, name, percents::add));
        int count = frames(3000);
        assertTrue(percents.size() > count, percents::toString);
        for (int k = 0; k < count; ++k) {
            assertEquals((int) ((k + 1) * (100.0 / 3) / count), (int) percents.get(k));
        }
        for (int i = 1; i < percents.size(); ++i) {
            assertTrue(percents.get(i) >= percents.get(i - 1), percents::toString);
        }
        assertEquals(100, (int) percents.get(percents.size() - 1));
    }

    @Test
    void aListenerCallingItsOwnSessionIsRefusedAtOnce() {
        List<Integer> statuses = new ArrayList<>();
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.sendFile(session, FILE,
                Payload.write("reentered.bin", 2000),
                percent -> statuses.add(Answer.poll(session).status)));
        assertTrue(!statuses.isEmpty());
        statuses.forEach(status -> assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, (int) status));
    }

    @Test
    void withoutAListenerTheFileIsSentAllTheSame() {
        assertEquals(QLHIDStatus.SUCCESS,
                QLHIDManager.sendFile(session, FILE, Payload.write("quiet.bin", 1), null));
    }

    @Test
    void aNameOutsideAsciiReachesTheModuleInUtf8() {
        assertEquals(QLHIDStatus.SUCCESS, QLHIDManager.sendFile(session, FILE,
                Payload.write("gr\u00fc\u00dfe-\u8868.bin", 700), null));
    }

    @ParameterizedTest(name = "mode {0}")
    @ValueSource(ints = {UPGRADE, FILE})
    void aThrowingListenerIsNotCalledAgainAndItsExceptionComesBackAtTheEnd(int mode) {
        String name = Payload.write(mode == UPGRADE ? "thrown.img" : "thrown.bin", 20000);
        IllegalStateException thrown = new IllegalStateException("listener gave up");
        List<Integer> percents = new ArrayList<>();
        IllegalStateException caught = assertThrows(IllegalStateException.class, () ->
                QLHIDManager.sendFile(session, mode, name, percent -> {
                    percents.add(percent);
                    if (percents.size() == 3) {
                        throw thrown;
                    }
                }));
        assertSame(thrown, caught);
        assertEquals(3, percents.size(), percents::toString);
        // The transfer ran to its end: the session is free and answers the next request.
        assertEquals("no match", Answer.poll(session).text());
    }

    @Test
    void theModuleClassSendsAndInstallsWithItsListener() throws QLHIDException {
        QLHIDModule closed;
        try (QLHIDModule module = QLHIDModule.open(1)) {
            assertNotEquals(0L, module.getSession());
            List<Integer> percents = new ArrayList<>();
            module.sendFile(Payload.write("module.bin", 2500), percents::add);
            assertEquals(100, (int) percents.get(percents.size() - 1));
            percents.clear();
            module.upgrade(Payload.write("module.img", 1500), percents::add);
            assertEquals(100, (int) percents.get(percents.size() - 1));

            QLHIDException missing = assertThrows(QLHIDException.class,
                    () -> module.sendFile("missing.bin", null));
            assertEquals(QLHIDStatus.ERROR_FILE_OPEN, missing.getStatus());
            assertEquals("QLHID_ERROR_FILE_OPEN", missing.getStatusName());
            assertTrue(missing.getDetail().contains("missing.bin"), missing::getDetail);
            closed = module;
        }
        assertEquals(0L, closed.getSession());
        QLHIDException after = assertThrows(QLHIDException.class,
                () -> closed.upgrade("module.img", null));
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM, after.getStatus());
    }

    @Test
    void closingFromItsOwnListenerThrowsAtOnceAndLeavesTheModuleOpen() throws QLHIDException {
        List<String> outcomes = new ArrayList<>();
        QLHIDModule module = QLHIDModule.open(1);
        long open = module.getSession();
        module.sendFile(Payload.write("closing.bin", 2000), percent -> {
            try {
                module.close();
                outcomes.add("closed");
            } catch (IllegalStateException refused) {
                outcomes.add("refused");
            }
        });
        assertFalse(outcomes.isEmpty());
        outcomes.forEach(outcome -> assertEquals("refused", outcome));
        assertEquals(open, module.getSession());
        assertEquals("no match", module.pollMatchResult());
        module.close();
        assertEquals(0L, module.getSession());
        // Only a session the library closed frees the module for the next open.
        try (QLHIDModule again = QLHIDModule.open(1)) {
            assertEquals("no match", again.pollMatchResult());
        }
    }

    static Stream<Arguments> refusedPaths() {
        StringBuilder longName = new StringBuilder();
        while (longName.length() < 300) {
            longName.append("long");
        }
        return Stream.of(
                Arguments.of("no path", null, QLHIDStatus.ERROR_INVALID_PARAM),
                Arguments.of("a missing file", "missing.bin", QLHIDStatus.ERROR_FILE_OPEN),
                Arguments.of("an empty file", Payload.write("empty.none", 0),
                        QLHIDStatus.ERROR_FILE_EMPTY),
                Arguments.of("a zero character", "transfer.bin\0.txt",
                        QLHIDStatus.ERROR_FILE_OPEN),
                Arguments.of("a lone surrogate", "bad\ud800.bin", QLHIDStatus.ERROR_FILE_OPEN),
                Arguments.of("a name of 300 bytes", longName.toString(),
                        QLHIDStatus.ERROR_INVALID_PARAM));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedPaths")
    void pathsThatNameNoSendableFileAreRefusedBeforeAnythingIsSent(String what, String path,
            int status) {
        List<Integer> percents = new ArrayList<>();
        assertEquals(QLHIDStatus.name(status),
                QLHIDStatus.name(QLHIDManager.sendFile(session, FILE, path, percents::add)));
        assertEquals(new ArrayList<Integer>(), percents);
        assertEquals("no match", Answer.poll(session).text(), "nothing was sent");
    }

    @Test
    void theFailureDetailIsTheCallingThreadsOwn() throws InterruptedException {
        assertEquals(QLHIDStatus.ERROR_FILE_OPEN,
                QLHIDManager.sendFile(session, FILE, "no-such-file.bin", null));
        assertTrue(QLHIDManager.lastError().contains("no-such-file.bin"),
                QLHIDManager::lastError);
        String[] elsewhere = {null};
        Thread other = new Thread(() -> elsewhere[0] = QLHIDManager.lastError());
        other.start();
        other.join();
        assertFalse(elsewhere[0].contains("no-such-file.bin"), elsewhere[0]);
    }

    @ParameterizedTest
    @ValueSource(ints = {2, -1})
    void anUnknownModeIsRefused(int mode) {
        assertEquals(QLHIDStatus.ERROR_INVALID_PARAM,
                QLHIDManager.sendFile(session, mode, Payload.write("mode.none", 10), null));
    }
}

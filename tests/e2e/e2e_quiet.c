// SPDX-License-Identifier: MIT
// A program with a log handler and the USB library's level at 0 gets nothing
// from the library on its standard output or standard error, through the real
// libusb-0.1: discovery, an Open that detaches the kernel driver, a second
// Open (the driver is gone then), and, with "refused", a detach that fails.
// "loud" is the same program at the default level, whose lines do reach
// standard error: the capture sees them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qlhid.h"

static int failures = 0;
static int handled = 0;
static char handled_lines[4096];

static void check(int condition, const char *what) {
    if (!condition) {
        dprintf(3, "e2e_quiet: check failed: %s\n", what);
        ++failures;
    }
}

static void handler(void *user, int32_t channel, const char *line) {
    (void)user;
    (void)channel;
    ++handled;
    size_t used = strlen(handled_lines);
    snprintf(handled_lines + used, sizeof handled_lines - used, "%s\n", line);
}

// Both standard streams into one file, the real standard error kept as fd 3.
static FILE *capture_both(void) {
    FILE *capture = tmpfile();
    if (capture == NULL || dup2(2, 3) < 0) {
        return NULL;
    }
    fflush(stdout);
    fflush(stderr);
    if (dup2(fileno(capture), 1) < 0 || dup2(fileno(capture), 2) < 0) {
        return NULL;
    }
    return capture;
}

static size_t captured(FILE *capture, char *text, size_t size) {
    fflush(stdout);
    fflush(stderr);
    rewind(capture);
    size_t n = fread(text, 1, size - 1, capture);
    text[n] = '\0';
    return n;
}

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "run") != 0) {
        fprintf(stderr, "usage: e2e_quiet run quiet|refused|loud\n");
        return 2;
    }
    const char *mode = argv[2];
    const int loud = strcmp(mode, "loud") == 0;
    const int refused = strcmp(mode, "refused") == 0;
    FILE *capture = capture_both();
    if (capture == NULL) {
        perror("e2e_quiet: capture");
        return 2;
    }
    check(QLHID_SetLogHandler(handler, NULL) == QLHID_SUCCESS, "QLHID_SetLogHandler");
    if (!loud) {
        check(QLHID_SetUsbLogLevel(0) == QLHID_SUCCESS, "QLHID_SetUsbLogLevel(0)");
    }
    check(QLHID_SetUsbLogLevel(5) == QLHID_ERROR_INVALID_PARAM, "level 5 is refused");
    check(QLHID_Init() == QLHID_SUCCESS, "QLHID_Init");
    int32_t count = 0;
    check(QLHID_GetCount(&count) == QLHID_SUCCESS && count == 1, "one module");
    for (int round = 0; round < 2; ++round) {
        QLHID_Session *session = NULL;
        const int32_t opened = QLHID_Open(0, &session);
        check(opened == (refused ? QLHID_ERROR_OPEN_FAILED : QLHID_SUCCESS), "QLHID_Open");
        if (session != NULL) {
            uint8_t answer[256];
            uint32_t length = sizeof answer;
            check(QLHID_GetConfig(session, 5, answer, &length) == QLHID_SUCCESS, "an answer");
            check(QLHID_Close(session) == QLHID_SUCCESS, "QLHID_Close");
        }
    }
    QLHID_Terminate();

    char text[8192];
    const size_t bytes = captured(capture, text, sizeof text);
    int32_t backend = QLHID_USB_LIBUSB_0_1;
    QLHID_GetUsbBackend(&backend);
    const int libusb01 = backend == QLHID_USB_LIBUSB_0_1;
    if (loud && !libusb01) {
        // libusb-1.0 at its level 3 prints nothing on a run without trouble.
    } else if (loud) {
        check(strstr(text, "usb_set_debug: Setting debugging level to 3") != NULL,
              "at the default level libusb-0.1's own line reaches standard error");
    } else {
        check(bytes == 0, "nothing on standard output or standard error");
    }
    if (refused) {
        check(strstr(handled_lines, libusb01 ? "usb_detach_kernel_driver_np interface: 0, ret: -13"
                                             : "detach") != NULL,
              "the failed detach's line reaches the handler");
    }
    if (failures != 0) {
        dprintf(3, "e2e_quiet %s: captured %u bytes:\n%s\nhandled %d lines:\n%s", mode,
                (unsigned)bytes, text, handled, handled_lines);
        return 1;
    }
    return 0;
}

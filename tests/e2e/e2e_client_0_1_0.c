// SPDX-License-Identifier: MIT
// A program built against release 0.1.0's header (abi-0.1.0/qlhid.h), run
// against this library: every 0.1.0 record is filled exactly, with not one
// byte written past it, and 0.1.0's calls work as they did.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qlhid.h"

#ifdef QLHID_VERSION_MAJOR
#error "this program must be built against 0.1.0's header, which has no version macros"
#endif

static int failures = 0;

static void check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "e2e_client_0_1_0: check failed: %s\n", what);
        ++failures;
    }
}

enum { kGuard = 0x5A, kGuardBytes = 1024 };

// A 0.1.0 record between guard bytes, as a 0.1.0 program's stack or heap has it.
struct Guarded {
    unsigned char before[kGuardBytes];
    QLHID_DeviceInfo info;
    unsigned char after[kGuardBytes];
};

static int guards_hold(const struct Guarded *guarded) {
    for (int i = 0; i < kGuardBytes; ++i) {
        if (guarded->before[i] != kGuard || guarded->after[i] != kGuard) {
            return 0;
        }
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 2 || strcmp(argv[1], "run") != 0) {
        fprintf(stderr, "usage: e2e_client_0_1_0 run\n");
        return 2;
    }
    check(sizeof(QLHID_DeviceInfo) == 140, "0.1.0's record is 140 bytes");
    check(QLHID_Init() == QLHID_SUCCESS, "QLHID_Init");
    int32_t count = 0;
    check(QLHID_GetCount(&count) == QLHID_SUCCESS && count == 2, "two modules");
    for (int32_t index = 0; index < count; ++index) {
        struct Guarded guarded;
        memset(&guarded, kGuard, sizeof guarded);
        check(QLHID_GetDeviceInfo(index, &guarded.info) == QLHID_SUCCESS, "QLHID_GetDeviceInfo");
        check(guards_hold(&guarded), "no byte written outside the 0.1.0 record");
        check(guarded.info.vendor_id == 0x2C7A && guarded.info.product_id == 0x0504,
              "the module's ids");
#if defined(_WIN32)
        check(strcmp(guarded.info.bus_name, "bus-0") == 0, "its bus name");
#else
        check(strcmp(guarded.info.bus_name, "001") == 0, "its bus name");
#endif
        check(guarded.info.in_endpoint == 0x81 && guarded.info.out_endpoint == 0x01,
              "its endpoints");
        check(guarded.info.in_packet_size == 1024 && guarded.info.out_packet_size == 1024,
              "its packet sizes");

        QLHID_Session *session = NULL;
        check(QLHID_Open(index, &session) == QLHID_SUCCESS, "QLHID_Open");
        if (session == NULL) {
            continue;
        }
        uint8_t answer[1024];
        uint32_t length = sizeof answer;
        check(QLHID_GetConfig(session, 5, answer, &length) == QLHID_SUCCESS, "QLHID_GetConfig(5)");
        check(length > 1 && answer[length - 1] == 0, "an information text");
        check(QLHID_Close(session) == QLHID_SUCCESS, "QLHID_Close");
    }
    check(strcmp(QLHID_StatusName(QLHID_ERROR_TIMEOUT), "QLHID_ERROR_TIMEOUT") == 0,
          "QLHID_StatusName");
    check(QLHID_Terminate() == QLHID_SUCCESS, "QLHID_Terminate");
    if (failures != 0) {
        fprintf(stderr, "e2e_client_0_1_0: %d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}

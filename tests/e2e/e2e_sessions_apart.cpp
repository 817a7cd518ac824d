// SPDX-License-Identifier: MIT
// Closing one session never takes another with it, through the real
// libusb-0.1: whatever was opened and closed between two sessions, either of
// them can be closed and the other still answers, and its module is free again
// once it closes in turn.
//
//   e2e_sessions_apart run MOST
//       inside qlhid-sim with three modules: session A on module 0, then 0 to
//       MOST sessions opened and closed on module 2, then session B on module 1;
//       A is closed, then B (and the other way round), each time the other
//       makes a request, and both modules are opened again afterwards.
#include <cstdio>
#include <cstring>
#include <string>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

// The session still answers: a text it sets is the text it reads back.
void answers(QLHID_Session *session, const std::string &text) {
    uint8_t buffer[256] = {};
    uint32_t length = sizeof buffer;
    E2E_EQ(QLHID_SetConfig(session, 2, text.c_str()), QLHID_SUCCESS);
    E2E_EQ(QLHID_GetConfig(session, 2, buffer, &length), QLHID_SUCCESS);
    E2E_EQ(std::string(reinterpret_cast<const char *>(buffer)), text);
}

// The module at `index` is not held by any handle: it opens, and closes.
void free_again(int32_t index) {
    QLHID_Session *session = nullptr;
    E2E_EQ(QLHID_Open(index, &session), QLHID_SUCCESS);
    if (session != nullptr) {
        E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
    }
}

void run(int most) {
    if (!e2e::discovers(3)) {
        return;
    }
    for (const bool close_first_opened : {true, false}) {
        for (int between = 0; between <= most; ++between) {
            const int failures_before = e2e::failures();
            QLHID_Session *first = nullptr;
            QLHID_Session *second = nullptr;
            E2E_EQ(QLHID_Open(0, &first), QLHID_SUCCESS);
            for (int i = 0; i < between; ++i) {
                QLHID_Session *passing = nullptr;
                E2E_EQ(QLHID_Open(2, &passing), QLHID_SUCCESS);
                E2E_EQ(QLHID_Close(passing), QLHID_SUCCESS);
            }
            E2E_EQ(QLHID_Open(1, &second), QLHID_SUCCESS);
            QLHID_Session *closed = close_first_opened ? first : second;
            QLHID_Session *kept = close_first_opened ? second : first;

            E2E_EQ(QLHID_Close(closed), QLHID_SUCCESS);
            answers(kept, "kept:" + std::to_string(between));
            E2E_EQ(QLHID_Close(closed), QLHID_ERROR_INVALID_PARAM);
            E2E_EQ(QLHID_Close(kept), QLHID_SUCCESS);
            free_again(0);
            free_again(1);
            if (e2e::failures() != failures_before) {
                std::fprintf(stderr, "with %d sessions between, the %s opened closed first\n",
                             between, close_first_opened ? "first" : "second");
                return;
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv,
                        {"MOST", [](char **a) { run(static_cast<int>(e2e::number(a[0]))); }});
}

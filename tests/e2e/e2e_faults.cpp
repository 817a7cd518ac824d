// SPDX-License-Identifier: MIT
// A misbehaving module and a failing bus, through the real libusb-0.1.
//
//   e2e_faults run
//       inside qlhid-sim with --script faults.script (four modules): a late
//       answer, answers after a frame with a bad checksum or magic, a failure
//       status, a continuation frame first, a write that fails, a short write,
//       a module gone before it is opened.
//   e2e_faults check STATE_DIR
//       afterwards: the modules whose writes failed received only what went
//       through.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

void answers(QLHID_Session *session) {
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    E2E_EQ(e2e::poll(session, &text, 128), QLHID_SUCCESS);
    E2E_EQ(text, std::string("late"));
    const auto waited = std::chrono::steady_clock::now() - start;
    E2E_CHECK(waited >= std::chrono::milliseconds(100));

    // A frame failing its check is passed over; the message after it counts.
    E2E_EQ(e2e::poll(session, &text, 128), QLHID_SUCCESS);
    E2E_EQ(text, std::string("after a bad checksum"));
    E2E_EQ(e2e::poll(session, &text, 128), QLHID_SUCCESS);
    E2E_EQ(text, std::string("after a bad magic"));

    E2E_EQ(e2e::poll(session, &text, 128), QLHID_ERROR_DEVICE_FAILED);
    E2E_EQ(e2e::poll(session, &text, 128), QLHID_ERROR_FRAME_ORDER);
}

void run() {
    int32_t count = 0;
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, 4);
    // qlhid-sim's module i is the library's index i; its serial number says
    // so. The module that is gone gives no strings.
    for (int32_t i = 0; i < count; ++i) {
        QLHID_DeviceStrings strings{};
        strings.size = sizeof strings;
        E2E_EQ(QLHID_GetDeviceStrings(i, &strings), QLHID_SUCCESS);
        char serial[16];
        std::snprintf(serial, sizeof serial, "%08d", static_cast<int>(i + 1));
        E2E_EQ(std::string(strings.serial_number), std::string(i < 3 ? serial : ""));
    }

    QLHID_Session *session = nullptr;
    E2E_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
    if (session != nullptr) {
        answers(session);
        E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
    }

    session = nullptr;
    E2E_EQ(QLHID_Open(1, &session), QLHID_SUCCESS);
    if (session != nullptr) {
        E2E_EQ(QLHID_SetConfig(session, 2, "abc"), QLHID_ERROR_SEND_FAILED);
        E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
    }

    session = nullptr;
    E2E_EQ(QLHID_Open(2, &session), QLHID_SUCCESS);
    if (session != nullptr) {
        uint8_t response[64];
        uint32_t length = sizeof response;
        E2E_EQ(QLHID_GetConfig(session, 2, response, &length), QLHID_ERROR_SEND_FAILED);
        E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
    }

    // Discovery still lists a module that is gone; opening it fails.
    session = nullptr;
    E2E_EQ(QLHID_Open(3, &session), QLHID_ERROR_OPEN_FAILED);
    E2E_CHECK(session == nullptr);
}

void check(const std::string &state_dir) {
    // The block went through; its text did not.
    const auto broken_pipe = e2e::read_table(e2e::module_dir(state_dir, 1) + "/messages.tsv");
    E2E_EQ(broken_pipe.size(), static_cast<size_t>(1));
    if (broken_pipe.size() == 1) {
        E2E_EQ(broken_pipe[0][2], e2e::command_block_hex(118, 3));
    }
    E2E_CHECK(e2e::read_lines(e2e::module_dir(state_dir, 2) + "/messages.tsv").empty());
    // Nothing of an open reached the module that was gone.
    E2E_CHECK(e2e::read_lines(e2e::module_dir(state_dir, 3) + "/events.log").empty());
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"", [](char **) { run(); }},
                        {"STATE_DIR", [](char **a) { check(a[0]); }});
}

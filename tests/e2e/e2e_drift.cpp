// SPDX-License-Identifier: MIT
// What a module sent before a session opened, or between two requests, is
// never taken as an answer: every request gets its own answer, or fails with
// a detail before anything is sent. Through the real USB library (libusb-0.1,
// or libusb-1.0 when QLHID_USB says so).
//
//   e2e_drift run MARGIN_MS IMAGE
//       inside qlhid-sim with --script drift.script and a script of 1,100
//       messages waiting (module 4): a message waiting when a session opens,
//       the late answer of a poll of an earlier session, a duplicate answer
//       (libusb-1.0: libusb-0.1 reads nothing between two calls that ended
//       well), an "upgrade complete" left before an upgrade, and more
//       leftovers than the discard's bound. MARGIN_MS is how long the program
//       leaves the modules to send what is late before it asks again; IMAGE a
//       file it writes for the upgrade.
//   e2e_drift check STATE_DIR
//       afterwards: module 4 received no request while it kept sending, and
//       module 3 received the whole image.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

constexpr int32_t kWaiting = 0;
constexpr int32_t kLate = 1;
constexpr int32_t kDuplicate = 2;
constexpr int32_t kUpgrade = 3;
constexpr int32_t kFlood = 4;
constexpr uint32_t kImageSize = 3000;

std::string config_text(QLHID_Session *session) {
    std::vector<uint8_t> response(256);
    uint32_t length = static_cast<uint32_t>(response.size());
    const int32_t status = QLHID_GetConfig(session, 2, response.data(), &length);
    if (status != QLHID_SUCCESS) {
        return "status " + std::to_string(status) + ": " + QLHID_LastError();
    }
    return std::string(reinterpret_cast<const char *>(response.data()), length - 1);
}

std::string own_info(int32_t module) {
    return "module " + std::to_string(module) + "'s information";
}
std::string own_match(int32_t module) {
    return "module " + std::to_string(module) + "'s own match";
}

// The module's own answers to an information read and then a poll.
void expect_own_answers(QLHID_Session *session, int32_t module) {
    E2E_EQ(config_text(session), own_info(module));
    std::string text;
    E2E_EQ(e2e::poll(session, &text), QLHID_SUCCESS);
    E2E_EQ(text, own_match(module));
}

QLHID_Session *open(int32_t index) {
    QLHID_Session *session = nullptr;
    E2E_EQ(QLHID_Open(index, &session), QLHID_SUCCESS);
    return session;
}

void close(QLHID_Session *session) {
    E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
}

void waiting_before_the_session() {
    if (QLHID_Session *session = open(kWaiting)) {
        expect_own_answers(session, kWaiting);
        close(session);
    }
}

// As two programs one after the other: the first one's poll fails, its answer
// comes while no session is open, and the next session must not take it.
void late_answer_of_an_earlier_session(std::chrono::milliseconds margin) {
    if (QLHID_Session *session = open(kLate)) {
        E2E_EQ(QLHID_SetTimeout(session, 100), QLHID_SUCCESS);
        std::string text;
        E2E_EQ(e2e::poll(session, &text), QLHID_ERROR_TIMEOUT);
        close(session);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400) + margin);
    if (QLHID_Session *session = open(kLate)) {
        expect_own_answers(session, kLate);
        close(session);
    }
}

void duplicate_answer(std::chrono::milliseconds margin) {
    int32_t backend = 0;
    E2E_EQ(QLHID_GetUsbBackend(&backend), QLHID_SUCCESS);
    if (backend != QLHID_USB_LIBUSB_1_0) {
        return;  // libusb-0.1 cannot look at the IN endpoint between two requests
    }
    if (QLHID_Session *session = open(kDuplicate)) {
        std::string text;
        E2E_EQ(e2e::poll(session, &text), QLHID_SUCCESS);
        E2E_EQ(text, std::string("taken"));
        std::this_thread::sleep_for(margin);  // the duplicate arrives meanwhile
        expect_own_answers(session, kDuplicate);
        close(session);
    }
}

void record_progress(void *user, int32_t percent) {
    static_cast<std::vector<int32_t> *>(user)->push_back(percent);
}

// A stale "upgrade complete" would end the upgrade at once with 100 %, and the
// module's own status texts would then answer the next requests.
void leftover_upgrade_complete(const std::string &image) {
    std::vector<uint8_t> bytes(kImageSize);
    for (uint32_t i = 0; i < kImageSize; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    E2E_CHECK(e2e::write_bytes(image, bytes));
    if (QLHID_Session *session = open(kUpgrade)) {
        std::vector<int32_t> progress;
        E2E_EQ(QLHID_SendFile(session, 0, image.c_str(), record_progress, &progress),
               QLHID_SUCCESS);
        // The frames' shares, then the module's own status texts: more than
        // one report after the frames (a stale "upgrade complete" gives one).
        const size_t frames = (kImageSize + 64 - 36 - 1) / (64 - 36);
        E2E_CHECK(progress.size() > frames + 1);
        E2E_CHECK(!progress.empty() && progress.back() == 100);
        E2E_EQ(config_text(session), own_info(kUpgrade));
        close(session);
    }
}

// 1,100 messages waiting: each request discards up to the bound and then
// fails, with nothing sent, until one finds the module quiet and gets its own
// answer.
void more_leftovers_than_the_bound() {
    QLHID_Session *session = open(kFlood);
    if (session == nullptr) {
        return;
    }
    std::string text;
    int32_t status = QLHID_ERROR_TIMEOUT;
    int failed = 0;
    for (; failed < 20; ++failed) {
        status = e2e::poll(session, &text);
        if (status != QLHID_ERROR_TIMEOUT) {
            break;
        }
        const std::string detail = QLHID_LastError();
        E2E_CHECK(detail.find("the module keeps sending: ") == 0);
        E2E_CHECK(detail.find("nothing was sent") != std::string::npos);
    }
    E2E_EQ(status, QLHID_SUCCESS);
    E2E_EQ(text, own_match(kFlood));
    E2E_CHECK(failed >= 1);  // 1,100 is more than one discard takes
    E2E_EQ(config_text(session), own_info(kFlood));
    close(session);
}

void run(char **args) {
    const std::chrono::milliseconds margin(e2e::number(args[0]));
    if (!e2e::discovers(5)) {
        return;
    }
    waiting_before_the_session();
    late_answer_of_an_earlier_session(margin);
    duplicate_answer(margin);
    leftover_upgrade_complete(args[1]);
    more_leftovers_than_the_bound();
    E2E_EQ(QLHID_Terminate(), QLHID_SUCCESS);
}

void check(char **args) {
    const std::string state = args[0];
    // Module 4 took two requests: the poll that found it quiet and the read.
    E2E_EQ(e2e::read_table(e2e::module_dir(state, kFlood) + "/messages.tsv").size(), 2u);
    const auto files = e2e::read_table(e2e::module_dir(state, kUpgrade) + "/files.tsv");
    E2E_EQ(files.size(), 1u);
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"MARGIN_MS IMAGE", run}, {"STATE_DIR", check});
}

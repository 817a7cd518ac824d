// SPDX-License-Identifier: MIT
// A 10 s request cancelled from another thread, through the real USB library
// (libusb-0.1, and libusb-1.0): the module trickles packets that are no
// answer, so each read returns soon and no real seconds pass; the cancel comes
// from a thread woken once the library has logged three of those packets, so
// while the wait is running.
// The call ends with QLHID_ERROR_CANCELLED at its next read, and the session's
// next request gets its own answer.
//
//   e2e_cancel run                  inside qlhid-sim --script cancel.script
//   e2e_cancel check STATE_DIR      afterwards: the module received both requests
//                                   (the cancelled one whole)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The log handler tells the cancelling thread when the library has logged the
// third packet that failed its checks: the wait is running then, and more
// packets follow.
struct Sightings {
    std::mutex mutex;
    std::condition_variable seen;
    int bad_frames = 0;
};

void on_line(void *user, int32_t channel, const char *) {
    auto *sightings = static_cast<Sightings *>(user);
    if (channel != QLHID_LOG_DEBUGGER) {
        return;
    }
    std::lock_guard<std::mutex> lock(sightings->mutex);
    ++sightings->bad_frames;
    sightings->seen.notify_all();
}

void run() {
    Sightings sightings;
    E2E_EQ(QLHID_SetLogHandler(on_line, &sightings), QLHID_SUCCESS);
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    QLHID_Session *session = nullptr;
    E2E_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);

    std::atomic<long> cancelled_at{-1};
    const Clock::time_point start = Clock::now();
    std::thread canceller([&] {
        {
            std::unique_lock<std::mutex> lock(sightings.mutex);
            sightings.seen.wait(lock, [&] { return sightings.bad_frames >= 3; });
        }
        cancelled_at = ms_since(start);
        E2E_EQ(QLHID_Cancel(session), QLHID_SUCCESS);
    });
    uint8_t answer[256];
    uint32_t length = sizeof answer;
    const int32_t status = QLHID_RegisterFace(session, "name:ada", answer, &length);
    const long ended_at = ms_since(start);
    if (status != QLHID_ERROR_CANCELLED) {
        // Never leave the canceller waiting.
        std::lock_guard<std::mutex> lock(sightings.mutex);
        sightings.bad_frames = 3;
        sightings.seen.notify_all();
    }
    canceller.join();
    E2E_EQ(status, QLHID_ERROR_CANCELLED);
    E2E_EQ(length, 0u);
    const std::string detail = QLHID_LastError();
    E2E_EQ(detail.rfind("the wait for the answer stopped after ", 0), 0u);
    std::fprintf(stderr, "cancelled at %ld ms, the call ended at %ld ms\n", cancelled_at.load(),
                 ended_at);
    // The module sends a packet 10 ms after the last was taken for 300 ms:
    // the read in progress returns within that, so the call ends at once;
    // both bounds are far above it, for a loaded machine.
    E2E_CHECK(cancelled_at >= 0);
    E2E_CHECK(ended_at - cancelled_at < 500);
    E2E_CHECK(ended_at < 2000);  // the request's own limit is 10 s

    // The session answers again, with its own answer.
    length = sizeof answer;
    E2E_EQ(QLHID_GetConfig(session, 5, answer, &length), QLHID_SUCCESS);
    E2E_EQ(std::string(reinterpret_cast<const char *>(answer), length > 0 ? length - 1 : 0),
           std::string("firmware:2.1.0,hardware:1.0,serial:00000001"));
    E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
    E2E_EQ(QLHID_Terminate(), QLHID_SUCCESS);
    E2E_EQ(QLHID_SetLogHandler(nullptr, nullptr), QLHID_SUCCESS);
}

void check(const std::string &state_dir) {
    // The request's two messages, then the next request's.
    const auto messages = e2e::read_table(e2e::module_dir(state_dir, 0) + "/messages.tsv");
    E2E_EQ(messages.size(), static_cast<size_t>(3));
    if (messages.size() == 3) {
        E2E_EQ(messages[1][2], e2e::hex(std::string("name:ada")));
        E2E_EQ(messages[2][0], std::string("8"));
    }
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"", [](char **) { run(); }},
                        {"STATE_DIR", [](char **a) { check(a[0]); }});
}

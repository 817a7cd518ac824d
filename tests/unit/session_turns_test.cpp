// SPDX-License-Identifier: MIT
// Sessions are checked and their turns are fair: a handle that names no open
// session gives QLHID_ERROR_INVALID_PARAM from every function without being
// followed; calls on one session are served in the order they asked; a call
// from the thread that holds the session's turn is refused at once; Close waits
// for the running call and turns away the ones still waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "request_bench.h"
#include "usb/registry.h"

namespace qlhid::requests {
namespace {

namespace fs = std::filesystem;

// Every function that takes a session, with arguments it would accept.
struct SessionCall {
    const char *name;
    std::function<int32_t(QLHID_Session *)> call;
};

std::vector<SessionCall> every_session_function(const std::string &file) {
    auto answer = [](const std::function<int32_t(uint8_t *, uint32_t *)> &f) {
        uint8_t bytes[64];
        uint32_t length = sizeof bytes;
        return f(bytes, &length);
    };
    return {
        {"GetConfig",
         [=](QLHID_Session *s) {
             return answer([&](uint8_t *b, uint32_t *l) { return QLHID_GetConfig(s, 2, b, l); });
         }},
        {"SetConfig", [](QLHID_Session *s) { return QLHID_SetConfig(s, 2, "a:1"); }},
        {"RegisterFace",
         [=](QLHID_Session *s) {
             return answer(
                 [&](uint8_t *b, uint32_t *l) { return QLHID_RegisterFace(s, "f", b, l); });
         }},
        {"RegisterPalm",
         [=](QLHID_Session *s) {
             return answer(
                 [&](uint8_t *b, uint32_t *l) { return QLHID_RegisterPalm(s, "p", b, l); });
         }},
        {"MergePalm",
         [=](QLHID_Session *s) {
             return answer([&](uint8_t *b, uint32_t *l) { return QLHID_MergePalm(s, b, l); });
         }},
        {"SnapShot",
         [=](QLHID_Session *s) {
             return answer([&](uint8_t *b, uint32_t *l) { return QLHID_SnapShot(s, 0, b, l); });
         }},
        {"Reboot", [](QLHID_Session *s) { return QLHID_Reboot(s, 0); }},
        {"PollMatchResult",
         [=](QLHID_Session *s) {
             return answer([&](uint8_t *b, uint32_t *l) { return QLHID_PollMatchResult(s, b, l); });
         }},
        {"ManageModuleData",
         [=](QLHID_Session *s) {
             return answer([&](uint8_t *b, uint32_t *l) {
                 return QLHID_ManageModuleData(s, 1, nullptr, b, l);
             });
         }},
        {"SendFile",
         [=](QLHID_Session *s) { return QLHID_SendFile(s, 1, file.c_str(), nullptr, nullptr); }},
        {"Close", [](QLHID_Session *s) { return QLHID_Close(s); }},
    };
}

// Waits (in real time, briefly) until `ready` holds; false after 20 s.
bool eventually(const std::function<bool()> &ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class SessionTurnsTest : public RequestTest {
  protected:
    void SetUp() override {
        RequestTest::SetUp();
        file_ = (fs::temp_directory_path() /
                 ("qlhid-turns-" + std::to_string(std::random_device{}()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                    .string();
        std::ofstream(file_, std::ios::binary) << std::string(3000, 'f');
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(file_, ignored);
        RequestTest::TearDown();
    }
    std::string file_;
};

TEST_F(SessionTurnsTest, AHandleThatNamesNoOpenSessionIsRefusedByEveryFunction) {
    attach_beside(1);
    QLHID_Session *closed = nullptr;
    ASSERT_EQ(QLHID_Open(1, &closed), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_Close(closed), QLHID_SUCCESS);
    int local = 0;
    const struct {
        const char *name;
        QLHID_Session *handle;
    } handles[] = {
        {"null", nullptr},
        {"closed", closed},
        {"made up", reinterpret_cast<QLHID_Session *>(uintptr_t{0x1234})},
        {"an address", reinterpret_cast<QLHID_Session *>(&local)},
        {"all ones", reinterpret_cast<QLHID_Session *>(~uintptr_t{0})},
    };
    forget();
    const uint32_t takes_before = bench::lock_counters().takes;
    for (const auto &h : handles) {
        for (const SessionCall &c : every_session_function(file_)) {
            SCOPED_TRACE(std::string(h.name) + " handle, " + c.name);
            EXPECT_EQ(c.call(h.handle), QLHID_ERROR_INVALID_PARAM);
            const std::string detail = QLHID_LastError();
            if (h.handle != nullptr) {
                EXPECT_EQ(detail.rfind("the handle names no open session", 0), 0u) << detail;
            } else {
                EXPECT_FALSE(detail.empty());
            }
        }
    }
    EXPECT_TRUE(bench::calls().empty());
    EXPECT_EQ(bench::lock_counters().takes, takes_before);
    // The open session is still served.
    uint8_t bytes[64];
    uint32_t length = sizeof bytes;
    EXPECT_EQ(QLHID_PollMatchResult(session(), bytes, &length), QLHID_SUCCESS);
}

// A progress function calling back on its own session is refused at once by
// every function, Close included; the transfer goes on and succeeds.
TEST_F(SessionTurnsTest, ACallFromTheThreadHoldingTheTurnIsRefusedAtOnce) {
    struct Back {
        QLHID_Session *session;
        std::vector<SessionCall> calls;
        std::vector<int32_t> statuses;
        std::vector<std::string> details;
        bool done = false;
    } back{session(), every_session_function(file_), {}, {}, false};
    auto call_back = [](void *user, int32_t) {
        auto *b = static_cast<Back *>(user);
        if (b->done) {
            return;
        }
        b->done = true;
        for (const SessionCall &c : b->calls) {
            b->statuses.push_back(c.call(b->session));
            b->details.emplace_back(QLHID_LastError());
        }
    };
    EXPECT_EQ(QLHID_SendFile(session(), 1, file_.c_str(), call_back, &back), QLHID_SUCCESS);
    ASSERT_EQ(back.statuses.size(), back.calls.size());
    for (size_t i = 0; i < back.calls.size(); ++i) {
        EXPECT_EQ(back.statuses[i], QLHID_ERROR_INVALID_PARAM) << back.calls[i].name;
        EXPECT_NE(back.details[i].find("this thread is inside a call on"), std::string::npos)
            << back.calls[i].name << ": " << back.details[i];
    }
    ASSERT_EQ(module().files().size(), 1u);
    EXPECT_EQ(module().files()[0].received_size, 3000u);
    EXPECT_EQ(bench::lock_counters().held, 0u);
}

// While one call holds the session, seven more queue one after another; they
// are served in the order they asked, and each gets the answer the module
// gave to its own request.
TEST_F(SessionTurnsTest, CallsAreServedInTheOrderTheyAsked) {
    constexpr int kQueued = 7;
    for (int i = 0; i < kQueued; ++i) {
        module().script_text(10, "answer " + std::to_string(i));
    }
    std::atomic<bool> release{false};
    struct Hold {
        std::atomic<bool> *release;
        bool held = false;
    } hold{&release};
    auto wait_for_release = [](void *user, int32_t) {
        auto *h = static_cast<Hold *>(user);
        if (!h->held) {
            h->held = true;
            eventually([h] { return h->release->load(); });
        }
    };
    std::thread holder([&] {
        EXPECT_EQ(QLHID_SendFile(session(), 1, file_.c_str(), wait_for_release, &hold),
                  QLHID_SUCCESS);
    });
    ASSERT_TRUE(eventually([] { return bench::lock_counters().held == 1; }));

    std::vector<std::string> answers(kQueued);
    std::vector<int32_t> statuses(kQueued, 1);
    std::vector<std::thread> queued;
    for (int i = 0; i < kQueued; ++i) {
        queued.emplace_back([&, i] {
            AnswerBuffer<64> answer;
            statuses[static_cast<size_t>(i)] =
                QLHID_PollMatchResult(session(), answer.bytes, &answer.length);
            answers[static_cast<size_t>(i)] = answer.text();
        });
        // The next one asks only once this one waits in the queue.
        ASSERT_TRUE(eventually(
            [i] { return bench::lock_counters().waiting == static_cast<uint32_t>(i + 1); }));
    }
    release = true;
    holder.join();
    for (std::thread &t : queued) {
        t.join();
    }
    for (int i = 0; i < kQueued; ++i) {
        SCOPED_TRACE("caller " + std::to_string(i));
        EXPECT_EQ(statuses[static_cast<size_t>(i)], QLHID_SUCCESS);
        EXPECT_EQ(answers[static_cast<size_t>(i)], "answer " + std::to_string(i));
    }
}

// Close waits for the call that runs; the calls still waiting then return
// QLHID_ERROR_INVALID_PARAM, and so does every later call.
TEST_F(SessionTurnsTest, CloseWaitsForTheRunningCallAndTurnsTheQueueAway) {
    QLHID_Session *handle = session();  // the fixture's own Close then finds it closed
    std::atomic<bool> release{false};
    struct Hold {
        std::atomic<bool> *release;
        bool held = false;
    } hold{&release};
    auto wait_for_release = [](void *user, int32_t) {
        auto *h = static_cast<Hold *>(user);
        if (!h->held) {
            h->held = true;
            eventually([h] { return h->release->load(); });
        }
    };
    int32_t running = 1;
    std::thread holder(
        [&] { running = QLHID_SendFile(handle, 1, file_.c_str(), wait_for_release, &hold); });
    ASSERT_TRUE(eventually([] { return bench::lock_counters().held == 1; }));
    constexpr int kQueued = 3;
    std::vector<int32_t> statuses(kQueued, 1);
    std::vector<std::thread> queued;
    for (int i = 0; i < kQueued; ++i) {
        queued.emplace_back([&, i] {
            uint8_t bytes[64];
            uint32_t length = sizeof bytes;
            statuses[static_cast<size_t>(i)] = QLHID_PollMatchResult(handle, bytes, &length);
        });
    }
    ASSERT_TRUE(eventually([] { return bench::lock_counters().waiting == kQueued; }));
    int32_t closed = 1;
    std::thread closer([&] { closed = QLHID_Close(handle); });
    ASSERT_TRUE(eventually([&] { return session_of(handle) == nullptr; }));
    EXPECT_EQ(closed, 1);  // still waiting for the running call
    release = true;
    holder.join();
    closer.join();
    for (std::thread &t : queued) {
        t.join();
    }
    EXPECT_EQ(running, QLHID_SUCCESS);
    EXPECT_EQ(closed, QLHID_SUCCESS);
    for (int32_t status : statuses) {
        EXPECT_EQ(status, QLHID_ERROR_INVALID_PARAM);
    }
    uint8_t bytes[64];
    uint32_t length = sizeof bytes;
    EXPECT_EQ(QLHID_PollMatchResult(handle, bytes, &length), QLHID_ERROR_INVALID_PARAM);
    EXPECT_EQ(bench::stale_handle_calls(), 0u);
    EXPECT_EQ(bench::open_handles(), 0u);
    const bench::LockCounters locks = bench::lock_counters();
    EXPECT_EQ(locks.held, 0u);
    EXPECT_EQ(locks.waiting, 0u);
    EXPECT_EQ(locks.destroyed, locks.created);
    // Only the written request frames of the transfer reached the module.
    EXPECT_EQ(module().files().size(), 1u);
}

}  // namespace
}  // namespace qlhid::requests

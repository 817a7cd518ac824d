// SPDX-License-Identifier: MIT
// Saying why a call failed (QLHID_LastError) and where the library's own lines
// go (QLHID_SetLogHandler).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/last_error.h"
#include "model/frames.h"
#include "protocol/format.h"
#include "request_bench.h"

namespace qlhid::requests {
namespace {

using DiagnosticsTest = RequestTest;

constexpr size_t kCapacity = 256;
using Answer = AnswerBuffer<kCapacity>;

// A type-10 answer whose one frame has a wrong checksum.
std::vector<sim::InPacket> bad_checksum_answer() {
    sim::Frame frame = sim::cut_message(10, bytes_of("hello"), 64 - kFrameHeaderSize).front();
    frame.header.checksum += 1;
    return {sim::InPacket{sim::encode_frame(frame), 0}};
}

TEST_F(DiagnosticsTest, EachFailureSaysWhatTheStatusCannot) {
    Answer answer;
    const std::string missing = testing::TempDir() + "qlhid-missing/none.bin";
    const std::string empty = testing::TempDir() + "qlhid-empty.bin";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    struct Case {
        const char *label;
        std::function<void(sim::Module &)> arrange;
        Call call;
        int32_t status;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"a write that fails", [](sim::Module &m) { m.fail_writes_from(0, -19); },
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 2, answer.bytes, &answer.length); },
         QLHID_ERROR_SEND_FAILED,
         "usb_interrupt_write of frame 1 of 1 (60 bytes) failed: -19 No such device; the module "
         "is gone"},
        {"a write cut short", [](sim::Module &m) { m.fail_writes_from(0, 20); },
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 2, answer.bytes, &answer.length); },
         QLHID_ERROR_SEND_FAILED, "usb_interrupt_write wrote 20 of the 60 bytes of frame 1 of 1"},
        {"the third frame of a text", [](sim::Module &m) { m.fail_writes_from(3, -110); },
         [](QLHID_Session *s) { return QLHID_SetConfig(s, 2, std::string(60, 'x').c_str()); },
         QLHID_ERROR_SEND_FAILED,
         "usb_interrupt_write of frame 3 of 3 (52 bytes) failed: -110 Connection timed out"},
        {"a configuration refused", [](sim::Module &m) { m.script_text(10, "busy"); },
         [](QLHID_Session *s) { return QLHID_SetConfig(s, 2, "face_threshold:80"); },
         QLHID_ERROR_DEVICE_FAILED, "the module answered \"busy\" instead of success"},
        {"a failure status", [](sim::Module &m) { m.script_answer(7, {3}); },
         [&](QLHID_Session *s) { return QLHID_MergePalm(s, answer.bytes, &answer.length); },
         QLHID_ERROR_DEVICE_FAILED, "the module answered with status 3"},
        {"an answer too large for the buffer",
         [](sim::Module &m) { m.script_text(10, std::string(300, 'a')); },
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 2, answer.bytes, &answer.length); },
         QLHID_ERROR_BUFFER_TOO_SMALL, "the answer needs 301 bytes; the buffer holds 256"},
        {"a module that is gone", [](sim::Module &m) { m.script_vanish(); },
         [&](QLHID_Session *s) { return QLHID_PollMatchResult(s, answer.bytes, &answer.length); },
         QLHID_ERROR_TIMEOUT, "the module is gone: usb_interrupt_read gave -19 No such device"},
        {"a frame that fails a check",
         [](sim::Module &m) { m.script_packets(bad_checksum_answer()); },
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 2, answer.bytes, &answer.length); },
         QLHID_ERROR_CHECKSUM,
         "no packet for 1000 ms; the last frame that failed a check: checksum error: 559 560"},
        {"a file that cannot be opened", [](sim::Module &) {},
         [&](QLHID_Session *s) { return QLHID_SendFile(s, 1, missing.c_str(), nullptr, nullptr); },
         QLHID_ERROR_FILE_OPEN, "cannot open " + missing + ": No such file or directory"},
        {"an empty file", [](sim::Module &) {},
         [&](QLHID_Session *s) { return QLHID_SendFile(s, 1, empty.c_str(), nullptr, nullptr); },
         QLHID_ERROR_FILE_EMPTY, empty + " is empty"},
        {"nothing more to say", [](sim::Module &) {},
         [&](QLHID_Session *s) { return QLHID_SnapShot(s, 2, answer.bytes, &answer.length); },
         QLHID_ERROR_INVALID_PARAM, QLHID_StatusText(QLHID_ERROR_INVALID_PARAM)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        open();
        c.arrange(module());
        clear_detail();
        answer.length = kCapacity;
        EXPECT_EQ(trace(c.call).status, c.status);
        EXPECT_EQ(QLHID_LastError(), c.detail);
    }
    std::remove(empty.c_str());
}

// Each thread keeps its own detail.
TEST_F(DiagnosticsTest, TheDetailIsKeptPerThread) {
    QLHID_Session *ignored = nullptr;
    EXPECT_EQ(QLHID_Open(7, &ignored), QLHID_ERROR_INVALID_PARAM);
    std::string other;
    std::thread([&] {
        EXPECT_STREQ(QLHID_LastError(), "");  // nothing failed on this thread yet
        EXPECT_EQ(QLHID_GetCount(nullptr), QLHID_ERROR_INVALID_PARAM);
        other = QLHID_LastError();
    }).join();
    EXPECT_EQ(other, "the count out-pointer is null");
    EXPECT_STREQ(QLHID_LastError(), "index 7 is not below the module count 1");
}

struct Collected {
    std::vector<std::pair<int32_t, std::string>> lines;
};

void collect(void *user, int32_t channel, const char *line) {
    static_cast<Collected *>(user)->lines.emplace_back(channel, line);
}

// A request whose first write fails prints "send command data fail"; one whose
// answer has a wrong checksum gives a debugger line.
TEST_F(DiagnosticsTest, TheLinesGoToTheHandlerWithTheirChannelUntilItIsRemoved) {
    Answer answer;
    auto both_kinds = [&] {
        module().fail_writes_from(0, -5);
        answer.length = kCapacity;
        QLHID_MergePalm(session(), answer.bytes, &answer.length);
        module().stop_failing_writes();
        module().script_packets(bad_checksum_answer());
        answer.length = kCapacity;
        QLHID_GetConfig(session(), 2, answer.bytes, &answer.length);
    };
    Collected collected;
    EXPECT_EQ(QLHID_SetLogHandler(collect, &collected), QLHID_SUCCESS);
    both_kinds();
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {QLHID_LOG_OUTPUT, "send command data fail"},
        {QLHID_LOG_DEBUGGER, "202401020304056 checksum error:559 560"},
    };
    EXPECT_EQ(collected.lines, expected);
    EXPECT_EQ(bench::standard_output_text(), "");
    EXPECT_TRUE(bench::debug_lines().empty());

    EXPECT_EQ(QLHID_SetLogHandler(nullptr, &collected), QLHID_SUCCESS);
    both_kinds();
    EXPECT_EQ(collected.lines.size(), 2u);
    EXPECT_EQ(bench::standard_output_text(), "send command data fail");
    EXPECT_EQ(bench::debug_lines(),
              std::vector<std::string>{"202401020304056 checksum error:559 560\n"});
}

// A handler that has been replaced is never called again, however many
// threads are printing while the handlers change.
struct Handler {
    std::atomic<bool> retired{true};
    std::atomic<int> lines{0};
    std::atomic<int> calls_after_retiring{0};
};

void count_line(void *user, int32_t, const char *) {
    auto *handler = static_cast<Handler *>(user);
    if (handler->retired.load()) {
        handler->calls_after_retiring.fetch_add(1);
    }
    handler->lines.fetch_add(1);
}

TEST_F(DiagnosticsTest, AReplacedHandlerIsNeverCalledAgain) {
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 300;
    const std::vector<std::shared_ptr<sim::Module>> modules = attach_beside(kThreads);
    std::vector<bench::ScopedSession> sessions(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(QLHID_Open(t + 1, sessions[t].out()), QLHID_SUCCESS);
        modules[t]->fail_writes_from(0, -5);  // every request prints its line and returns
    }
    Handler handlers[2];
    std::atomic<bool> printing{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                QLHID_SetConfig(sessions[t].get(), 2, "x");
            }
        });
    }
    std::thread switcher([&] {
        for (int round = 0; printing.load(); ++round) {
            Handler &next = handlers[round % 2];
            Handler &previous = handlers[(round + 1) % 2];
            next.retired.store(false);
            QLHID_SetLogHandler(count_line, &next);
            previous.retired.store(true);
        }
    });
    for (std::thread &thread : threads) {
        thread.join();
    }
    printing.store(false);
    switcher.join();
    QLHID_SetLogHandler(nullptr, nullptr);

    const int handled = handlers[0].lines.load() + handlers[1].lines.load();
    const size_t printed =
        bench::standard_output_text().size() / std::strlen("send command data fail");
    EXPECT_EQ(static_cast<size_t>(handled) + printed, static_cast<size_t>(kThreads * kCallsEach));
    EXPECT_EQ(handlers[0].calls_after_retiring.load(), 0);
    EXPECT_EQ(handlers[1].calls_after_retiring.load(), 0);
}

}  // namespace
}  // namespace qlhid::requests

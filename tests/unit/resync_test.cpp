// SPDX-License-Identifier: MIT
// After a call that ended without a whole answer, and before a session's first
// request, the request first takes what the module already sent, so every
// later request gets its own answer; on libusb-0.1 a session whose last call
// ended well reads nothing extra (on libusb-1.0 the discard before every
// request reads only what already came).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/frames.h"
#include "request_bench.h"

namespace qlhid::requests {
namespace {

constexpr uint32_t kCapacity64 = 64 - 36;

class ResyncTest : public RequestTest {
  protected:
    // A poll, its status, its text, and how many reads it made.
    struct Poll {
        int32_t status = 0;
        std::string text;
        size_t reads = 0;
        uint32_t took_ms = 0;
    };
    Poll poll() {
        AnswerBuffer<256> answer;
        Poll result;
        const CallTrace t = trace([&](QLHID_Session *s) {
            return QLHID_PollMatchResult(s, answer.bytes, &answer.length);
        });
        result.status = t.status;
        result.reads = t.reads;
        result.took_ms = t.elapsed_ms;
        if (t.status == QLHID_SUCCESS) {
            result.text = answer.text();
        }
        return result;
    }
    std::string info() {
        AnswerBuffer<512> answer;
        const int32_t status = QLHID_GetConfig(session(), 2, answer.bytes, &answer.length);
        return status == QLHID_SUCCESS ? answer.text() : "status " + std::to_string(status);
    }
    static size_t discarded_lines() {
        size_t count = 0;
        for (const std::string &line : bench::debug_lines()) {
            count += line.find("discarded") != std::string::npos;
        }
        return count;
    }
};

// Both ways of falling one answer behind, each followed by two requests that
// must get their own answers.
TEST_F(ResyncTest, TheRequestAfterAFaultGetsItsOwnAnswer) {
    QLHID_BENCH_LIBUSB01_ONLY();
    const std::string long_text(70, 'L');  // three frames at 64 bytes a packet
    struct Case {
        const char *name;
        void (*arrange)(sim::Module &module, const std::string &long_text);
        int32_t first_status;
        size_t discarded;
    };
    const Case cases[] = {
        {"a spoilt first frame of a three-frame answer",
         [](sim::Module &module, const std::string &text) {
             module.script_packets(sim::to_packets(sim::faulty_message(
                 sim::FrameFault::kBadChecksum, 10, Bytes(text.begin(), text.end()), kCapacity64)));
         },
         QLHID_ERROR_FRAME_ORDER, 1},
        {"a zero-length packet among the leftovers of a spoilt answer",
         [](sim::Module &module, const std::string &text) {
             std::vector<sim::InPacket> packets = sim::to_packets(sim::faulty_message(
                 sim::FrameFault::kBadChecksum, 10, Bytes(text.begin(), text.end()), kCapacity64));
             packets.insert(packets.end() - 1, sim::InPacket{});
             module.script_packets(packets);
         },
         QLHID_ERROR_FRAME_ORDER, 2},
        {"an answer that comes after its request timed out",
         [](sim::Module &module, const std::string &text) { module.script_text(10, text, 4000); },
         QLHID_ERROR_TIMEOUT, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        c.arrange(module(), long_text);
        module().script_text(10, "second");
        module().script_text(10, "third");

        EXPECT_EQ(poll().status, c.first_status);
        bench::advance_clock_ms(5000);  // the caller does something else meanwhile
        const Poll second = poll();
        EXPECT_EQ(second.status, QLHID_SUCCESS);
        EXPECT_EQ(second.text, "second");
        EXPECT_EQ(discarded_lines(), c.discarded);
        // The discarded frames and one empty read, then the answer's one frame.
        EXPECT_EQ(second.reads, c.discarded + 2);
        const Poll third = poll();
        EXPECT_EQ(third.text, "third");
        EXPECT_EQ(third.reads, 1u);  // the fast path reads nothing extra
        EXPECT_EQ(discarded_lines(), 0u);
    }
}

// A session that keeps sending does not hold the next request for ever: the
// discarding stops at its bound in frames, and the request goes out.
TEST_F(ResyncTest, DiscardingIsBounded) {
    module().script_silence();
    EXPECT_EQ(poll().status, QLHID_ERROR_TIMEOUT);
    std::vector<sim::InPacket> flood;
    for (int i = 0; i < 3000; ++i) {
        flood.push_back(
            sim::InPacket{sim::encode_frame(sim::cut_message(5, {1}, kCapacity64)[0]), 0});
    }
    module().push_unasked(flood);
    const size_t written_before = module().messages().size();
    const Poll next = poll();
    EXPECT_EQ(discarded_lines(), 1024u);
    EXPECT_LT(next.took_ms, 2000u);
    // A module that keeps sending fails the request before it is written,
    // instead of having what is left of the flood taken as its answer.
    EXPECT_EQ(next.status, QLHID_ERROR_TIMEOUT);
    EXPECT_EQ(std::string(QLHID_LastError()),
              "the module keeps sending: 1024 packets left from earlier exchanges were discarded "
              "and more are coming; nothing was sent");
    EXPECT_EQ(module().messages().size(), written_before);
}

// What a module sent before a session opened or between two requests is
// never taken as an answer: each request gets its own answer, or fails with a
// detail before anything is sent.
TEST_F(ResyncTest, NoRequestTakesAnotherRequestsAnswer) {
    const std::string info_text = [this] {
        open();
        return info();
    }();
    ASSERT_EQ(info_text.rfind("status", 0), std::string::npos) << info_text;
    struct Case {
        const char *name;
        bool libusb1_only;  // libusb-0.1 reads nothing between two calls that ended well
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a message waiting when the session opens", false,
         [this] {
             open_unsettled();
             const std::string text = "waiting before the session";
             module().push_unasked(sim::to_packets(
                 sim::cut_message(10, Bytes(text.begin(), text.end()), kCapacity64)));
         }},
        {"the late answer to a poll of an earlier session", false,
         [this] {
             open();
             module().script_text(10, "the earlier session's poll", 4000);
             EXPECT_EQ(poll().status, QLHID_ERROR_TIMEOUT);
             reopen();
             bench::advance_clock_ms(5000);  // the answer comes while no request waits
         }},
        {"a duplicate of an answer taken", true,
         [this] {
             open();
             module().script_packets(sim::message_packets(
                 {sim::text_message(10, "taken"), sim::text_message(10, "taken again")},
                 kCapacity64));
             EXPECT_EQ(poll().text, "taken");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.libusb1_only && !bench::on_libusb1()) {
            continue;
        }
        c.arrange();
        EXPECT_EQ(info(), info_text);
        EXPECT_GE(discarded_lines(), 1u);
        module().script_text(10, "this poll's own");
        EXPECT_EQ(poll().text, "this poll's own");
    }
}

// 1,100 messages waiting when a session opens: the first request fails once
// 1,024 are discarded, with nothing sent; the next discards the rest and gets
// its own answer.
TEST_F(ResyncTest, MoreLeftoversThanTheBoundFailOneRequestAndTheNextGetsItsOwn) {
    open_unsettled();
    std::vector<sim::InPacket> waiting;
    for (int i = 0; i < 1100; ++i) {
        const std::string text = "stale-" + std::to_string(i);
        waiting.push_back(sim::InPacket{sim::encode_frame(sim::cut_message(
                                            10, Bytes(text.begin(), text.end()), kCapacity64)[0]),
                                        0});
    }
    module().push_unasked(waiting);
    const size_t written_before = module().messages().size();
    EXPECT_EQ(poll().status, QLHID_ERROR_TIMEOUT);
    EXPECT_EQ(std::string(QLHID_LastError()),
              "the module keeps sending: 1024 packets left from earlier exchanges were discarded "
              "and more are coming; nothing was sent");
    EXPECT_EQ(module().messages().size(), written_before);
    module().script_text(10, "its own");
    const Poll next = poll();
    EXPECT_EQ(next.status, QLHID_SUCCESS);
    EXPECT_EQ(next.text, "its own");
    EXPECT_EQ(discarded_lines(), 76u);
}

}  // namespace
}  // namespace qlhid::requests

// SPDX-License-Identifier: MIT
// After a call that ended without a whole answer, the next request on the
// session first takes what the module already sent, so every later request
// gets its own answer; a session whose last call ended well reads nothing
// extra.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qlhid::requests

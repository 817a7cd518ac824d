// SPDX-License-Identifier: MIT
// The caller's hold on time: a session's own wait limit (QLHID_SetTimeout)
// and the cancellation of its running call (QLHID_Cancel), from a progress
// function and from outside the call while a read is in progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "request_bench.h"

namespace qlhid::requests {
namespace {

using CallerLimitsTest = RequestTest;

int32_t register_face(QLHID_Session *session) {
    uint8_t answer[256];
    uint32_t length = sizeof answer;
    return QLHID_RegisterFace(session, "f", answer, &length);
}

// A silent module keeps a 10 s request for 12 s by the library's own limits; with a
// limit of 300 ms no read is longer than that, and the call ends within the
// limit and one pause. 0 restores the library's own limits.
TEST_F(CallerLimitsTest, ASessionLimitBoundsEveryReadAndTheWait) {
    struct Case {
        uint32_t limit_ms;
        uint32_t elapsed_ms;
        uint32_t longest_read_ms;
    } const cases[] = {
        {300, 310, 300},
        {5000, 5010, 3000},  // reads stay 3 s; the second is cut to what is left
        {0, 12040, 3000},    // the library's own: four reads of 3 s, each with its pause
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit_ms);
        open();
        ASSERT_EQ(QLHID_SetTimeout(session(), c.limit_ms), QLHID_SUCCESS);
        module().script_silence();
        const CallTrace t = trace(register_face);
        EXPECT_EQ(t.status, QLHID_ERROR_TIMEOUT);
        if (bench::on_libusb1()) {
            // The discard before every request on libusb-1.0 takes its few ms first.
            EXPECT_GE(t.elapsed_ms, c.elapsed_ms);
            EXPECT_LE(t.elapsed_ms, c.elapsed_ms + 5);
        } else {
            EXPECT_EQ(t.elapsed_ms, c.elapsed_ms);
        }
        uint32_t longest = 0;
        for (const bench::UsbCall &call : bench::calls()) {
            if (call.name == "usb_interrupt_read" || call.name == "usb_interrupt_write") {
                longest = std::max(longest, static_cast<uint32_t>(call.args.at(3)));
            }
        }
        if (!bench::on_libusb1()) {  // the call log below is libusb-0.1's
            EXPECT_EQ(longest, c.longest_read_ms) << "the longest transfer's time limit";
        }
    }
    EXPECT_EQ(QLHID_SetTimeout(nullptr, 300), QLHID_ERROR_INVALID_PARAM);
}

struct Canceller {
    QLHID_Session *session;
    int32_t at_percent;
    int32_t cancel_status = 1;
};

void cancel_at(void *user, int32_t percent) {
    auto *canceller = static_cast<Canceller *>(user);
    if (percent >= canceller->at_percent && canceller->cancel_status == 1) {
        canceller->cancel_status = QLHID_Cancel(canceller->session);
    }
}

// From the progress function: the transfer stops before its next frame, an
// upgrade awaits no status, and the session answers the next request.
TEST_F(CallerLimitsTest, AProgressFunctionCancelsItsTransferBeforeTheNextFrame) {
    // A name of this run's own: the libusb-1.0 bench run may run at once.
    const std::string path = testing::TempDir() + "qlhid-cancelled-transfer-" +
                             std::to_string(std::random_device{}()) + ".bin";
    {
        std::vector<uint8_t> bytes(64 * 1000, 0x5A);
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        open();
        Canceller canceller{session(), mode == 0 ? 10 : 30};
        const CallTrace t = trace([&](QLHID_Session *s) {
            return QLHID_SendFile(s, mode, path.c_str(), cancel_at, &canceller);
        });
        EXPECT_EQ(canceller.cancel_status, QLHID_SUCCESS);
        EXPECT_EQ(t.status, QLHID_ERROR_CANCELLED);
        EXPECT_NE(std::string(QLHID_LastError()).find("stopped before frame"), std::string::npos)
            << QLHID_LastError();
        // 64000 bytes make 2287 frames of 28 payload bytes; the cancellation comes at
        // about 690 of them.
        EXPECT_GT(t.writes, 600u);
        EXPECT_LT(t.writes, 800u) << "frames written after the cancellation";
        if (!bench::on_libusb1()) {  // libusb-1.0 discards before the transfer
            EXPECT_EQ(t.reads, 0u) << "no status phase";
        }

        uint8_t answer[256];
        uint32_t length = sizeof answer;
        EXPECT_EQ(QLHID_GetConfig(session(), 2, answer, &length), QLHID_SUCCESS)
            << QLHID_LastError();
    }
    std::remove(path.c_str());
}

// From outside the call, while it reads the first frame of a long answer: the
// wait ends when that read has returned, with *length 0; the next request
// discards the rest of the answer and gets its own. A cancellation with no call
// running leaves the next call alone.
TEST_F(CallerLimitsTest, ACancelledWaitEndsAfterTheReadInProgressAndTheSessionAnswersAgain) {
    module().script_text(2, std::string(400, 'x'), 700);  // several frames, after 700 ms
    module().set_signal_sink([this](int) { QLHID_Cancel(session()); });
    module().signal_program_at(sim::SignalPoint::kInPacket, 0, sim::kSignalInterrupt);
    uint8_t answer[1024];
    uint32_t length = sizeof answer;
    const CallTrace t =
        trace([&](QLHID_Session *s) { return QLHID_RegisterFace(s, "f", answer, &length); });
    EXPECT_EQ(t.status, QLHID_ERROR_CANCELLED);
    EXPECT_EQ(length, 0u);
    if (!bench::on_libusb1()) {  // libusb-0.1's call log
        EXPECT_EQ(t.reads, 1u) << "the read in progress, and no other";
    }
    // libusb-0.1 ends the wait when the read in progress returns; libusb-1.0
    // cancels the transfer in flight, so the call ends no later.
    if (bench::on_libusb1()) {
        EXPECT_LE(t.elapsed_ms, 700u);
    } else {
        EXPECT_EQ(t.elapsed_ms, 700u) << "ended when the read in progress returned";
    }
    EXPECT_NE(std::string(QLHID_LastError()).find("the wait for the answer stopped after"),
              std::string::npos)
        << QLHID_LastError();

    ASSERT_EQ(QLHID_Cancel(session()), QLHID_SUCCESS);  // nothing runs: no effect
    length = sizeof answer;
    EXPECT_EQ(QLHID_GetConfig(session(), 2, answer, &length), QLHID_SUCCESS) << QLHID_LastError();
    EXPECT_EQ(QLHID_Cancel(nullptr), QLHID_ERROR_INVALID_PARAM);
}

}  // namespace
}  // namespace qlhid::requests

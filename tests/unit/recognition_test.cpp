// SPDX-License-Identifier: MIT
// Registration, palm merging, snapshots, match polling, module data and reboot:
// what each sends, which arguments it refuses, how long it awaits the answer,
// and what a failed send does.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "request_bench.h"

namespace qlhid::requests {
namespace {

using RecognitionTest = RequestTest;

constexpr size_t kCapacity = 64;

using Answer = AnswerBuffer<kCapacity>;

// The command codes of module-data operations 1 to 20.
constexpr uint32_t kModuleDataCodes[] = {104, 106, 103, 107, 122, 133, 128, 522, 520, 500,
                                         501, 550, 202, 553, 552, 521, 551, 156, 157, 158};

Sent reboot_request(uint8_t value) {
    return Sent{9, {'h', 'e', 'r', 't', value, 0, 0, 0}};
}

TEST_F(RecognitionTest, RefusedArgumentsSendNothingAndLeaveTheLockAlone) {
    uint8_t b[16];
    uint32_t n = sizeof b;
    const struct {
        const char *label;
        Call call;
    } cases[] = {
        {"face: no session",
         [&](QLHID_Session *) { return QLHID_RegisterFace(nullptr, "f", b, &n); }},
        {"face: no request",
         [&](QLHID_Session *s) { return QLHID_RegisterFace(s, nullptr, b, &n); }},
        {"face: no response",
         [&](QLHID_Session *s) { return QLHID_RegisterFace(s, "f", nullptr, &n); }},
        {"face: no length",
         [&](QLHID_Session *s) { return QLHID_RegisterFace(s, "f", b, nullptr); }},
        {"palm: no session",
         [&](QLHID_Session *) { return QLHID_RegisterPalm(nullptr, "p", b, &n); }},
        {"palm: no request",
         [&](QLHID_Session *s) { return QLHID_RegisterPalm(s, nullptr, b, &n); }},
        {"palm: no response",
         [&](QLHID_Session *s) { return QLHID_RegisterPalm(s, "p", nullptr, &n); }},
        {"palm: no length",
         [&](QLHID_Session *s) { return QLHID_RegisterPalm(s, "p", b, nullptr); }},
        {"merge: no session", [&](QLHID_Session *) { return QLHID_MergePalm(nullptr, b, &n); }},
        {"merge: no response", [&](QLHID_Session *s) { return QLHID_MergePalm(s, nullptr, &n); }},
        {"merge: no length", [&](QLHID_Session *s) { return QLHID_MergePalm(s, b, nullptr); }},
        {"snapshot: no session",
         [&](QLHID_Session *) { return QLHID_SnapShot(nullptr, 0, b, &n); }},
        {"snapshot: no response",
         [&](QLHID_Session *s) { return QLHID_SnapShot(s, 0, nullptr, &n); }},
        {"snapshot: no length", [&](QLHID_Session *s) { return QLHID_SnapShot(s, 1, b, nullptr); }},
        {"snapshot: type 2", [&](QLHID_Session *s) { return QLHID_SnapShot(s, 2, b, &n); }},
        {"snapshot: type -1",
         [&](QLHID_Session *s) { return QLHID_SnapShot(s, static_cast<uint32_t>(-1), b, &n); }},
        {"snapshot: type 2^31",
         [&](QLHID_Session *s) { return QLHID_SnapShot(s, 0x80000000u, b, &n); }},
        {"poll: no session",
         [&](QLHID_Session *) { return QLHID_PollMatchResult(nullptr, b, &n); }},
        {"poll: no response",
         [&](QLHID_Session *s) { return QLHID_PollMatchResult(s, nullptr, &n); }},
        {"poll: no length", [&](QLHID_Session *s) { return QLHID_PollMatchResult(s, b, nullptr); }},
        {"data: no session",
         [&](QLHID_Session *) { return QLHID_ManageModuleData(nullptr, 1, "d", b, &n); }},
        {"data: no response",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 1, "d", nullptr, &n); }},
        {"data: no length",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 1, nullptr, b, nullptr); }},
        {"data: operation 0",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 0, "d", b, &n); }},
        {"data: operation 21",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 21, "d", b, &n); }},
        {"data: operation -1",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, -1, nullptr, b, &n); }},
        {"data: operation INT_MIN",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, INT32_MIN, "d", b, &n); }},
        {"reboot: no session", [](QLHID_Session *) { return QLHID_Reboot(nullptr, 0); }},
        {"reboot: mode 2", [](QLHID_Session *s) { return QLHID_Reboot(s, 2); }},
        {"reboot: mode -1",
         [](QLHID_Session *s) { return QLHID_Reboot(s, static_cast<uint32_t>(-1)); }},
    };
    expect_refused_without_a_trace(cases, n, sizeof b);
}

struct RequestCase {
    std::string label;
    Call call;
    std::vector<Sent> sends;
};

// Every function that hands an answer back, with what it sends, writing the
// answer into `answer`.
std::vector<RequestCase> answering_requests(Answer &answer) {
    uint8_t *b = answer.bytes;
    uint32_t *n = &answer.length;
    std::vector<RequestCase> cases = {
        {"register face", [=](QLHID_Session *s) { return QLHID_RegisterFace(s, "face:7", b, n); },
         command_with_text(109, "face:7")},
        {"register face, empty text",
         [=](QLHID_Session *s) { return QLHID_RegisterFace(s, "", b, n); },
         command_with_text(109, "")},
        {"register palm",
         [=](QLHID_Session *s) { return QLHID_RegisterPalm(s, "palm:left", b, n); },
         command_with_text(200, "palm:left")},
        {"merge palm",
         [=](QLHID_Session *s) { return QLHID_MergePalm(s, b, n); },
         {command_block(201)}},
        {"snapshot 0",
         [=](QLHID_Session *s) { return QLHID_SnapShot(s, 0, b, n); },
         {command_block(53)}},
        {"snapshot 1",
         [=](QLHID_Session *s) { return QLHID_SnapShot(s, 1, b, n); },
         {command_block(51)}},
        {"poll match",
         [=](QLHID_Session *s) { return QLHID_PollMatchResult(s, b, n); },
         {command_block(22)}},
        {"data 13, no text",
         [=](QLHID_Session *s) { return QLHID_ManageModuleData(s, 13, nullptr, b, n); },
         {command_block(202, 0)}},
        {"data 5, empty text",
         [=](QLHID_Session *s) { return QLHID_ManageModuleData(s, 5, "", b, n); },
         command_with_text(122, "")},
    };
    for (int32_t operation = 1; operation <= 20; ++operation) {
        // A text long enough to take several frames at 64 bytes.
        const std::string text = "records:" + std::to_string(operation) + std::string(40, '.');
        cases.push_back({"data " + std::to_string(operation),
                         [=](QLHID_Session *s) {
                             return QLHID_ManageModuleData(s, operation, text.c_str(), b, n);
                         },
                         command_with_text(kModuleDataCodes[operation - 1], text.c_str())});
    }
    return cases;
}

TEST_F(RecognitionTest, EachRequestSendsItsCommandAndHandsTheAnswerBack) {
    Answer answer;
    for (const RequestCase &c : answering_requests(answer)) {
        SCOPED_TRACE(c.label);
        const std::string reply = "reply to " + c.label;
        module().script_text(10, reply);
        answer = Answer{};
        const CallTrace t = trace(c.call);
        EXPECT_EQ(t.status, QLHID_SUCCESS);
        EXPECT_EQ(sent(), c.sends);
        EXPECT_EQ(answer.text(), reply);
        EXPECT_EQ(answer.length, reply.size() + 1);
        EXPECT_GT(t.reads, 0u);
        expect_lock_use(t, LockUse::kOneTurnForEveryTransfer);
        EXPECT_EQ(module().host_faults(), std::vector<std::string>{});

        // What the answer's receive reports reaches the caller unchanged.
        const std::string too_long(kCapacity, 'x');
        module().script_text(10, too_long);
        answer = Answer{};
        EXPECT_EQ(c.call(session()), QLHID_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(answer.length, kCapacity + 1);
        EXPECT_EQ(answer.bytes[0], 0xA5);
        module().script_answer(7, {1});
        EXPECT_EQ(c.call(session()), QLHID_ERROR_DEVICE_FAILED);
    }
}

TEST_F(RecognitionTest, RebootSendsHertAndTheModeValue) {
    const struct {
        uint32_t mode;
        Sent request;
    } cases[] = {{0, reboot_request(3)}, {1, reboot_request(4)}};
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const CallTrace t = trace([&](QLHID_Session *s) { return QLHID_Reboot(s, c.mode); });
        EXPECT_EQ(t.status, QLHID_SUCCESS);
        EXPECT_EQ(sent(), std::vector<Sent>{c.request});
        EXPECT_GT(t.reads, 0u);
        expect_lock_use(t, LockUse::kOneTurnForEveryTransfer);
    }
}

TEST_F(RecognitionTest, RebootCountsOnlyTheReceiveStatus) {
    const struct {
        const char *label;
        uint16_t type;
        Bytes answer;
        int32_t status;
    } cases[] = {
        {"acknowledged", 9, {3, 0, 0, 0}, QLHID_SUCCESS},
        {"acknowledgement read as fail", 9, {}, QLHID_SUCCESS},
        {"acknowledgement of 7 bytes", 9, {1, 2, 3, 4, 5, 6, 7}, QLHID_SUCCESS},
        {"a text", 10, bytes_of("rebooting"), QLHID_SUCCESS},
        {"a status of success", 7, {0}, QLHID_SUCCESS},
        {"a status of failure", 7, {1}, QLHID_ERROR_DEVICE_FAILED},
        // The answer is received into 16 bytes of the function's own.
        {"a text of 15 bytes", 10, bytes_of("fifteen bytes.."), QLHID_SUCCESS},
        {"a text of 16 bytes", 10, bytes_of("sixteen bytes..."), QLHID_ERROR_BUFFER_TOO_SMALL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        module().script_answer(c.type, c.answer);
        const CallTrace t = trace([](QLHID_Session *s) { return QLHID_Reboot(s, 1); });
        EXPECT_EQ(t.status, c.status);
        expect_lock_use(t, LockUse::kLeftFree);
    }
}

TEST_F(RecognitionTest, EachRequestAwaitsItsAnswerForItsOwnTimeLimit) {
    uint8_t b[kCapacity];
    uint32_t n = sizeof b;
    const struct {
        const char *label;
        Call call;
        uint32_t limit_ms;
        bool hands_answer = true;  // the caller's length is reset
    } cases[] = {
        {"register face", [&](QLHID_Session *s) { return QLHID_RegisterFace(s, "f", b, &n); },
         10000},
        {"register palm", [&](QLHID_Session *s) { return QLHID_RegisterPalm(s, "p", b, &n); },
         2000},
        {"merge palm", [&](QLHID_Session *s) { return QLHID_MergePalm(s, b, &n); }, 2000},
        {"snapshot 0", [&](QLHID_Session *s) { return QLHID_SnapShot(s, 0, b, &n); }, 10000},
        {"snapshot 1", [&](QLHID_Session *s) { return QLHID_SnapShot(s, 1, b, &n); }, 10000},
        {"poll match", [&](QLHID_Session *s) { return QLHID_PollMatchResult(s, b, &n); }, 1000},
        {"module data", [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 9, "d", b, &n); },
         2000},
        {"module data, no text",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 20, nullptr, b, &n); }, 2000},
        {"reboot", [](QLHID_Session *s) { return QLHID_Reboot(s, 0); }, 1000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        open();
        // The IN endpoint halts: every read fails at once (and the module is
        // not gone), so only the time limit ends the wait.
        bench::fail_reads_from(0, bench::kErrPipe);
        n = sizeof b;
        const CallTrace t = trace(c.call);
        EXPECT_EQ(t.status, QLHID_ERROR_TIMEOUT);
        EXPECT_EQ(t.elapsed_ms, c.limit_ms);
        EXPECT_EQ(n, c.hands_answer ? 0u : sizeof b);
        expect_lock_use(t, LockUse::kLeftFree);
    }
}

TEST_F(RecognitionTest, ARequestNotWrittenAwaitsNoAnswer) {
    QLHID_BENCH_LIBUSB01_ONLY();
    uint8_t b[kCapacity];
    uint32_t n = sizeof b;
    const char *const kFail = "send command data fail";
    const struct {
        const char *label;
        Call call;
        uint32_t failing_frame;  // the first write that fails
        int result;              // what it reports
        const char *printed;
    } cases[] = {
        {"merge palm", [&](QLHID_Session *s) { return QLHID_MergePalm(s, b, &n); }, 0, -110, kFail},
        {"snapshot", [&](QLHID_Session *s) { return QLHID_SnapShot(s, 1, b, &n); }, 0, 59, kFail},
        {"poll match", [&](QLHID_Session *s) { return QLHID_PollMatchResult(s, b, &n); }, 0, -19,
         kFail},
        {"face: its block", [&](QLHID_Session *s) { return QLHID_RegisterFace(s, "f", b, &n); }, 0,
         -32, kFail},
        {"face: its text", [&](QLHID_Session *s) { return QLHID_RegisterFace(s, "f", b, &n); }, 1,
         -32, ""},
        {"palm: its block", [&](QLHID_Session *s) { return QLHID_RegisterPalm(s, "p", b, &n); }, 0,
         0, kFail},
        {"palm: its text", [&](QLHID_Session *s) { return QLHID_RegisterPalm(s, "p", b, &n); }, 1,
         0, ""},
        {"data: its block",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 2, "d", b, &n); }, 0, -5, kFail},
        {"data: its text",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 2, "d", b, &n); }, 1, -5, ""},
        {"data: block, no text",
         [&](QLHID_Session *s) { return QLHID_ManageModuleData(s, 2, nullptr, b, &n); }, 0, -5,
         kFail},
        {"reboot", [](QLHID_Session *s) { return QLHID_Reboot(s, 0); }, 0, -110, ""},
        {"reboot cut short", [](QLHID_Session *s) { return QLHID_Reboot(s, 1); }, 0, 55, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        open();
        module().fail_writes_from(c.failing_frame, c.result);
        n = sizeof b;
        const CallTrace t = trace(c.call);
        EXPECT_EQ(t.status, QLHID_ERROR_SEND_FAILED);
        EXPECT_EQ(t.writes, c.failing_frame + 1u);
        EXPECT_EQ(t.reads, 0u);
        EXPECT_EQ(bench::standard_output_text(), c.printed);
        expect_lock_use(t, LockUse::kOneTurn);
    }
}

}  // namespace
}  // namespace qlhid::requests

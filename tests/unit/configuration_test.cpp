// SPDX-License-Identifier: MIT
// Reading and writing the module's configuration: the command code each type
// selects, the information query, the "success" rule of a write, refused
// arguments, failed sends and the time limit of the answer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "request_bench.h"

namespace qlhid::requests {
namespace {

using ConfigTest = RequestTest;

constexpr size_t kCapacity = 256;

using Answer = AnswerBuffer<kCapacity>;

TEST_F(ConfigTest, RefusedArgumentsSendNothingAndLeaveTheLockAlone) {
    uint8_t buffer[16];
    uint32_t length = sizeof buffer;
    const struct {
        const char *label;
        Call call;
    } cases[] = {
        {"get: no session",
         [&](QLHID_Session *) { return QLHID_GetConfig(nullptr, 2, buffer, &length); }},
        {"get: no response",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 2, nullptr, &length); }},
        {"get: no length",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 2, buffer, nullptr); }},
        {"get 5: no session",
         [&](QLHID_Session *) { return QLHID_GetConfig(nullptr, 5, buffer, &length); }},
        {"get 5: no response",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 5, nullptr, &length); }},
        {"get 5: no length",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 5, buffer, nullptr); }},
        {"set: no session", [](QLHID_Session *) { return QLHID_SetConfig(nullptr, 2, "a:1"); }},
        {"set: no request", [](QLHID_Session *s) { return QLHID_SetConfig(s, 2, nullptr); }},
        {"set 5: no request", [](QLHID_Session *s) { return QLHID_SetConfig(s, 5, nullptr); }},
    };
    expect_refused_without_a_trace(cases, length, sizeof buffer);
}

TEST_F(ConfigTest, EachTypeSelectsItsCommand) {
    const struct {
        int32_t type;
        uint32_t read;   // command of QLHID_GetConfig
        uint32_t write;  // command of QLHID_SetConfig
    } cases[] = {
        {2, 117, 118}, {3, 335, 336}, {4, 337, 338},  {6, 31, 30},           {0, 142, 143},
        {1, 142, 143}, {7, 142, 143}, {-1, 142, 143}, {INT32_MIN, 142, 143}, {INT32_MAX, 142, 143},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        const std::string stored = "value-of-" + std::to_string(c.type);
        module().script_text(2, stored);
        Answer answer;
        const CallTrace get = trace([&](QLHID_Session *s) {
            return QLHID_GetConfig(s, c.type, answer.bytes, &answer.length);
        });
        EXPECT_EQ(get.status, QLHID_SUCCESS);
        EXPECT_EQ(sent(), std::vector<Sent>{command_block(c.read)});
        EXPECT_EQ(answer.text(), stored);
        EXPECT_EQ(answer.length, stored.size() + 1);
        EXPECT_GT(get.reads, 0u);
        expect_lock_use(get, LockUse::kOneTurnForEveryTransfer);

        const std::string text = "level:" + std::to_string(c.type);
        const CallTrace set =
            trace([&](QLHID_Session *s) { return QLHID_SetConfig(s, c.type, text.c_str()); });
        EXPECT_EQ(set.status, QLHID_SUCCESS);
        EXPECT_EQ(sent(), command_with_text(c.write, text.c_str()));
        EXPECT_GT(set.reads, 0u);
        expect_lock_use(set, LockUse::kOneTurnForEveryTransfer);
        EXPECT_EQ(bench::standard_output_text(), "");
    }
}

TEST_F(ConfigTest, Type5IsAnOrdinaryWriteButReadsTheInformationText) {
    const CallTrace set = trace([](QLHID_Session *s) { return QLHID_SetConfig(s, 5, "volume:9"); });
    EXPECT_EQ(set.status, QLHID_SUCCESS);
    EXPECT_EQ(sent(), command_with_text(143, "volume:9"));

    module().script_text(8, "firmware:test");
    Answer info;
    const CallTrace get =
        trace([&](QLHID_Session *s) { return QLHID_GetConfig(s, 5, info.bytes, &info.length); });
    EXPECT_EQ(get.status, QLHID_SUCCESS);
    // One type-8 message of the four bytes "gifo", no command block.
    EXPECT_EQ(sent(), (std::vector<Sent>{Sent{8, bytes_of("gifo")}}));
    EXPECT_EQ(info.text(), "firmware:test");
    EXPECT_EQ(info.length, 14u);
    expect_lock_use(get, LockUse::kOneTurnForEveryTransfer);
}

TEST_F(ConfigTest, WritesAndReadsMeetInTheModule) {
    for (int32_t type : {2, 3, 4, 6, 0}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const std::string text = "setting:" + std::to_string(type * 11);
        ASSERT_EQ(QLHID_SetConfig(session(), type, text.c_str()), QLHID_SUCCESS);
        EXPECT_EQ(module().config_text(type), text);
        Answer answer;
        ASSERT_EQ(QLHID_GetConfig(session(), type, answer.bytes, &answer.length), QLHID_SUCCESS);
        EXPECT_EQ(answer.text(), text);
    }
}

TEST_F(ConfigTest, AWriteSucceedsOnlyWhenTheAnswerTextHoldsTheWordSuccess) {
    const std::string long_success = std::string(1016, '.') + "success";  // 1023 bytes
    const struct {
        const char *label;
        uint16_t type;
        Bytes answer;
        int32_t status;
    } cases[] = {
        {"the module's words", 3, bytes_of("set config success"), QLHID_SUCCESS},
        {"before a comma", 3, bytes_of("register face success,id:1"), QLHID_SUCCESS},
        {"after a colon", 3, bytes_of("result:success"), QLHID_SUCCESS},
        {"between digits and marks", 3, bytes_of("1success_2"), QLHID_SUCCESS},
        {"a later occurrence is a word", 3, bytes_of("unsuccessful? no: success"), QLHID_SUCCESS},
        {"inside a longer word", 10, bytes_of("unsuccessful: value out of range"),
         QLHID_ERROR_DEVICE_FAILED},
        {"at the start of a word", 2, bytes_of("successor"), QLHID_ERROR_DEVICE_FAILED},
        {"at the end of a word", 2, bytes_of("nosuccess"), QLHID_ERROR_DEVICE_FAILED},
        {"as a type-0 text", 0, bytes_of("success"), QLHID_SUCCESS},
        {"as a type-8 text", 8, bytes_of("success"), QLHID_SUCCESS},
        {"capitalised", 3, bytes_of("Success"), QLHID_ERROR_DEVICE_FAILED},
        {"in capitals", 3, bytes_of("SUCCESS"), QLHID_ERROR_DEVICE_FAILED},
        {"one letter short", 3, bytes_of("succes"), QLHID_ERROR_DEVICE_FAILED},
        {"split", 3, bytes_of("succ ess"), QLHID_ERROR_DEVICE_FAILED},
        {"another word", 3, bytes_of("fail"), QLHID_ERROR_DEVICE_FAILED},
        {"empty text", 3, {}, QLHID_ERROR_DEVICE_FAILED},
        {"after a zero byte",
         3,
         {'o', 'k', 0, 's', 'u', 'c', 'c', 'e', 's', 's'},
         QLHID_ERROR_DEVICE_FAILED},
        {"status answer, success", 7, {0}, QLHID_ERROR_DEVICE_FAILED},
        {"status answer, failure", 7, {1}, QLHID_ERROR_DEVICE_FAILED},
        {"acknowledgement", 9, {1, 2, 3, 4}, QLHID_ERROR_DEVICE_FAILED},
        {"a type without content", 5, bytes_of("success"), QLHID_ERROR_DEVICE_FAILED},
        {"1023 bytes fill the buffer", 3, bytes_of(long_success), QLHID_SUCCESS},
        {"1024 bytes do not fit", 3, bytes_of(long_success + "!"), QLHID_ERROR_BUFFER_TOO_SMALL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        module().script_answer(c.type, c.answer);
        const CallTrace t =
            trace([](QLHID_Session *s) { return QLHID_SetConfig(s, 4, "led_level:10"); });
        EXPECT_EQ(t.status, c.status);
        expect_lock_use(t, LockUse::kLeftFree);
    }
}

TEST_F(ConfigTest, AnEmptyTextStillTravelsAsItsOwnMessage) {
    const CallTrace t = trace([](QLHID_Session *s) { return QLHID_SetConfig(s, 2, ""); });
    EXPECT_EQ(t.status, QLHID_SUCCESS);
    EXPECT_EQ(sent(), (std::vector<Sent>{command_block(118, 0), Sent{10, {}}}));
}

TEST_F(ConfigTest, ARequestNotWrittenAwaitsNoAnswer) {
    QLHID_BENCH_LIBUSB01_ONLY();
    Answer answer;
    const struct {
        const char *label;
        Call call;
        uint32_t failing_frame;  // the first write that fails
        int result;              // what it reports
        const char *printed;
    } cases[] = {
        {"read: its block",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 3, answer.bytes, &answer.length); }, 0,
         -110, "send command data fail"},
        {"read: block cut short",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 3, answer.bytes, &answer.length); }, 0,
         47, "send command data fail"},
        {"information query",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 5, answer.bytes, &answer.length); }, 0,
         -19, ""},
        {"write: its block", [](QLHID_Session *s) { return QLHID_SetConfig(s, 3, "palm:1"); }, 0,
         -32, "send command data fail"},
        {"write: its text", [](QLHID_Session *s) { return QLHID_SetConfig(s, 3, "palm:1"); }, 1, 5,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        open();
        module().fail_writes_from(c.failing_frame, c.result);
        const CallTrace t = trace(c.call);
        EXPECT_EQ(t.status, QLHID_ERROR_SEND_FAILED);
        EXPECT_EQ(t.writes, c.failing_frame + 1u);
        EXPECT_EQ(t.reads, 0u);
        EXPECT_EQ(bench::standard_output_text(), c.printed);
        expect_lock_use(t, LockUse::kOneTurn);
    }
}

TEST_F(ConfigTest, AnAnswerIsAwaitedFor1000Ms) {
    Answer answer;
    const struct {
        const char *label;
        Call call;
        bool answer_buffer;  // the caller's length is reset
    } cases[] = {
        {"read type 2",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 2, answer.bytes, &answer.length); },
         true},
        {"read type 9",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 9, answer.bytes, &answer.length); },
         true},
        {"information query",
         [&](QLHID_Session *s) { return QLHID_GetConfig(s, 5, answer.bytes, &answer.length); },
         true},
        {"write", [](QLHID_Session *s) { return QLHID_SetConfig(s, 6, "work_mode:1"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        open();
        // The IN endpoint halts: every read fails at once (and the module is
        // not gone), so only the time limit ends the wait.
        bench::fail_reads_from(0, bench::kErrPipe);
        answer.length = kCapacity;
        const CallTrace t = trace(c.call);
        EXPECT_EQ(t.status, QLHID_ERROR_TIMEOUT);
        EXPECT_EQ(t.elapsed_ms, 1000u);
        if (c.answer_buffer) {
            EXPECT_EQ(answer.length, 0u);
        }
        expect_lock_use(t, LockUse::kLeftFree);
    }
}

}  // namespace
}  // namespace qlhid::requests

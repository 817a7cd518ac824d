// SPDX-License-Identifier: MIT
// Sixteen modules, several threads on each session making mixed requests and
// transfers while some sessions are closed under them. Every answer must be
// the one its own request was given (each request's text has a length no other
// request on the session has, and the module's answer names the length it
// received), no module may find the frames of two requests mixed, every file
// must arrive whole, and a call may fail only because its session was closed.
// Runs in the thread-sanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "request_bench.h"

namespace qlhid::requests {
namespace {

namespace fs = std::filesystem;

constexpr int kModules = 16;
constexpr int kThreadsPerSession = 4;
constexpr int kOps = 60;
constexpr uint32_t kFileSize = 700;

struct SessionRun {
    QLHID_Session *handle = nullptr;
    std::atomic<bool> closing{false};
    std::atomic<int> calls_done{0};
    std::atomic<int> wrong{0};   // answers that were not the request's own
    std::atomic<int> failed{0};  // failures while the session was open
    std::atomic<int> refused_after_close{0};
    std::atomic<int> files_sent{0};
};

void work(SessionRun &run, int worker, const std::string &file) {
    for (int i = 0; i < kOps; ++i) {
        AnswerBuffer<256> answer;
        int32_t status = QLHID_SUCCESS;
        bool own_answer = true;
        switch ((worker + i) % 5) {
            case 0: {
                const size_t text_len = 1 + static_cast<size_t>(worker * kOps + i);
                const std::string text(text_len, static_cast<char>('a' + worker));
                status = QLHID_ManageModuleData(run.handle, 7, text.c_str(), answer.bytes,
                                                &answer.length);
                own_answer = answer.text() ==
                             "command:128,result:success,received:" + std::to_string(text_len);
                break;
            }
            case 1:
                status = QLHID_GetConfig(run.handle, 5, answer.bytes, &answer.length);
                // After an upgrade the text also names the image the module runs.
                own_answer = answer.text() == "firmware:2.1.0,hardware:1.0,serial:00000001" ||
                             answer.text().rfind(
                                 "firmware:2.1.0,hardware:1.0,serial:00000001,image:", 0) == 0;
                break;
            case 2:
                status = QLHID_SendFile(run.handle, 1, file.c_str(), nullptr, nullptr);
                if (status == QLHID_SUCCESS) {
                    run.files_sent.fetch_add(1);
                }
                break;
            case 3:
                status = QLHID_SendFile(run.handle, 0, file.c_str(), nullptr, nullptr);
                if (status == QLHID_SUCCESS) {
                    run.files_sent.fetch_add(1);
                }
                break;
            default:
                status = QLHID_RegisterPalm(run.handle, "hand:left", answer.bytes, &answer.length);
                own_answer = answer.text().rfind("register palm success,id:", 0) == 0;
                break;
        }
        run.calls_done.fetch_add(1);
        if (status == QLHID_ERROR_INVALID_PARAM && run.closing.load()) {
            run.refused_after_close.fetch_add(1);
            return;  // the session is gone
        }
        if (status != QLHID_SUCCESS) {
            run.failed.fetch_add(1);
        } else if (!own_answer) {
            run.wrong.fetch_add(1);
        }
    }
}

class StressTest : public bench::BenchTest {};

TEST_F(StressTest, SixteenModulesWithSeveralThreadsEach) {
    // A name of this run's own: the two bench runs (libusb-0.1 and libusb-1.0)
    // run at once in other processes, which under the thread sanitizer (no
    // address randomisation) have the same addresses.
    const fs::path file =
        fs::temp_directory_path() / ("qlhid-stress-" + std::to_string(std::random_device{}()) +
                                     "-" + std::to_string(std::random_device{}()));
    std::ofstream(file, std::ios::binary) << std::string(kFileSize, 's');
    std::vector<sim::ModuleDescription> descriptions(kModules, bench::standard_description(64, 64));
    const auto modules = bench::attach_modules(descriptions);
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    std::vector<SessionRun> runs(kModules);
    for (int m = 0; m < kModules; ++m) {
        ASSERT_EQ(QLHID_Open(m, &runs[static_cast<size_t>(m)].handle), QLHID_SUCCESS);
    }

    std::vector<std::thread> threads;
    for (int m = 0; m < kModules; ++m) {
        SessionRun &run = runs[static_cast<size_t>(m)];
        for (int w = 0; w < kThreadsPerSession; ++w) {
            threads.emplace_back(work, std::ref(run), w, file.string());
        }
        // Every other session is closed while its threads are still at work.
        if (m % 2 == 1) {
            threads.emplace_back([&run, m] {
                const int after = (m * 7) % (kThreadsPerSession * kOps / 2) + 1;
                while (run.calls_done.load() < after) {
                    std::this_thread::yield();
                }
                run.closing = true;
                EXPECT_EQ(QLHID_Close(run.handle), QLHID_SUCCESS);
            });
        }
    }
    for (std::thread &t : threads) {
        t.join();
    }

    for (int m = 0; m < kModules; ++m) {
        SCOPED_TRACE("module " + std::to_string(m));
        SessionRun &run = runs[static_cast<size_t>(m)];
        const sim::Module &module = *modules[static_cast<size_t>(m)];
        EXPECT_EQ(run.wrong.load(), 0);
        EXPECT_EQ(run.failed.load(), 0);
        EXPECT_EQ(module.host_faults(), std::vector<std::string>{});
        const std::vector<sim::ReceivedFile> files = module.files();
        EXPECT_EQ(static_cast<int>(files.size()), run.files_sent.load());
        for (const sim::ReceivedFile &received : files) {
            EXPECT_EQ(received.received_size, kFileSize);
        }
        if (m % 2 == 1) {
            EXPECT_EQ(QLHID_Close(run.handle), QLHID_ERROR_INVALID_PARAM);  // closed already
        } else {
            EXPECT_EQ(run.calls_done.load(), kThreadsPerSession * kOps);
            EXPECT_EQ(QLHID_Close(run.handle), QLHID_SUCCESS);
        }
    }
    EXPECT_EQ(bench::open_handles(), 0u);
    EXPECT_EQ(bench::stale_handle_calls(), 0u);
    EXPECT_EQ(bench::lock_counters().held, 0u);
    std::error_code ignored;
    fs::remove(file, ignored);
}

}  // namespace
}  // namespace qlhid::requests

// SPDX-License-Identifier: MIT
// Sixteen modules through the real libusb-0.1, several threads on each
// session making mixed requests and transfers, and every other session closed
// while its threads are still at work.
//
//   e2e_stress run FILE
//       inside qlhid-sim with --modules 16 --in-size 64 --out-size 64: every
//       answer is its own request's (each request's text has a length no other
//       request on its session has, and the answer names the length the module
//       received); a call fails only once its session is being closed. FILE is
//       the file sent (made here).
//   e2e_stress check STATE_DIR
//       afterwards: no module found the frames of two requests mixed or any
//       other fault, and every file arrived whole.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

constexpr int kModules = 16;
constexpr int kThreads = 4;
constexpr int kOps = 8;
constexpr size_t kFileSize = 700;

struct SessionRun {
    QLHID_Session *handle = nullptr;
    int module = 0;  // qlhid-sim's module i is index i, with serial number i + 1
    std::atomic<bool> closing{false};
    std::atomic<int> calls{0};
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
};

void work(SessionRun &run, int worker, const std::string &file) {
    for (int i = 0; i < kOps; ++i) {
        uint8_t response[128];
        uint32_t length = sizeof response;
        int32_t status = QLHID_SUCCESS;
        std::string expected;
        switch ((worker + i) % 3) {
            case 0: {
                const size_t text_len = 1 + static_cast<size_t>(worker * kOps + i);
                const std::string text(text_len, static_cast<char>('a' + worker));
                status = QLHID_ManageModuleData(run.handle, 7, text.c_str(), response, &length);
                expected = "command:128,result:success,received:" + std::to_string(text_len);
                break;
            }
            case 1:
                status = QLHID_GetConfig(run.handle, 5, response, &length);
                char serial[16];
                std::snprintf(serial, sizeof serial, "%08d", run.module + 1);
                expected = std::string("firmware:2.1.0,hardware:1.0,serial:") + serial;
                break;
            default:
                status = QLHID_SendFile(run.handle, 1, file.c_str(), nullptr, nullptr);
                break;
        }
        run.calls.fetch_add(1);
        if (status == QLHID_ERROR_INVALID_PARAM && run.closing.load()) {
            return;
        }
        if (status != QLHID_SUCCESS) {
            run.failed.fetch_add(1);
        } else if (!expected.empty() &&
                   std::string(reinterpret_cast<const char *>(response), length - 1) != expected) {
            run.wrong.fetch_add(1);
        }
    }
}

void run(const std::string &file) {
    E2E_CHECK(e2e::write_bytes(file, std::vector<uint8_t>(kFileSize, 0x3C)));
    if (!e2e::discovers(kModules)) {
        return;
    }
    std::vector<SessionRun> runs(kModules);
    for (int32_t i = 0; i < kModules; ++i) {
        runs[static_cast<size_t>(i)].module = i;
        E2E_EQ(QLHID_Open(i, &runs[static_cast<size_t>(i)].handle), QLHID_SUCCESS);
    }
    std::vector<std::thread> threads;
    for (int m = 0; m < kModules; ++m) {
        SessionRun &session = runs[static_cast<size_t>(m)];
        for (int w = 0; w < kThreads; ++w) {
            threads.emplace_back(work, std::ref(session), w, file);
        }
        if (m % 2 == 1) {
            threads.emplace_back([&session, m] {
                const int after = m % (kThreads * kOps / 2) + 1;
                while (session.calls.load() < after) {
                    std::this_thread::yield();
                }
                session.closing = true;
                E2E_EQ(QLHID_Close(session.handle), QLHID_SUCCESS);
            });
        }
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (int m = 0; m < kModules; ++m) {
        SessionRun &session = runs[static_cast<size_t>(m)];
        E2E_EQ(session.wrong.load(), 0);
        E2E_EQ(session.failed.load(), 0);
        if (m % 2 == 0) {
            E2E_EQ(session.calls.load(), kThreads * kOps);
            E2E_EQ(QLHID_Close(session.handle), QLHID_SUCCESS);
        }
    }
}

void check(const std::string &state_dir) {
    for (int m = 0; m < kModules; ++m) {
        const std::string dir = e2e::module_dir(state_dir, m);
        for (const std::string &fault : e2e::read_lines(dir + "/faults.log")) {
            E2E_CHECK(fault.empty());
            std::fprintf(stderr, "module %d: %s\n", m, fault.c_str());
        }
        for (const auto &file : e2e::read_table(dir + "/files.tsv")) {
            E2E_CHECK(file.size() >= 5 && file[4] == std::to_string(kFileSize));
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"FILE", [](char **a) { run(a[0]); }},
                        {"STATE_DIR", [](char **a) { check(a[0]); }});
}

// SPDX-License-Identifier: MIT
// Reliability through the real libusb-0.1: answers that are not whole and the
// recovery after them, fair turns of many threads on one session, calls back
// from a progress function, Close under running and waiting calls, handles
// that name no session, files that are not regular or change while sent, and
// progress kept within 0..100.
//
//   e2e_reliability run DIR
//       inside qlhid-sim with --script reliability.script (seven modules);
//       DIR is a folder for the files it sends (made when missing).
//   e2e_reliability check STATE_DIR
//       afterwards: what each module received.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRequestsEach = 12;
constexpr size_t kChangingSize = 300000;

// Every function that takes a session, each with arguments it would accept.
std::vector<std::function<int32_t(QLHID_Session *)>> every_session_function(
    const std::string &file) {
    auto answer = [](const std::function<int32_t(uint8_t *, uint32_t *)> &call) {
        uint8_t bytes[128];
        uint32_t length = sizeof bytes;
        return call(bytes, &length);
    };
    using Answer = uint8_t *;
    return {
        [=](QLHID_Session *s) {
            return answer([&](Answer b, uint32_t *l) { return QLHID_GetConfig(s, 5, b, l); });
        },
        [](QLHID_Session *s) { return QLHID_SetConfig(s, 2, "face_threshold:70"); },
        [=](QLHID_Session *s) {
            return answer([&](Answer b, uint32_t *l) { return QLHID_RegisterFace(s, "f", b, l); });
        },
        [=](QLHID_Session *s) {
            return answer([&](Answer b, uint32_t *l) { return QLHID_RegisterPalm(s, "p", b, l); });
        },
        [=](QLHID_Session *s) {
            return answer([&](Answer b, uint32_t *l) { return QLHID_MergePalm(s, b, l); });
        },
        [=](QLHID_Session *s) {
            return answer([&](Answer b, uint32_t *l) { return QLHID_SnapShot(s, 1, b, l); });
        },
        [](QLHID_Session *s) { return QLHID_Reboot(s, 0); },
        [=](QLHID_Session *s) {
            return answer([&](Answer b, uint32_t *l) { return QLHID_PollMatchResult(s, b, l); });
        },
        [=](QLHID_Session *s) {
            return answer(
                [&](Answer b, uint32_t *l) { return QLHID_ManageModuleData(s, 7, "x", b, l); });
        },
        [=](QLHID_Session *s) { return QLHID_SendFile(s, 1, file.c_str(), nullptr, nullptr); },
        [](QLHID_Session *s) { return QLHID_Close(s); },
    };
}

bool write_file(const std::string &path, size_t size) {
    return e2e::write_bytes(path, std::vector<uint8_t>(size, 0x5A));
}

void whole_answers(QLHID_Session *session) {
    std::string text;
    // The rest of the spoilt answer is discarded before the next request.
    E2E_EQ(e2e::poll(session, &text), QLHID_ERROR_FRAME_ORDER);
    E2E_EQ(e2e::poll(session, &text), QLHID_SUCCESS);
    E2E_EQ(text, std::string("own answer after a spoilt first frame"));
    for (const char *expected :
         {"after a frame without payload", "after one frame claiming the largest message",
          "after a frame short of full", "after two frames missing", "on the fast path"}) {
        E2E_EQ(e2e::poll(session, &text), QLHID_SUCCESS);
        E2E_EQ(text, std::string(expected));
    }
}

// Eight threads, each with requests whose texts have lengths no other request
// has: every answer names the length its own request carried.
void many_threads(QLHID_Session *session) {
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequestsEach; ++i) {
                const size_t text_len = 1 + static_cast<size_t>(t * kRequestsEach + i);
                const std::string text(text_len, static_cast<char>('a' + t));
                uint8_t response[128];
                uint32_t length = sizeof response;
                if (QLHID_ManageModuleData(session, 7, text.c_str(), response, &length) !=
                    QLHID_SUCCESS) {
                    failed.fetch_add(1);
                    continue;
                }
                const std::string answer(reinterpret_cast<const char *>(response), length - 1);
                if (answer != "command:128,result:success,received:" + std::to_string(text_len)) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    E2E_EQ(failed.load(), 0);
    E2E_EQ(wrong.load(), 0);
}

struct CallBack {
    QLHID_Session *session = nullptr;
    std::vector<std::function<int32_t(QLHID_Session *)>> calls;
    std::vector<int32_t> statuses;
};

void call_back_once(void *user, int32_t) {
    auto *back = static_cast<CallBack *>(user);
    if (!back->statuses.empty()) {
        return;
    }
    for (const auto &call : back->calls) {
        back->statuses.push_back(call(back->session));
    }
}

void calls_back(QLHID_Session *session, const std::string &file) {
    CallBack back{session, every_session_function(file), {}};
    E2E_EQ(QLHID_SendFile(session, 1, file.c_str(), call_back_once, &back), QLHID_SUCCESS);
    E2E_EQ(back.statuses.size(), back.calls.size());
    for (int32_t status : back.statuses) {
        E2E_EQ(status, QLHID_ERROR_INVALID_PARAM);
    }
    std::string text;
    E2E_EQ(e2e::poll(session, &text), QLHID_SUCCESS);  // the session still works
}

// From the transfer's first progress call: three threads ask for turns and a
// fourth closes the session. The others are turned away while the transfer
// still holds the session (the progress call waits for that: a call that
// asked after the transfer and before the close would be served); Close
// waits for the transfer.
struct CloseUnder {
    QLHID_Session *session = nullptr;
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    int32_t closed = 1;
};

void close_under(void *user, int32_t) {
    auto *under = static_cast<CloseUnder *>(user);
    if (!under->threads.empty()) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        under->threads.emplace_back([under] {
            std::string text;
            (e2e::poll(under->session, &text) == QLHID_ERROR_INVALID_PARAM ? under->refused
                                                                           : under->other)
                .fetch_add(1);
        });
    }
    under->threads.emplace_back([under] { under->closed = QLHID_Close(under->session); });
    // The bound (well within the test's time limit) is for a library that
    // does not turn them away; they are served after the transfer then.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (under->refused + under->other < 3 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    E2E_EQ(under->refused.load(), 3);  // before the transfer has ended
}

void closed_under_calls(QLHID_Session *session, const std::string &file) {
    CloseUnder under;
    under.session = session;
    E2E_EQ(QLHID_SendFile(session, 1, file.c_str(), close_under, &under), QLHID_SUCCESS);
    for (std::thread &t : under.threads) {
        t.join();
    }
    E2E_EQ(under.closed, QLHID_SUCCESS);
    E2E_EQ(under.refused.load(), 3);
    E2E_EQ(under.other.load(), 0);
    std::string text;
    E2E_EQ(e2e::poll(session, &text), QLHID_ERROR_INVALID_PARAM);
}

void no_session_and_no_file(QLHID_Session *session, const std::string &dir) {
    const std::string file = dir + "/small.bin";
    E2E_CHECK(write_file(file, 100));
    E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
    int local = 0;
    for (QLHID_Session *handle : {session, static_cast<QLHID_Session *>(nullptr),
                                  reinterpret_cast<QLHID_Session *>(uintptr_t{0x1234}),
                                  reinterpret_cast<QLHID_Session *>(&local)}) {
        for (const auto &call : every_session_function(file)) {
            E2E_EQ(call(handle), QLHID_ERROR_INVALID_PARAM);
        }
    }
}

void not_regular(QLHID_Session *session, const std::string &dir) {
    std::vector<std::string> paths = {dir};
#if !defined(_WIN32)
    const std::string fifo = dir + "/pipe";
    std::error_code ignored;
    std::filesystem::remove(fifo, ignored);
    E2E_EQ(mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);
#endif
    for (const std::string &path : paths) {
        for (uint32_t mode : {0u, 1u}) {
            E2E_EQ(QLHID_SendFile(session, mode, path.c_str(), nullptr, nullptr),
                   QLHID_ERROR_FILE_OPEN);
        }
    }
}

struct Change {
    std::string path;
    bool grow = false;
    bool done = false;
};

void change_once(void *user, int32_t) {
    auto *change = static_cast<Change *>(user);
    if (change->done) {
        return;
    }
    change->done = true;
    if (change->grow) {
        std::FILE *out = std::fopen(change->path.c_str(), "ab");
        if (out != nullptr) {
            std::fwrite(std::string(5000, 'g').data(), 1, 5000, out);
            std::fclose(out);
        }
    } else {
        std::error_code error;
        std::filesystem::resize_file(change->path, 1000, error);
        E2E_CHECK(!error);
    }
}

void record(void *user, int32_t percent) {
    static_cast<std::vector<int32_t> *>(user)->push_back(percent);
}

void changing_files_and_progress(QLHID_Session *session, const std::string &dir) {
    Change grows{dir + "/grows.bin", true};
    // Larger than the blocks the library reads a file in, so that a change
    // after the first frame is seen.
    E2E_CHECK(write_file(grows.path, kChangingSize));
    E2E_EQ(QLHID_SendFile(session, 1, grows.path.c_str(), change_once, &grows), QLHID_SUCCESS);
    Change shrinks{dir + "/shrinks.bin", false};
    E2E_CHECK(write_file(shrinks.path, kChangingSize));
    E2E_EQ(QLHID_SendFile(session, 1, shrinks.path.c_str(), change_once, &shrinks),
           QLHID_ERROR_FILE_OPEN);

    const std::string image = dir + "/image.bin";
    E2E_CHECK(write_file(image, 3000));
    std::vector<int32_t> progress;
    E2E_EQ(QLHID_SendFile(session, 0, image.c_str(), record, &progress), QLHID_SUCCESS);
    E2E_CHECK(!progress.empty());
    E2E_CHECK(std::is_sorted(progress.begin(), progress.end()));
    for (int32_t percent : progress) {
        E2E_CHECK(percent >= 0 && percent <= 100);
    }
    E2E_EQ(progress.back(), 100);
}

// Two sessions failing at the same time on two threads: each call reports its
// own failure (the USB library's one error text is shared; see docs/library.md).
void failing_together(QLHID_Session *first, QLHID_Session *second) {
    std::atomic<int> other{0};
    auto fail = [&other](QLHID_Session *session) {
        for (int i = 0; i < 20; ++i) {
            if (QLHID_SetConfig(session, 2, "a:1") != QLHID_ERROR_SEND_FAILED) {
                other.fetch_add(1);
            }
        }
    };
    std::thread a(fail, first);
    std::thread b(fail, second);
    a.join();
    b.join();
    E2E_EQ(other.load(), 0);
}

void run(const std::string &dir) {
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    int32_t count = 0;
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    E2E_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    E2E_EQ(count, 7);
    // qlhid-sim's module i is the library's index i.
    std::vector<QLHID_Session *> module(static_cast<size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        E2E_EQ(QLHID_Open(i, &module[static_cast<size_t>(i)]), QLHID_SUCCESS);
        if (module[static_cast<size_t>(i)] == nullptr) {
            return;
        }
    }
    if (count != 7) {
        return;
    }
    const std::string small = dir + "/transfer.bin";
    E2E_CHECK(write_file(small, 3000));
    whole_answers(module[0]);
    many_threads(module[1]);
    calls_back(module[1], small);
    closed_under_calls(module[2], small);
    no_session_and_no_file(module[3], dir);
    not_regular(module[4], dir);
    changing_files_and_progress(module[4], dir);
    failing_together(module[5], module[6]);
    for (size_t i : {0u, 1u, 4u, 5u, 6u}) {
        E2E_EQ(QLHID_Close(module[i]), QLHID_SUCCESS);
    }
}

void check(const std::string &state_dir) {
    for (int module = 0; module < 5; ++module) {
        const std::vector<std::string> faults =
            e2e::read_lines(e2e::module_dir(state_dir, module) + "/faults.log");
        for (const std::string &fault : faults) {
            std::fprintf(stderr, "module %d: %s\n", module, fault.c_str());
        }
    }
    // Many threads: every command block was followed by its own text.
    E2E_CHECK(e2e::read_lines(e2e::module_dir(state_dir, 1) + "/faults.log").empty());
    const auto requests = e2e::read_table(e2e::module_dir(state_dir, 1) + "/messages.tsv");
    E2E_CHECK(requests.size() >= static_cast<size_t>(2 * kThreads * kRequestsEach));
    // Closed under a transfer: it arrived whole, and nothing after it.
    const auto closed = e2e::read_table(e2e::module_dir(state_dir, 2) + "/files.tsv");
    E2E_EQ(closed.size(), static_cast<size_t>(1));
    if (closed.size() == 1) {
        E2E_EQ(closed[0][4], std::string("3000"));
    }
    // No handle that names no session, and no file that is not regular, sent anything.
    E2E_CHECK(e2e::read_lines(e2e::module_dir(state_dir, 3) + "/transfers.tsv").empty());
    // A grown file went as measured, a shrunk one stopped; then the image.
    const auto files = e2e::read_table(e2e::module_dir(state_dir, 4) + "/files.tsv");
    E2E_EQ(files.size(), static_cast<size_t>(2));
    if (files.size() == 2) {
        E2E_EQ(files[0][3], std::to_string(kChangingSize));
        E2E_EQ(files[0][4], std::to_string(kChangingSize));
        E2E_EQ(files[1][1], std::string("upgrade"));
        E2E_EQ(files[1][4], std::string("3000"));
    }
    // No frame without payload, none longer than announced.
    for (const std::string &fault :
         e2e::read_lines(e2e::module_dir(state_dir, 4) + "/faults.log")) {
        E2E_CHECK(fault.find("payload_len") == std::string::npos);
    }
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"DIR", [](char **a) { run(a[0]); }},
                        {"STATE_DIR", [](char **a) { check(a[0]); }});
}

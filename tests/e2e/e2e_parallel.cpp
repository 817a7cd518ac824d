// SPDX-License-Identifier: MIT
// Two sessions on two modules, driven from two threads at once, through the
// real libusb-0.1.
//
//   e2e_parallel run ROUNDS
//       inside qlhid-sim with two modules: thread t opens module entry t and
//       writes and reads back ROUNDS configuration texts of several frames,
//       each naming its thread and round, while the other thread does the same.
//   e2e_parallel check STATE_DIR ROUNDS
//       afterwards: each module received the requests of one thread only, all
//       ROUNDS of them, in order, none cut into by the other's.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

// Long enough for several frames at the default packet size of 1024.
std::string round_text(int thread, int round) {
    std::string text = "thread:" + std::to_string(thread) + ",round:" + std::to_string(round) + ",";
    while (text.size() < 2200) {
        text += static_cast<char>('a' + (text.size() + static_cast<size_t>(round)) % 26);
    }
    return text;
}

void drive(int thread, int rounds, int *failed) {
    QLHID_Session *session = nullptr;
    if (QLHID_Open(thread, &session) != QLHID_SUCCESS) {
        ++*failed;
        return;
    }
    std::vector<uint8_t> buffer(4096);
    for (int round = 0; round < rounds; ++round) {
        const std::string text = round_text(thread, round);
        uint32_t length = static_cast<uint32_t>(buffer.size());
        if (QLHID_SetConfig(session, 2, text.c_str()) != QLHID_SUCCESS ||
            QLHID_GetConfig(session, 2, buffer.data(), &length) != QLHID_SUCCESS ||
            length != text.size() + 1 ||
            std::memcmp(buffer.data(), text.data(), text.size()) != 0) {
            std::fprintf(stderr, "thread %d: round %d failed\n", thread, round);
            ++*failed;
        }
    }
    QLHID_Close(session);
}

void run(int rounds) {
    if (!e2e::discovers(2)) {
        return;
    }
    int failed[2] = {0, 0};
    std::thread first(drive, 0, rounds, &failed[0]);
    std::thread second(drive, 1, rounds, &failed[1]);
    first.join();
    second.join();
    E2E_EQ(failed[0], 0);
    E2E_EQ(failed[1], 0);
}

void check(const std::string &state_dir, int rounds) {
    std::vector<int> owners;
    for (int m = 0; m < 2; ++m) {
        const std::string dir = e2e::module_dir(state_dir, m);
        E2E_CHECK(e2e::read_lines(dir + "/faults.log").empty());
        const auto messages = e2e::read_table(dir + "/messages.tsv");
        E2E_EQ(messages.size(), static_cast<size_t>(rounds) * 3);
        if (messages.size() != static_cast<size_t>(rounds) * 3) {
            return;
        }
        // The thread the module served is the one its first text names.
        const int owner = messages[1][2].rfind(e2e::hex("thread:1,"), 0) == 0 ? 1 : 0;
        owners.push_back(owner);
        for (int round = 0; round < rounds; ++round) {
            const std::string text = round_text(owner, round);
            const size_t at = static_cast<size_t>(round) * 3;
            E2E_EQ(messages[at][2],
                   e2e::command_block_hex(118, static_cast<uint32_t>(text.size())));
            E2E_EQ(messages[at + 1][1], std::to_string(text.size()));
            E2E_EQ(messages[at + 1][2], e2e::hex(text.substr(0, 64)));
            E2E_EQ(messages[at + 2][2], e2e::command_block_hex(117, 0));
        }
    }
    E2E_CHECK(owners.size() == 2 && owners[0] != owners[1]);
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(
        argc, argv, {"ROUNDS", [](char **a) { run(static_cast<int>(e2e::number(a[0]))); }},
        {"STATE_DIR ROUNDS", [](char **a) { check(a[0], static_cast<int>(e2e::number(a[1]))); }});
}

// SPDX-License-Identifier: MIT
// Sessions opened and closed on many threads at once, through the real USB
// library: each thread opens its own module, asks it once and closes it,
// round after round, while the others do the same.
//
//   e2e_open_close run ROUNDS
//       inside qlhid-sim with --modules 16: every open, poll and close of
//       every round succeeds, and the program ends of itself.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

constexpr int kModules = 16;

void churn(int module, int rounds, std::atomic<int> *failed) {
    for (int round = 0; round < rounds; ++round) {
        QLHID_Session *session = nullptr;
        const int32_t opened = QLHID_Open(module, &session);
        std::string answer;
        const int32_t polled = opened == QLHID_SUCCESS ? e2e::poll(session, &answer) : opened;
        const int32_t closed = opened == QLHID_SUCCESS ? QLHID_Close(session) : opened;
        if (opened != QLHID_SUCCESS || polled != QLHID_SUCCESS || closed != QLHID_SUCCESS) {
            std::fprintf(stderr, "module %d, round %d: open %d, poll %d, close %d\n", module, round,
                         opened, polled, closed);
            ++*failed;
        }
    }
}

void run(int rounds) {
    if (!e2e::discovers(kModules)) {
        return;
    }
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int module = 0; module < kModules; ++module) {
        threads.emplace_back(churn, module, rounds, &failed);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    E2E_EQ(failed.load(), 0);
    QLHID_Terminate();
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv,
                        {"ROUNDS", [](char **a) { run(static_cast<int>(e2e::number(a[0]))); }});
}

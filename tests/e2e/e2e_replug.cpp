// SPDX-License-Identifier: MIT
// A module pulled and plugged in again while sessions on the others keep
// working, through the real libusb-0.1 or libusb-1.0: the program finds it
// gone and back by walking the bus (waits and hot-plug events) and opens it
// again.
//
//   e2e_replug run ROUNDS
//       inside qlhid-sim with four modules: three threads each run ROUNDS
//       configuration round trips on their own module while the main thread
//       pulls module 2 (serial 00000003) through qlhid-sim's control FIFO,
//       sees its session report it gone, waits for it to leave, collects the
//       departure, plugs it in again, waits for it, collects the arrival and
//       opens it again at its new index.
//   e2e_replug check STATE_DIR
//       afterwards: no module saw anything wrong in what it received.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

bool round_trip(QLHID_Session *session, const std::string &text) {
    std::vector<uint8_t> buffer(4096);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    return QLHID_SetConfig(session, 2, text.c_str()) == QLHID_SUCCESS &&
           QLHID_GetConfig(session, 2, buffer.data(), &length) == QLHID_SUCCESS &&
           length == text.size() + 1 && std::memcmp(buffer.data(), text.data(), text.size()) == 0;
}

std::string information(QLHID_Session *session) {
    std::vector<uint8_t> buffer(512);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (QLHID_GetConfig(session, 5, buffer.data(), &length) != QLHID_SUCCESS || length == 0) {
        return "";
    }
    return std::string(reinterpret_cast<const char *>(buffer.data()), length - 1);
}

bool control(const std::string &line) {
    const char *path = std::getenv("QLHID_SIM_CONTROL");
    FILE *fifo = path != nullptr ? std::fopen(path, "w") : nullptr;
    if (fifo == nullptr) {
        return false;
    }
    const bool written = std::fputs((line + "\n").c_str(), fifo) >= 0;
    return std::fclose(fifo) == 0 && written;
}

QLHID_Session *open_serial(const char *serial) {
    int32_t index = -1;
    QLHID_Session *session = nullptr;
    if (QLHID_WaitForModule(serial, 1, 0, &index) != QLHID_SUCCESS ||
        QLHID_Open(index, &session) != QLHID_SUCCESS) {
        return nullptr;
    }
    return session;
}

void run(int rounds) {
    E2E_EQ(QLHID_Init(), QLHID_SUCCESS);
    E2E_EQ(QLHID_SetHotplug(1), QLHID_SUCCESS);
    const char *const kept[] = {"00000001", "00000002", "00000004"};
    QLHID_Session *sessions[3] = {};
    for (int t = 0; t < 3; ++t) {
        sessions[t] = open_serial(kept[t]);
        E2E_CHECK(sessions[t] != nullptr);
    }
    QLHID_Session *pulled = open_serial("00000003");
    E2E_CHECK(pulled != nullptr);
    if (pulled == nullptr || sessions[0] == nullptr || sessions[1] == nullptr ||
        sessions[2] == nullptr) {
        return;
    }
    E2E_CHECK(round_trip(pulled, "before"));

    int failed[3] = {0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t, rounds, &sessions, &failed] {
            for (int round = 0; round < rounds; ++round) {
                const std::string text =
                    "thread:" + std::to_string(t) + ",round:" + std::to_string(round);
                failed[t] += round_trip(sessions[t], text) ? 0 : 1;
            }
        });
    }

    // Pulled: its session reports it gone, and a walk no longer finds it.
    E2E_CHECK(control("unplug 2"));
    E2E_EQ(QLHID_WaitForModule("00000003", 0, 10000, nullptr), QLHID_SUCCESS);
    E2E_CHECK(!round_trip(pulled, "after"));
    E2E_CHECK(std::strstr(QLHID_LastError(), "No such device") != nullptr);
    E2E_EQ(QLHID_Close(pulled), QLHID_SUCCESS);
    QLHID_HotplugEvent event{};
    E2E_EQ(QLHID_NextHotplugEvent(&event, 10000), QLHID_SUCCESS);
    E2E_EQ(event.kind, QLHID_HOTPLUG_LEFT);
    E2E_EQ(std::string(event.serial_number), std::string("00000003"));
    const std::string old_place = event.device_name;

    // Plugged in again: a new device with the same serial number.
    E2E_CHECK(control("plug 2"));
    int32_t index = -1;
    E2E_EQ(QLHID_WaitForModule("00000003", 1, 10000, &index), QLHID_SUCCESS);
    E2E_EQ(QLHID_NextHotplugEvent(&event, 10000), QLHID_SUCCESS);
    E2E_EQ(event.kind, QLHID_HOTPLUG_ARRIVED);
    E2E_EQ(std::string(event.serial_number), std::string("00000003"));
    E2E_CHECK(old_place != event.device_name);
    pulled = open_serial("00000003");
    E2E_CHECK(pulled != nullptr);
    if (pulled != nullptr) {
        E2E_EQ(information(pulled), std::string("firmware:2.1.0,hardware:1.0,serial:00000003"));
        E2E_CHECK(round_trip(pulled, "back"));
        QLHID_Close(pulled);
    }

    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 3; ++t) {
        E2E_EQ(failed[t], 0);
        QLHID_Close(sessions[t]);
    }
}

void check(const std::string &state_dir) {
    for (int m = 0; m < 4; ++m) {
        E2E_CHECK(e2e::read_lines(e2e::module_dir(state_dir, m) + "/faults.log").empty());
    }
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv,
                        {"ROUNDS", [](char **a) { run(static_cast<int>(e2e::number(a[0]))); }},
                        {"STATE_DIR", [](char **a) { check(a[0]); }});
}

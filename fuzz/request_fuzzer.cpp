// SPDX-License-Identifier: MIT
// The request functions against a module whose answers come from the input:
// a few requests one after another on one session, each answered by fuzzed
// packets, with fuzzed packets left over before it. Whatever comes, a call must
// return one of the library's statuses, write nothing outside the caller's
// buffer (nothing at all when it refuses an argument or sends nothing), hold no
// lock afterwards, and leave the session usable.
//
// Input layout: byte 0 picks the IN and OUT packet sizes; then per request a
// function byte, a 16-bit capacity, a count of left-over packets and a count
// of answer packets, and those packets, each a 16-bit length, a delay byte
// (10 ms steps) and that many bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "fuzz_input.h"
#include "qlhid.h"
#include "sim/model/module.h"
#include "standard_module.h"

namespace {

using qlhid::fuzz::Input;
namespace bench = qlhid::bench;
namespace sim = qlhid::sim;

constexpr uint16_t kInSizes[] = {37, 64, 1024, 2048};
constexpr uint16_t kOutSizes[] = {48, 64, 1024, 2048};
constexpr uint8_t kMarker = 0xA5;

// A small file to send, made once.
const std::string &file_to_send() {
    static const std::string path = [] {
        char folder[] = "/tmp/qlhid-request-fuzzer-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            std::abort();
        }
        const std::string file = std::string(folder) + "/image.bin";
        std::FILE *out = std::fopen(file.c_str(), "wb");
        if (out == nullptr) {
            std::abort();
        }
        for (int i = 0; i < 3000; ++i) {
            std::fputc(i * 7, out);
        }
        std::fclose(out);
        return file;
    }();
    return path;
}

std::vector<sim::InPacket> packets(Input &in, uint32_t count) {
    std::vector<sim::InPacket> taken;
    for (uint32_t i = 0; i < count && !in.empty(); ++i) {
        const size_t length = in.u16() % 4096;
        const uint32_t delay_ms = 10u * in.byte();
        taken.push_back(sim::InPacket{in.bytes(length), delay_ms});
    }
    return taken;
}

bool known_status(int32_t status) {
    return status == QLHID_SUCCESS || (status <= -3 && status >= -13);
}

int32_t call(uint32_t function, QLHID_Session *session, uint8_t *response, uint32_t *length) {
    switch (function) {
        case 0:
            return QLHID_GetConfig(session, 5, response, length);
        case 1:
            return QLHID_GetConfig(session, 2, response, length);
        case 2:
            return QLHID_SetConfig(session, 3, "palm_threshold:70");
        case 3:
            return QLHID_RegisterFace(session, "name:a", response, length);
        case 4:
            return QLHID_RegisterPalm(session, "name:b", response, length);
        case 5:
            return QLHID_MergePalm(session, response, length);
        case 6:
            return QLHID_SnapShot(session, 1, response, length);
        case 7:
            return QLHID_Reboot(session, 0);
        case 8:
            return QLHID_PollMatchResult(session, response, length);
        case 9:
            return QLHID_ManageModuleData(session, 7, "x", response, length);
        case 10:
            return QLHID_SendFile(session, 0, file_to_send().c_str(), nullptr, nullptr);
        default:
            return QLHID_SendFile(session, 1, file_to_send().c_str(), nullptr, nullptr);
    }
}

// Functions whose answer goes to the caller's buffer.
bool answers_to_caller(uint32_t function) {
    return function != 2 && function != 7 && function < 10;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    bench::reset();
    const uint8_t sizes = in.byte();
    bench::OpenedModule opened = bench::open_module(
        bench::standard_description(kInSizes[sizes % 4], kOutSizes[sizes / 4 % 4]));
    if (opened.open_status != QLHID_SUCCESS) {
        std::abort();
    }
    for (int request = 0; request < 3 && !in.empty(); ++request) {
        const uint32_t function = in.below(12);
        const uint32_t capacity = in.u16() % 2048;
        const uint32_t left_over = in.below(4);
        const uint32_t answer_packets = in.below(6);
        opened.module->push_unasked(packets(in, left_over));
        opened.module->script_packets(packets(in, answer_packets));

        // Exactly the capacity, and one guard byte after it.
        std::vector<uint8_t> buffer(capacity + 1, kMarker);
        uint32_t length = capacity;
        const int32_t status = call(function, opened.session.get(), buffer.data(), &length);
        if (!known_status(status) || bench::lock_counters().held != 0 ||
            buffer[capacity] != kMarker) {
            std::abort();
        }
        if (answers_to_caller(function)) {
            if (status == QLHID_SUCCESS && capacity != 0 && length > capacity) {
                std::abort();
            }
            // A refused argument or an unsent request touches nothing; any
            // other failure leaves no length but the one a larger buffer needs
            // (a text answer is put together in the buffer as its frames come,
            // so the bytes within the capacity may hold parts of one).
            if (status == QLHID_ERROR_INVALID_PARAM || status == QLHID_ERROR_SEND_FAILED) {
                for (uint32_t i = 0; i < capacity; ++i) {
                    if (buffer[i] != kMarker) {
                        std::abort();
                    }
                }
                if (length != capacity) {
                    std::abort();
                }
            } else if (status != QLHID_SUCCESS && length != 0 &&
                       !(status == QLHID_ERROR_BUFFER_TOO_SMALL && length > capacity)) {
                std::abort();
            }
        }
    }
    return 0;
}

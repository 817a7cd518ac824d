// SPDX-License-Identifier: MIT
// The library's own cost, measured through its public functions over the
// zero-cost libusb-0.1 (zero_cost_usb.cpp, put first by LD_LIBRARY_PATH):
// requests and their answers at 64- and 1024-byte frames, a file transfer,
// sessions on parallel threads with and without bus time, and the heap
// allocations of each, beside memcpy and a plain read of the same bytes.
//
// Built twice: qlhid_host_cost_bench for time, and qlhid_allocation_bench
// with QLHID_COUNT_ALLOCATIONS, whose counting operator new (shared atomics)
// would itself slow parallel sessions down.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(QLHID_COUNT_ALLOCATIONS)
#include "counting_allocator.h"
#endif
#include "qlhid.h"
#include "zero_cost_usb.h"

namespace {

// Calls of operator new so far; 0 in the timing build, which does not count.
uint64_t allocations_now() {
#if defined(QLHID_COUNT_ALLOCATIONS)
    return qlhid::bench::allocation_count();
#else
    return 0;
#endif
}

// Records allocations per request, in the counting build only.
void count_allocations(benchmark::State &state, uint64_t before) {
#if defined(QLHID_COUNT_ALLOCATIONS)
    state.counters["allocations"] =
        static_cast<double>(allocations_now() - before) / static_cast<double>(state.iterations());
#else
    (void)state;
    (void)before;
#endif
}

constexpr uint32_t kMiB = 1024 * 1024;

ZeroCostConfigureFn configure_bus() {
    static ZeroCostConfigureFn configure = [] {
        void *usb = dlopen("libusb-0.1.so.4", RTLD_NOW);
        auto *fn = usb != nullptr
                       ? reinterpret_cast<ZeroCostConfigureFn>(dlsym(usb, "zero_cost_configure"))
                       : nullptr;
        if (fn == nullptr) {
            std::fprintf(stderr,
                         "host_cost_bench: the zero-cost libusb-0.1 is not first on the "
                         "library path (run it through scripts/bench)\n");
            std::exit(2);
        }
        return fn;
    }();
    return configure;
}

// Sets the bus up and discovers it anew.
void bus(int modules, int packet_size, uint32_t answer_bytes, uint32_t bus_time_us = 0) {
    const ZeroCostSetup setup{modules, packet_size, packet_size, answer_bytes, bus_time_us};
    configure_bus()(&setup);
    QLHID_SetUsbBackend(QLHID_USB_LIBUSB_0_1);  // the zero-cost bus is a libusb-0.1
    QLHID_Init();
}

QLHID_Session *open_session(int32_t index) {
    QLHID_Session *session = nullptr;
    if (QLHID_Open(index, &session) != QLHID_SUCCESS) {
        std::fprintf(stderr, "host_cost_bench: module %d did not open\n", index);
        std::exit(2);
    }
    return session;
}

// Frames of a message of `bytes` message bytes at `packet_size`.
double frames(uint64_t bytes, int packet_size) {
    const uint64_t capacity = static_cast<uint64_t>(packet_size) - 36;
    return static_cast<double>((bytes + capacity - 1) / capacity);
}

// One request (the information text) with an answer of range(1) text bytes at
// range(0)-byte frames. "frames" counts the answer's frames per request.
void BM_ReceiveAnswer(benchmark::State &state) {
    const int packet = static_cast<int>(state.range(0));
    const auto answer_bytes = static_cast<uint32_t>(state.range(1));
    bus(1, packet, answer_bytes);
    QLHID_Session *session = open_session(0);
    std::vector<uint8_t> answer(answer_bytes + 1);
    const uint64_t before = allocations_now();
    for (auto _ : state) {
        auto length = static_cast<uint32_t>(answer.size());
        if (QLHID_GetConfig(session, 5, answer.data(), &length) != QLHID_SUCCESS) {
            state.SkipWithError("the request failed");
            break;
        }
    }
    state.counters["frames"] = frames(12 + answer_bytes, packet);
    count_allocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * answer_bytes);
    QLHID_Close(session);
}
BENCHMARK(BM_ReceiveAnswer)->Args({64, 64})->Args({1024, 64})->Args({64, kMiB})->Args({1024, kMiB});

// One request carrying a text of range(1) bytes at range(0)-byte frames,
// answered "success" in one frame: the cost of sending.
void BM_SendMessage(benchmark::State &state) {
    const int packet = static_cast<int>(state.range(0));
    const auto text_bytes = static_cast<size_t>(state.range(1));
    bus(1, packet, 7);
    QLHID_Session *session = open_session(0);
    const std::string text(text_bytes, 't');
    const uint64_t before = allocations_now();
    for (auto _ : state) {
        if (QLHID_SetConfig(session, 2, text.c_str()) != QLHID_SUCCESS) {
            state.SkipWithError("the request failed");
            break;
        }
    }
    state.counters["frames"] = frames(12 + text_bytes + 1, packet);
    count_allocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text_bytes));
    QLHID_Close(session);
}
BENCHMARK(BM_SendMessage)->Args({64, kMiB})->Args({1024, kMiB});

// The floors beside those two: what any host does for the same answer or
// text, whatever the library does, at range(0)-byte frames of a range(1)-byte
// text. Receiving: the USB library copies each packet into the read buffer,
// and its payload is copied from there into the caller's buffer: two copies
// a frame, out of and into buffers of the answer's size, as the figure above
// has them. Sending: the text is measured (its length goes first, in the
// message header) and each piece copied into its frame; the zero-cost bus
// copies nothing out of the frame. "frames" as in the figures they floor.
void BM_ReceiveFloor(benchmark::State &state) {
    const auto packet = static_cast<size_t>(state.range(0));
    const auto answer_bytes = static_cast<size_t>(state.range(1));
    const size_t capacity = packet - 36;
    const size_t total = 12 + answer_bytes;
    const size_t count = (total + capacity - 1) / capacity;
    const std::vector<uint8_t> packets(count * packet, 'a');
    std::vector<uint8_t> answer(answer_bytes + 1);
    alignas(64) static uint8_t frame[2048];
    for (auto _ : state) {
        for (size_t index = 0; index < count; ++index) {
            std::memcpy(frame, packets.data() + index * packet, packet);
            const size_t from = index * capacity;  // message bytes this frame carries
            const size_t to = std::min(from + capacity, total);
            const size_t skip = from < 12 ? 12 - from : 0;  // the message header
            std::memcpy(answer.data() + from + skip - 12, frame + 36 + skip, to - from - skip);
            benchmark::ClobberMemory();
        }
    }
    state.counters["frames"] = frames(total, static_cast<int>(packet));
}
BENCHMARK(BM_ReceiveFloor)->Args({64, kMiB})->Args({1024, kMiB});

void BM_SendFloor(benchmark::State &state) {
    const auto packet = static_cast<size_t>(state.range(0));
    const auto text_bytes = static_cast<size_t>(state.range(1));
    const size_t capacity = packet - 36;
    const std::string text(text_bytes, 't');
    alignas(64) static uint8_t frame[2048];
    for (auto _ : state) {
        const size_t length = std::strlen(text.c_str());
        benchmark::DoNotOptimize(length);
        // The first frame carries the 12-byte message header before the text.
        size_t room = capacity - 12;
        for (size_t at = 0; at < length; at += room, room = capacity) {
            const size_t piece = std::min(room, length - at);
            std::memcpy(frame + 36 + (capacity - room), text.data() + at, piece);
            benchmark::ClobberMemory();
        }
    }
    state.counters["frames"] = frames(12 + text_bytes + 1, static_cast<int>(packet));
}
BENCHMARK(BM_SendFloor)->Args({64, kMiB})->Args({1024, kMiB});

// A sparse file of `bytes` in the working folder, made once.
const char *sparse_file(uint64_t bytes) {
    static std::string path;
    if (path.empty()) {
        path = "qlhid-bench-" + std::to_string(getpid()) + ".bin";
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            std::fprintf(stderr, "host_cost_bench: cannot make %s\n", path.c_str());
            std::exit(2);
        }
        close(fd);
        std::atexit([] { unlink(path.c_str()); });
        // Read once, so that every measure finds the file in the page cache.
        const int warm = open(path.c_str(), O_RDONLY);
        std::vector<char> block(64 * 1024);
        while (warm >= 0 && read(warm, block.data(), block.size()) > 0) {
        }
        close(warm);
    }
    return path.c_str();
}

constexpr uint64_t kFileBytes = 256ull * kMiB;

// QLHID_SendFile of a 256 MiB file (a file transfer, no answer awaited).
void BM_SendFile(benchmark::State &state) {
    const int packet = static_cast<int>(state.range(0));
    bus(1, packet, 0);
    QLHID_Session *session = open_session(0);
    const char *path = sparse_file(kFileBytes);
    for (auto _ : state) {
        if (QLHID_SendFile(session, 1, path, nullptr, nullptr) != QLHID_SUCCESS) {
            state.SkipWithError("the transfer failed");
            break;
        }
    }
    state.counters["frames"] = frames(kFileBytes, packet);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kFileBytes));
    QLHID_Close(session);
}
BENCHMARK(BM_SendFile)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor beside it: a plain read of the same file, 64 KiB at a time.
void BM_ReadFile(benchmark::State &state) {
    const char *path = sparse_file(kFileBytes);
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        const int fd = open(path, O_RDONLY);
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// memcpy of one frame's bytes: the floor for the per-frame costs.
void BM_MemcpyFrame(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> from(size, 1), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFrame)->Arg(64)->Arg(1024);

// Sessions on parallel threads, one module each, small requests; range(0) is
// the bus time per transfer in microseconds.
void BM_ParallelSessions(benchmark::State &state) {
    static QLHID_Session *sessions[64];
    if (state.thread_index() == 0) {
        bus(state.threads(), 1024, 64, static_cast<uint32_t>(state.range(0)));
        for (int t = 0; t < state.threads(); ++t) {
            sessions[t] = open_session(t);
        }
    }
    // Google Benchmark starts the timed loop of all threads together, after
    // the set-up above.
    uint8_t answer[128];
    for (auto _ : state) {
        uint32_t length = sizeof answer;
        QLHID_Session *own = sessions[state.thread_index()];
        if (QLHID_GetConfig(own, 5, answer, &length) != QLHID_SUCCESS) {
            state.SkipWithError("the request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        for (int t = 0; t < state.threads(); ++t) {
            QLHID_Close(sessions[t]);
        }
    }
}
BENCHMARK(BM_ParallelSessions)->Arg(0)->Arg(125)->ThreadRange(1, 16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
// Every allocation a request makes is made to fail in turn (and each of an
// open's): the request then gives QLHID_ERROR_NO_MEMORY, leaves nothing allocated behind, and the
// session still serves the next request. The library allocates only with
// the nothrow forms of operator new; this program replaces every form, so it
// can count them, fail the chosen one and see what is still allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#endif

#include "bench.h"
#include "bench_test.h"
#include "qlhid.h"
#include "standard_module.h"

namespace {

// Which nothrow allocation fails (counted from the arming, 0 the first), or
// none (-1); how many were made since; and the live ones, as a count.
std::atomic<int64_t> fail_at{-1};
std::atomic<int64_t> made{0};
std::atomic<int64_t> live{0};

// Aligned blocks from the C runtime: C++17's aligned_alloc where it has one,
// the Windows runtime's own pair there (its free cannot take such a block).
#if defined(_WIN32)
void *aligned_block(size_t alignment, size_t size) {
    return _aligned_malloc(size, alignment);
}
void free_block(void *block) {
    _aligned_free(block);
}
#else
void *aligned_block(size_t alignment, size_t size) {
    return std::aligned_alloc(alignment, size);
}
void free_block(void *block) {
    std::free(block);
}
#endif

// Each block carries a header with its kind, so delete knows what it frees.
constexpr size_t kHeader = 64;  // keeps the block aligned up to 64 bytes
constexpr uint32_t kCounted = 0x51A110C;

void *take(size_t size, size_t alignment, bool counted) {
    const size_t align = alignment > kHeader ? alignment : kHeader;
    void *raw = aligned_block(align, ((align + size + align - 1) / align) * align);
    if (raw == nullptr) {
        return nullptr;
    }
    auto *block = static_cast<uint8_t *>(raw) + align;
    reinterpret_cast<uint32_t *>(block)[-1] = counted ? kCounted : 0;
    reinterpret_cast<uint32_t *>(block)[-2] = static_cast<uint32_t>(align);
    if (counted) {
        live.fetch_add(1);
    }
    return block;
}

void give_back(void *pointer) {
    if (pointer == nullptr) {
        return;
    }
    auto *block = static_cast<uint8_t *>(pointer);
    if (reinterpret_cast<uint32_t *>(block)[-1] == kCounted) {
        live.fetch_sub(1);
    }
    free_block(block - reinterpret_cast<uint32_t *>(block)[-2]);
}

void *take_nothrow(size_t size, size_t alignment) {
    const int64_t index = made.fetch_add(1);
    if (index == fail_at.load()) {
        return nullptr;
    }
    return take(size, alignment, true);
}

void *take_or_throw(size_t size, size_t alignment) {
    void *block = take(size, alignment, false);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void *operator new(size_t size) {
    return take_or_throw(size, 0);
}
void *operator new[](size_t size) {
    return take_or_throw(size, 0);
}
void *operator new(size_t size, std::align_val_t alignment) {
    return take_or_throw(size, static_cast<size_t>(alignment));
}
void *operator new[](size_t size, std::align_val_t alignment) {
    return take_or_throw(size, static_cast<size_t>(alignment));
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return take_nothrow(size, 0);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return take_nothrow(size, 0);
}
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return take_nothrow(size, static_cast<size_t>(alignment));
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return take_nothrow(size, static_cast<size_t>(alignment));
}
void operator delete(void *pointer) noexcept {
    give_back(pointer);
}
void operator delete[](void *pointer) noexcept {
    give_back(pointer);
}
void operator delete(void *pointer, size_t) noexcept {
    give_back(pointer);
}
void operator delete[](void *pointer, size_t) noexcept {
    give_back(pointer);
}
void operator delete(void *pointer, std::align_val_t) noexcept {
    give_back(pointer);
}
void operator delete[](void *pointer, std::align_val_t) noexcept {
    give_back(pointer);
}
void operator delete(void *pointer, size_t, std::align_val_t) noexcept {
    give_back(pointer);
}
void operator delete[](void *pointer, size_t, std::align_val_t) noexcept {
    give_back(pointer);
}

namespace qlhid {
namespace {

using Call = std::function<int32_t(QLHID_Session *)>;

struct Request {
    const char *label;
    // Makes the module ready for the request (its answer), on a fresh session.
    std::function<void(sim::Module &)> arrange;
    Call call;
};

// The nothrow allocations `call` makes on a freshly opened session.
int64_t allocations_of(const Request &r) {
    bench::reset();
    bench::OpenedModule opened = bench::open_standard_module(64, 64);
    EXPECT_EQ(opened.open_status, QLHID_SUCCESS);
    r.arrange(*opened.module);
    const int64_t before = made.load();
    EXPECT_EQ(r.call(opened.session.get()), QLHID_SUCCESS);
    return made.load() - before;
}

class AllocationFailure : public bench::BenchTest {};

TEST_F(AllocationFailure, EachAllocationOfARequestFailsInTurn) {
    static uint8_t answer[4096];
    static uint32_t length;
    const std::string long_text(1500, 'c');  // more than one frame's payload at 64 bytes
    const Request requests[] = {
        {"a configuration read", [&](sim::Module &m) { m.set_config_text(2, long_text); },
         [](QLHID_Session *s) {
             length = sizeof answer;
             return QLHID_GetConfig(s, 2, answer, &length);
         }},
        {"a configuration write", [](sim::Module &) {},
         [](QLHID_Session *s) { return QLHID_SetConfig(s, 4, "led_level:10"); }},
        {"a match poll", [&](sim::Module &m) { m.queue_match("user:7,score:93"); },
         [](QLHID_Session *s) {
             length = sizeof answer;
             return QLHID_PollMatchResult(s, answer, &length);
         }},
    };
    for (const Request &r : requests) {
        SCOPED_TRACE(r.label);
        const int64_t count = allocations_of(r);
        EXPECT_GT(count, 0) << "the request allocates nothing, so nothing here was tried";
        for (int64_t i = 0; i < count; ++i) {
            SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(count));
            bench::reset();
            const int64_t live_before = live.load();
            {
                bench::OpenedModule opened = bench::open_standard_module(64, 64);
                ASSERT_EQ(opened.open_status, QLHID_SUCCESS);
                r.arrange(*opened.module);
                fail_at.store(made.load() + i);
                EXPECT_EQ(r.call(opened.session.get()), QLHID_ERROR_NO_MEMORY);
                fail_at.store(-1);
                // The session serves the next request.
                r.arrange(*opened.module);
                EXPECT_EQ(r.call(opened.session.get()), QLHID_SUCCESS);
            }
            bench::reset();
            EXPECT_EQ(live.load(), live_before) << "allocations left behind";
        }
    }
}

// Opening a session: each of its allocations fails in turn; the open gives
// QLHID_ERROR_OPEN_FAILED (as the header has it for an open that ran out of
// memory), with its detail, holds nothing, and the next open succeeds.
TEST_F(AllocationFailure, EachAllocationOfAnOpenFailsInTurn) {
    bench::reset();
    auto module = std::make_shared<sim::Module>(bench::standard_description());
    bench::set_busses({bench::Bus{{bench::module_device(module)}}});
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    const int64_t before = made.load();
    QLHID_Session *session = nullptr;
    ASSERT_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
    const int64_t count = made.load() - before;
    ASSERT_EQ(QLHID_Close(session), QLHID_SUCCESS);
    EXPECT_GT(count, 0);
    for (int64_t i = 0; i < count; ++i) {
        SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(count));
        const int64_t live_before = live.load();
        fail_at.store(made.load() + i);
        session = nullptr;
        EXPECT_EQ(QLHID_Open(0, &session), QLHID_ERROR_OPEN_FAILED);
        fail_at.store(-1);
        EXPECT_EQ(session, nullptr);
        EXPECT_STREQ(QLHID_LastError(), "no memory for the session");
        EXPECT_EQ(live.load(), live_before) << "allocations left behind";
        ASSERT_EQ(QLHID_Open(0, &session), QLHID_SUCCESS);
        EXPECT_EQ(QLHID_Close(session), QLHID_SUCCESS);
    }
}

}  // namespace
}  // namespace qlhid

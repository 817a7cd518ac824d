// SPDX-License-Identifier: MIT
// The platform seam as the bench provides it: a virtual clock, a settable
// local time, captured output, counted locks and the virtual USB library.
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "bench_state.h"
#include "platform/platform.h"
#include "platform/ticket_lock.h"

namespace qlhid::bench {

namespace {

constexpr platform::LocalTime kDefaultLocalTime{2024, 1, 2, 3, 4, 5, 6};

std::atomic<uint32_t> virtual_now{0};
// The clock's movements summed without wrapping, for the device stages.
std::atomic<int64_t> virtual_elapsed_ms{0};
std::atomic<uint32_t> sleep_count{0};
std::atomic<uint64_t> sleep_total{0};
std::atomic<int64_t> pages_outstanding{0};

std::atomic<uint32_t> locks_created{0};
std::atomic<uint32_t> locks_destroyed{0};
std::atomic<uint32_t> lock_takes{0};
std::atomic<uint32_t> lock_releases{0};
std::atomic<uint32_t> locks_held{0};
std::atomic<uint32_t> lock_waiters{0};
std::atomic<bool> lock_create_fails{false};

// A marker address handed out as the loaded virtual library.
char virtual_library_marker;
char virtual_usb1_marker;

struct Captures {
    std::mutex mutex;
    platform::LocalTime local_time = kDefaultLocalTime;
    std::vector<std::string> debug_lines;
    std::string standard_output;
    std::bitset<256> lead_bytes;
};

Captures &captures() {
    static Captures instance;
    return instance;
}

}  // namespace

uint32_t clock_ms() {
    return virtual_now.load();
}
void set_clock_ms(uint32_t now) {
    const uint32_t before = virtual_now.exchange(now);
    virtual_elapsed_ms.fetch_add(static_cast<int32_t>(now - before));
}
void advance_clock_ms(uint32_t ms) {
    virtual_now.fetch_add(ms);
    virtual_elapsed_ms.fetch_add(ms);
}
uint32_t sleep_calls() {
    return sleep_count.load();
}
uint64_t slept_ms() {
    return sleep_total.load();
}
int64_t pages_held() {
    return pages_outstanding.load();
}

void set_local_time(const platform::LocalTime &time) {
    std::lock_guard<std::mutex> guard(captures().mutex);
    captures().local_time = time;
}

void set_lead_bytes(const std::vector<std::pair<uint8_t, uint8_t>> &ranges) {
    std::lock_guard<std::mutex> guard(captures().mutex);
    captures().lead_bytes.reset();
    for (const auto &[first, last] : ranges) {
        for (unsigned byte = first; byte <= last; ++byte) {
            captures().lead_bytes.set(byte);
        }
    }
}

std::vector<std::string> debug_lines() {
    std::lock_guard<std::mutex> guard(captures().mutex);
    return captures().debug_lines;
}

std::string standard_output_text() {
    std::lock_guard<std::mutex> guard(captures().mutex);
    return captures().standard_output;
}

void clear_output() {
    std::lock_guard<std::mutex> guard(captures().mutex);
    captures().debug_lines.clear();
    captures().standard_output.clear();
}

LockCounters lock_counters() {
    LockCounters counters;
    counters.created = locks_created.load();
    counters.destroyed = locks_destroyed.load();
    counters.takes = lock_takes.load();
    counters.releases = lock_releases.load();
    counters.held = locks_held.load();
    counters.waiting = lock_waiters.load();
    return counters;
}

void fail_next_lock_create() {
    lock_create_fails.store(true);
}

namespace detail {

bool any_lock_held() {
    return locks_held.load() != 0;
}

int64_t elapsed_us() {
    return virtual_elapsed_ms.load() * 1000;
}

void reset_platform() {
    virtual_now.store(0);
    virtual_elapsed_ms.store(0);
    sleep_count.store(0);
    sleep_total.store(0);
    locks_created.store(0);
    locks_destroyed.store(0);
    lock_takes.store(0);
    lock_releases.store(0);
    locks_held.store(0);
    lock_waiters.store(0);
    lock_create_fails.store(false);
    std::lock_guard<std::mutex> guard(captures().mutex);
    captures().local_time = kDefaultLocalTime;
    captures().lead_bytes.reset();
    captures().debug_lines.clear();
    captures().standard_output.clear();
}

}  // namespace detail

}  // namespace qlhid::bench

namespace qlhid::platform {

using namespace qlhid::bench;

void *load_library(const char *file_name) {
    detail::UsbState &state = detail::usb_state();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.loads.emplace_back(file_name != nullptr ? file_name : "");
    if (file_name == nullptr) {
        return nullptr;
    }
    if (state.usb1_present && std::string(file_name) == kVirtualUsb1LibraryName) {
        return &virtual_usb1_marker;
    }
    if (!state.library_present || std::string(file_name) != kVirtualUsbLibraryName) {
        return nullptr;
    }
    return &virtual_library_marker;
}

void *find_symbol(void *library, const char *name) {
    if ((library != &virtual_library_marker && library != &virtual_usb1_marker) ||
        name == nullptr) {
        return nullptr;
    }
    {
        detail::UsbState &state = detail::usb_state();
        std::lock_guard<std::mutex> guard(state.mutex);
        if (state.removed.count(name) != 0) {
            return nullptr;
        }
    }
    return library == &virtual_usb1_marker ? detail::virtual_usb1_entry_point(name)
                                           : detail::virtual_entry_point(name);
}

const char *load_failure() {
    return "the virtual library is absent";
}

const char *usb_library_name() {
    return kVirtualUsbLibraryName;
}

// None on Windows, as the real platform there: libusb-win32 gives libusb-0.1 only.
const char *usb1_library_name() {
#if defined(_WIN32)
    return nullptr;
#else
    return kVirtualUsb1LibraryName;
#endif
}

// The bench has no device folders: the virtual libusb-1.0's own order counts.
bool list_folder(const char *, void (*)(void *, const char *), void *) {
    return false;
}

// The virtual library gives Linux's errno values, negated, on every host the
// bench runs on; their texts are Linux's too.
void usb_result_text(int result, char *buffer, size_t size) {
    struct Text {
        int result;
        const char *text;
    };
    static const Text kTexts[] = {
        {-1, "Operation not permitted"},
        {-2, "No such file or directory"},
        {-5, "Input/output error"},
        {kErrBadHandle, "Bad file descriptor"},
        {kErrAccess, "Permission denied"},
        {kErrBusy, "Device or resource busy"},
        {kErrNoDevice, "No such device"},
        {-22, "Invalid argument"},
        {kErrPipe, "Broken pipe"},
        {kErrNoData, "No data available"},
        {kErrOverflow, "Value too large for defined data type"},
        {kErrTimedOut, "Connection timed out"},
    };
    for (const Text &known : kTexts) {
        if (known.result == result) {
            std::snprintf(buffer, size, "%s", known.text);
            return;
        }
    }
    std::snprintf(buffer, size, "Unknown error %d", -result);
}

bool usb_result_means_gone(int result) {
    return result == kErrNoDevice;
}

namespace {

class StdMonitor {
  public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }
    void wait() {
        std::unique_lock<std::mutex> hold(mutex_, std::adopt_lock);
        condition_.wait(hold);
        hold.release();
    }
    void wake_all() { condition_.notify_all(); }

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
};

struct StdThreads {
    using Monitor = StdMonitor;
    using Thread = std::thread::id;
    static Thread self() { return std::this_thread::get_id(); }
    static bool same(Thread a, Thread b) { return a == b; }
};

std::mutex registry_mutexes[kRegistryShards];

void count_take() {
    lock_takes.fetch_add(1);
    locks_held.fetch_add(1);
}

}  // namespace

struct Lock {
    TicketLock<StdThreads> turns;
};

Lock *lock_create() {
    if (lock_create_fails.exchange(false)) {
        return nullptr;
    }
    Lock *lock = new (std::nothrow) Lock;
    if (lock != nullptr) {
        locks_created.fetch_add(1);
    }
    return lock;
}

Turn lock_join(Lock *lock, uint64_t *ticket) {
    const Turn turn = lock->turns.join(ticket);
    if (turn == Turn::kTaken) {
        lock_waiters.fetch_add(1);
    }
    return turn;
}

Turn lock_wait(Lock *lock, uint64_t ticket) {
    const Turn turn = lock->turns.wait(ticket);
    lock_waiters.fetch_sub(1);
    if (turn == Turn::kTaken) {
        count_take();
    }
    return turn;
}

void lock_release(Lock *lock) {
    locks_held.fetch_sub(1);
    lock_releases.fetch_add(1);
    lock->turns.release();
}

bool lock_held_here(Lock *lock) {
    return lock->turns.held_here();
}

Turn lock_close(Lock *lock) {
    const Turn turn = lock->turns.close();
    if (turn == Turn::kTaken) {
        count_take();
    }
    return turn;
}

void lock_destroy(Lock *lock) {
    if (lock == nullptr) {
        return;
    }
    locks_destroyed.fetch_add(1);
    delete lock;
}

std::recursive_mutex &output_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void output_lock() {
    output_mutex().lock();
}

void output_unlock() {
    output_mutex().unlock();
}

std::shared_mutex &table_mutex() {
    static std::shared_mutex mutex;
    return mutex;
}

void registry_lock(uint32_t shard) {
    registry_mutexes[shard % kRegistryShards].lock();
}

void registry_unlock(uint32_t shard) {
    registry_mutexes[shard % kRegistryShards].unlock();
}

void table_lock_shared() {
    table_mutex().lock_shared();
}
void table_unlock_shared() {
    table_mutex().unlock_shared();
}
void table_lock() {
    table_mutex().lock();
}
void table_unlock() {
    table_mutex().unlock();
}

uint32_t tick_ms() {
    return virtual_now.load();
}

void *pages_allocate(size_t size) {
    void *pages = ::operator new(size, std::nothrow);
    if (pages != nullptr) {
        pages_outstanding.fetch_add(static_cast<int64_t>(size));
    }
    return pages;
}

void pages_release(void *pages, size_t size) {
    if (pages != nullptr) {
        pages_outstanding.fetch_sub(static_cast<int64_t>(size));
        ::operator delete(pages);
    }
}

void sleep_ms(uint32_t ms) {
    sleep_count.fetch_add(1);
    sleep_total.fetch_add(ms);
    advance_clock_ms(ms);
}

LocalTime local_time() {
    std::lock_guard<std::mutex> guard(captures().mutex);
    return captures().local_time;
}

bool is_lead_byte(uint8_t byte) {
    std::lock_guard<std::mutex> guard(captures().mutex);
    return captures().lead_bytes.test(byte);
}

void debug_output(const char *line) {
    std::lock_guard<std::mutex> guard(captures().mutex);
    captures().debug_lines.emplace_back(line != nullptr ? line : "");
}

void standard_output(const char *text) {
    std::lock_guard<std::mutex> guard(captures().mutex);
    captures().standard_output += text != nullptr ? text : "";
}

}  // namespace qlhid::platform

// SPDX-License-Identifier: MIT
// POSIX implementation of the platform seam.
#include "platform/platform.h"
#include "platform/ticket_lock.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <cstdio>
#include <new>

namespace qlhid::platform {

void *load_library(const char *file_name) {
    return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void *find_symbol(void *library, const char *name) {
    return dlsym(library, name);
}

const char *load_failure() {
    const char *reason = dlerror();
    return reason != nullptr ? reason : "";
}

const char *usb_library_name() {
    return "libusb-0.1.so.4";
}

void usb_result_text(int result, char *buffer, size_t size) {
    if (size == 0) {
        return;
    }
    // The GNU strerror_r gives a pointer that need not be `buffer`.
    const char *text = strerror_r(-result, buffer, size);
    if (text != buffer) {
        std::snprintf(buffer, size, "%s", text);
    }
}

bool usb_result_means_gone(int result) {
    return result == -ENODEV;
}

namespace {

// A pthread mutex with one condition; their error results cannot arise with
// the default attributes and are not looked at.
class Monitor {
  public:
    Monitor() = default;
    ~Monitor() {
        pthread_cond_destroy(&condition_);
        pthread_mutex_destroy(&mutex_);
    }
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;
    void enter() { pthread_mutex_lock(&mutex_); }
    void leave() { pthread_mutex_unlock(&mutex_); }
    void wait() { pthread_cond_wait(&condition_, &mutex_); }
    void wake_all() { pthread_cond_broadcast(&condition_); }

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
};

struct PosixThreads {
    using Monitor = platform::Monitor;
    using Thread = pthread_t;
    static Thread self() { return pthread_self(); }
    static bool same(Thread a, Thread b) { return pthread_equal(a, b) != 0; }
};

// One cache line each, so that threads on different shards share nothing.
struct alignas(64) RegistryShard {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};
RegistryShard registry_shards[kRegistryShards];

}  // namespace

// On a line of its own: sessions on different threads never share one.
struct alignas(64) Lock {
    TicketLock<PosixThreads> turns;
};

Lock *lock_create() {
    return new (std::nothrow) Lock;
}
Turn lock_join(Lock *lock, uint64_t *ticket) {
    return lock->turns.join(ticket);
}
Turn lock_wait(Lock *lock, uint64_t ticket) {
    return lock->turns.wait(ticket);
}
void lock_release(Lock *lock) {
    lock->turns.release();
}
bool lock_held_here(Lock *lock) {
    return lock->turns.held_here();
}
Turn lock_close(Lock *lock) {
    return lock->turns.close();
}
void lock_destroy(Lock *lock) {
    delete lock;
}

void registry_lock(uint32_t shard) {
    pthread_mutex_lock(&registry_shards[shard % kRegistryShards].mutex);
}
void registry_unlock(uint32_t shard) {
    pthread_mutex_unlock(&registry_shards[shard % kRegistryShards].mutex);
}

namespace {
pthread_rwlock_t table_rwlock = PTHREAD_RWLOCK_INITIALIZER;
}  // namespace

void table_lock_shared() {
    pthread_rwlock_rdlock(&table_rwlock);
}
void table_unlock_shared() {
    pthread_rwlock_unlock(&table_rwlock);
}
void table_lock() {
    pthread_rwlock_wrlock(&table_rwlock);
}
void table_unlock() {
    pthread_rwlock_unlock(&table_rwlock);
}

namespace {
pthread_mutex_t output_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}  // namespace

void output_lock() {
    pthread_mutex_lock(&output_mutex);
}
void output_unlock() {
    pthread_mutex_unlock(&output_mutex);
}

// The kernel's coarse clock: it steps at the kernel's tick (1 to 4 ms), as the
// Windows tick steps by 10 to 16 ms, and costs a few nanoseconds to read where
// the precise one costs about twenty, which a transfer pays once a frame.
uint32_t tick_ms() {
    timespec now{};
#if defined(CLOCK_MONOTONIC_COARSE)
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void *pages_allocate(size_t size) {
    void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void pages_release(void *pages, size_t size) {
    if (pages != nullptr) {
        munmap(pages, size);
    }
}

void sleep_ms(uint32_t ms) {
    timespec delay{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

LocalTime local_time() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    return LocalTime{parts.tm_year + 1900,
                     parts.tm_mon + 1,
                     parts.tm_mday,
                     parts.tm_hour,
                     parts.tm_min,
                     parts.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000L)};
}

bool is_lead_byte(uint8_t) {
    return false;
}

// syslog at debug priority: journald or a syslog daemon keeps it when configured
// to, and nothing reaches the terminal. openlog is left to the application.
void debug_output(const char *line) {
    syslog(LOG_USER | LOG_DEBUG, "%s", line);
}

void standard_output(const char *text) {
    std::fputs(text, stdout);
}

}  // namespace qlhid::platform

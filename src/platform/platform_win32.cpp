// SPDX-License-Identifier: MIT
// Windows implementation of the platform seam.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/ticket_lock.h"

// The loader's entry point: loading and unloading the library does nothing
// and succeeds. Binding the USB library waits for QLHID_Init.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

namespace qlhid::platform {

void *load_library(const char *file_name) {
    return reinterpret_cast<void *>(LoadLibraryA(file_name));
}

void *find_symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char *load_failure() {
    thread_local char reason[256];
    const DWORD code = GetLastError();
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       reason, static_cast<DWORD>(sizeof reason), nullptr);
    while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r' ||
                          reason[length - 1] == ' ' || reason[length - 1] == '.')) {
        --length;
    }
    if (length == 0) {
        std::snprintf(reason, sizeof reason, "error %lu", static_cast<unsigned long>(code));
        return reason;
    }
    std::snprintf(reason + length, sizeof reason - length, " (error %lu)",
                  static_cast<unsigned long>(code));
    return reason;
}

const char *usb_library_name() {
    return "libusb0.dll";
}

// libusb-win32 gives negated C runtime errno values, and -116 of its own for a
// transfer time-out.
constexpr int kTransferTimedOut = -116;
constexpr int kInputOutputError = -5;

void usb_result_text(int result, char *buffer, size_t size) {
    if (size == 0) {
        return;
    }
    if (result == kTransferTimedOut) {
        std::snprintf(buffer, size, "%s", "Transfer timed out");
        return;
    }
    std::snprintf(buffer, size, "%s", std::strerror(-result));
}

// A module that is gone makes the driver's requests fail, which libusb-win32
// reports as an I/O error; it has no code of its own for it.
bool usb_result_means_gone(int result) {
    return result == kInputOutputError;
}

namespace {

// A slim reader/writer lock, taken exclusively, with one condition variable.
class Monitor {
  public:
    Monitor() = default;
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;
    void enter() { AcquireSRWLockExclusive(&lock_); }
    void leave() { ReleaseSRWLockExclusive(&lock_); }
    void wait() { SleepConditionVariableSRW(&condition_, &lock_, INFINITE, 0); }
    void wake_all() { WakeAllConditionVariable(&condition_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

struct Win32Threads {
    using Monitor = platform::Monitor;
    using Thread = DWORD;
    static Thread self() { return GetCurrentThreadId(); }
    static bool same(Thread a, Thread b) { return a == b; }
};

// One cache line each, so that threads on different shards share nothing.
struct alignas(64) RegistryShard {
    SRWLOCK lock = SRWLOCK_INIT;
};
RegistryShard registry_shards[kRegistryShards];

}  // namespace

// On a line of its own: sessions on different threads never share one.
struct alignas(64) Lock {
    TicketLock<Win32Threads> turns;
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
    AcquireSRWLockExclusive(&registry_shards[shard % kRegistryShards].lock);
}
void registry_unlock(uint32_t shard) {
    ReleaseSRWLockExclusive(&registry_shards[shard % kRegistryShards].lock);
}

namespace {
SRWLOCK table_srwlock = SRWLOCK_INIT;
}  // namespace

void table_lock_shared() {
    AcquireSRWLockShared(&table_srwlock);
}
void table_unlock_shared() {
    ReleaseSRWLockShared(&table_srwlock);
}
void table_lock() {
    AcquireSRWLockExclusive(&table_srwlock);
}
void table_unlock() {
    ReleaseSRWLockExclusive(&table_srwlock);
}

namespace {
// A critical section is recursive; it is made on first use (a thread-safe
// static) and lives as long as the process.
CRITICAL_SECTION &output_section() {
    static CRITICAL_SECTION *section = [] {
        static CRITICAL_SECTION made;
        InitializeCriticalSection(&made);
        return &made;
    }();
    return *section;
}
}  // namespace

void output_lock() {
    EnterCriticalSection(&output_section());
}
void output_unlock() {
    LeaveCriticalSection(&output_section());
}

uint32_t tick_ms() {
    return static_cast<uint32_t>(GetTickCount());
}

void *pages_allocate(size_t size) {
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void pages_release(void *pages, size_t) {
    if (pages != nullptr) {
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

void sleep_ms(uint32_t ms) {
    Sleep(static_cast<DWORD>(ms));
}

LocalTime local_time() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
}

// The ANSI code page: what the narrow file functions (CreateFileA, fopen)
// read a path in. Two-byte code pages (932, 936, 949, 950) have trail bytes
// from 0x40 up, the backslash among them.
bool is_lead_byte(uint8_t byte) {
    return IsDBCSLeadByteEx(CP_ACP, byte) != FALSE;
}

void debug_output(const char *line) {
    OutputDebugStringA(line);
}

void standard_output(const char *text) {
    std::fputs(text, stdout);
}

}  // namespace qlhid::platform

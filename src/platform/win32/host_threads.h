// SPDX-License-Identifier: MIT
// The Windows host's thread pieces, which platform/locks.cpp builds every
// lock of the library from: a monitor for the session locks' turns, a
// thread's identity, and the three process-wide kinds (plain, shared,
// recursive). All are usable as statics from the first call on.
#ifndef QLHID_PLATFORM_WIN32_HOST_THREADS_H
#define QLHID_PLATFORM_WIN32_HOST_THREADS_H

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace qlhid::platform::host {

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

struct Threads {
    using Monitor = host::Monitor;
    using Thread = DWORD;
    static Thread self() { return GetCurrentThreadId(); }
    static bool same(Thread a, Thread b) { return a == b; }
};

class ExclusiveLock {
  public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class SharedLock {
  public:
    void lock_shared() { AcquireSRWLockShared(&lock_); }
    void unlock_shared() { ReleaseSRWLockShared(&lock_); }
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// A critical section is recursive; it is made on first use (once, whichever
// thread comes first) and lives as long as the process.
class RecursiveLock {
  public:
    void lock() { EnterCriticalSection(section()); }
    void unlock() { LeaveCriticalSection(section()); }

  private:
    CRITICAL_SECTION *section() {
        InitOnceExecuteOnce(&once_, &RecursiveLock::make, &section_, nullptr);
        return &section_;
    }
    static BOOL CALLBACK make(PINIT_ONCE, PVOID section, PVOID *) {
        InitializeCriticalSection(static_cast<CRITICAL_SECTION *>(section));
        return TRUE;
    }
    INIT_ONCE once_ = INIT_ONCE_STATIC_INIT;
    CRITICAL_SECTION section_{};
};

}  // namespace qlhid::platform::host

#endif

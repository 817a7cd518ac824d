// SPDX-License-Identifier: MIT
// The POSIX host's thread pieces, which platform/locks.cpp builds every lock
// of the library from: a monitor for the session locks' turns, a thread's
// identity, and the three process-wide kinds (plain, shared, recursive). All
// are usable as statics from the first call on; their error results cannot
// arise with these attributes and are not looked at.
#ifndef QLHID_PLATFORM_POSIX_HOST_THREADS_H
#define QLHID_PLATFORM_POSIX_HOST_THREADS_H

#include <pthread.h>

namespace qlhid::platform::host {

// A mutex with one condition.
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

struct Threads {
    using Monitor = host::Monitor;
    using Thread = pthread_t;
    static Thread self() { return pthread_self(); }
    static bool same(Thread a, Thread b) { return pthread_equal(a, b) != 0; }
};

class ExclusiveLock {
  public:
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class SharedLock {
  public:
    void lock_shared() { pthread_rwlock_rdlock(&rwlock_); }
    void unlock_shared() { pthread_rwlock_unlock(&rwlock_); }
    void lock() { pthread_rwlock_wrlock(&rwlock_); }
    void unlock() { pthread_rwlock_unlock(&rwlock_); }

  private:
    pthread_rwlock_t rwlock_ = PTHREAD_RWLOCK_INITIALIZER;
};

class RecursiveLock {
  public:
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace qlhid::platform::host

#endif

// SPDX-License-Identifier: MIT
// Every lock of the platform seam, written once for every host over the host's
// thread pieces (platform/<host>/host_threads.h, the one the build picks): the
// sessions' locks, the registry's shards, the table of attached modules and
// the route of the library's lines.
#include "host_threads.h"
#include "platform/platform.h"
#include "platform/ticket_lock.h"

#include <new>

namespace qlhid::platform {

namespace {

// One cache line each, so that threads on different shards share nothing.
struct alignas(64) RegistryShard {
    host::ExclusiveLock lock;
};
RegistryShard registry_shards[kRegistryShards];

host::SharedLock table_rwlock;
host::RecursiveLock output_mutex;

}  // namespace

// On a line of its own: sessions on different threads never share one.
struct alignas(64) Lock {
    TicketLock<host::Threads> turns;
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
    registry_shards[shard % kRegistryShards].lock.lock();
}
void registry_unlock(uint32_t shard) {
    registry_shards[shard % kRegistryShards].lock.unlock();
}

void table_lock_shared() {
    table_rwlock.lock_shared();
}
void table_unlock_shared() {
    table_rwlock.unlock_shared();
}
void table_lock() {
    table_rwlock.lock();
}
void table_unlock() {
    table_rwlock.unlock();
}

void output_lock() {
    output_mutex.lock();
}
void output_unlock() {
    output_mutex.unlock();
}

}  // namespace qlhid::platform

// SPDX-License-Identifier: MIT
#include "usb/registry.h"

#include <atomic>

#include "common/last_error.h"
#include "platform/platform.h"
#include "usb/session.h"

namespace qlhid {

namespace {

// Handles count up from here in steps of 16 and are never given twice; the
// odd start keeps them from looking like aligned addresses.
std::atomic<uintptr_t> next_handle{0x51D0001};

// Live sessions in shards by handle, so that calls on different sessions take
// different locks: each shard's list is linked through DeviceSession::next and
// guarded by registry_lock(its number). Consecutive handles fall in
// consecutive shards.
struct alignas(64) Shard {
    DeviceSession *live = nullptr;
};
Shard shards[platform::kRegistryShards];

uint32_t shard_of(QLHID_Session *handle) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(handle) >> 4) %
                                 platform::kRegistryShards);
}

// Holds the lock of a handle's shard for one block.
class ShardLock {
  public:
    explicit ShardLock(QLHID_Session *handle) : shard_(shard_of(handle)) {
        platform::registry_lock(shard_);
    }
    ~ShardLock() { platform::registry_unlock(shard_); }
    ShardLock(const ShardLock &) = delete;
    ShardLock &operator=(const ShardLock &) = delete;

    DeviceSession *&live() const { return shards[shard_].live; }

  private:
    uint32_t shard_;
};

// The live session with this handle; its shard's lock is held.
DeviceSession *find(const ShardLock &shard, QLHID_Session *handle) {
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(handle);
    for (DeviceSession *session = shard.live(); session != nullptr; session = session->next) {
        if (session->handle == wanted) {
            return session;
        }
    }
    return nullptr;
}

void unlink(const ShardLock &shard, DeviceSession *gone) {
    for (DeviceSession **link = &shard.live(); *link != nullptr; link = &(*link)->next) {
        if (*link == gone) {
            *link = gone->next;
            gone->next = nullptr;
            return;
        }
    }
}

}  // namespace

QLHID_Session *register_session(DeviceSession *session) {
    session->handle = next_handle.fetch_add(16);
    auto *handle = reinterpret_cast<QLHID_Session *>(session->handle);
    const ShardLock shard(handle);
    session->next = shard.live();
    shard.live() = session;
    return handle;
}

DeviceSession *session_of(QLHID_Session *handle) {
    const ShardLock shard(handle);
    return find(shard, handle);
}

bool session_frame_sizes(QLHID_Session *handle, int32_t *read_size, int32_t *write_size) {
    const ShardLock shard(handle);
    const DeviceSession *session = find(shard, handle);
    if (session == nullptr) {
        set_detail("the handle names no open session");
        return false;
    }
    *read_size = session->read_frame_size;
    *write_size = session->write_frame_size;
    return true;
}

bool session_set_limit(QLHID_Session *handle, uint32_t limit_ms) {
    const ShardLock shard(handle);
    DeviceSession *session = find(shard, handle);
    if (session == nullptr) {
        set_detail("the handle names no open session");
        return false;
    }
    session->limit_ms.store(limit_ms, std::memory_order_relaxed);
    return true;
}

bool session_cancel(QLHID_Session *handle) {
    const ShardLock shard(handle);
    DeviceSession *session = find(shard, handle);
    if (session == nullptr) {
        set_detail("the handle names no open session");
        return false;
    }
    session->cancel.store(true, std::memory_order_release);
    return true;
}

DeviceSession *withdraw_session(QLHID_Session *handle) {
    DeviceSession *session = nullptr;
    {
        const ShardLock shard(handle);
        session = find(shard, handle);
        if (session != nullptr && platform::lock_held_here(session->lock)) {
            session = nullptr;
        }
        if (session != nullptr) {
            unlink(shard, session);
        }
    }
    if (session == nullptr) {
        set_detail("the handle names no open session, or this thread is inside a call on it");
        return nullptr;
    }
    // Out of the registry, nobody new can join; the lock closes behind those
    // already in its queue. Another thread's Close cannot get here for it.
    platform::lock_close(session->lock);
    return session;
}

SessionTurn::SessionTurn(QLHID_Session *handle) {
    DeviceSession *session = nullptr;
    uint64_t ticket = 0;
    platform::Turn turn = platform::Turn::kClosed;
    {
        // Joining under the shard's lock keeps the session from being freed
        // before this call waits in its queue: Close waits for every waiter.
        const ShardLock shard(handle);
        session = find(shard, handle);
        if (session != nullptr) {
            turn = platform::lock_join(session->lock, &ticket);
        }
    }
    if (session == nullptr) {
        set_detail("the handle names no open session");
        return;
    }
    if (turn == platform::Turn::kTaken) {
        turn = platform::lock_wait(session->lock, ticket);
    }
    if (turn == platform::Turn::kTaken) {
        session_ = session;
    } else if (turn == platform::Turn::kHeldHere) {
        set_detail("this thread is inside a call on the session already (a progress function)");
    } else {
        set_detail("the session was closed while the call waited for its turn");
    }
}

SessionTurn::~SessionTurn() {
    if (session_ != nullptr) {
        platform::lock_release(session_->lock);
    }
}

}  // namespace qlhid

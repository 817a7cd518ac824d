// SPDX-License-Identifier: MIT
// An open session with one module.
#ifndef QLHID_USB_SESSION_H
#define QLHID_USB_SESSION_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "usb/deadline.h"
#include "usb/discovery.h"
#include "usb/frame_sizes.h"
#include "usb/registry.h"

struct QLHID_Session;

namespace qlhid {

// A buffer in whole cache lines: sessions on different threads never write
// into one line.
struct alignas(64) CacheLine {
    uint8_t bytes[64];
};
// Gives back a buffer's lines: to the heap, or, for one larger than
// kKeptBufferSize, its pages to the system.
struct LineRelease {
    size_t page_bytes = 0;  // the pages' size; 0 for lines from the heap
    void operator()(CacheLine *lines) const;
};
struct LineBuffer {
    std::unique_ptr<CacheLine[], LineRelease> lines;
    uint32_t size = 0;  // bytes it holds
};

// What receiving needs, kept with the session so that no request of a usual
// size allocates: grown when a larger answer comes, given back after an answer
// when larger than kKeptBufferSize, freed at Close.
struct ReceiveBuffers {
    LineBuffer frame;    // one frame as read
    LineBuffer message;  // the message being put together
    LineBuffer placed;   // one byte per frame index: 1 once placed
};

// The most a session keeps in each receive buffer between answers.
constexpr uint32_t kKeptBufferSize = 64 * 1024;

// `buffer` holding at least `wanted` bytes (grown when it holds fewer); null
// when memory runs out, the old contents then gone. Up to kKeptBufferSize
// from the heap, more in pages of its own (platform::pages_allocate).
uint8_t *grow(LineBuffer &buffer, uint32_t wanted);

// Frees each buffer that holds more than kKeptBufferSize bytes, so that one
// large answer does not keep its memory for the session's lifetime.
void give_back_large(ReceiveBuffers &buffers);

// Written on every request by the thread that holds it, so on cache lines of
// its own: sessions on different threads never share one.
struct alignas(64) DeviceSession {
    DeviceSlot *slot;
    int32_t write_frame_size;
    int32_t read_frame_size;
    platform::Lock *lock;
    // Set when a call ended without taking a whole answer from the module, so
    // frames it sent may still be waiting: the next call discards them first.
    // Read and written by the holder of `lock` only.
    bool resync;
    // The caller's handle for this session (never reused) and the registry's
    // link; both belong to the registry (usb/registry.h).
    uintptr_t handle;
    DeviceSession *next;
    // Used by the holder of `lock` only.
    ReceiveBuffers buffers;
    // The caller's wait limit for every answer (0: the library's own limits)
    // and the cancellation of the running call: set from any thread, read
    // when a call makes its deadline (usb/deadline.h).
    std::atomic<uint32_t> limit_ms{0};
    std::atomic<bool> cancel{false};
};

// The deadline of a call on `session` that is starting now, whose answers have
// the built-in idle limit `idle_ms`: the session's limit and cancellation in it.
Deadline session_deadline(const DeviceSession &session, uint32_t idle_ms);
// The same for a call that has just taken the session's turn: a cancellation
// left from before it (QLHID_Cancel when no call ran) is dropped first.
Deadline start_call(DeviceSession &session, uint32_t idle_ms);

// A heap copy of table entry `index`, opened, configured and claimed; null on failure.
DeviceSlot *open_slot(int32_t index);

}  // namespace qlhid

#endif

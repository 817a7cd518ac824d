// SPDX-License-Identifier: MIT
// The library's only view of the host system. One implementation file per host
// (platform_posix.cpp, platform_win32.cpp); the tests link a virtual one instead.
#ifndef QLHID_PLATFORM_PLATFORM_H
#define QLHID_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace qlhid::platform {

// Dynamic loading. load_library gives null when the library cannot be loaded;
// find_symbol gives null when it lacks the name. Nothing is ever unloaded.
void *load_library(const char *file_name);
void *find_symbol(void *library, const char *name);

// Why the calling thread's last load_library gave null: the loader's own words.
const char *load_failure();

// The file name of the shared library that carries the libusb-0.1 interface.
const char *usb_library_name();
// The file name of libusb-1.0, the other USB library; null where the host has none (Windows).
const char *usb1_library_name();

// Calls `each(context, name)` for every entry of the folder `path` in the
// order the host's file system lists them ("." and ".." left out); false when
// the folder cannot be read (or the host has no such folders: Windows).
bool list_folder(const char *path, void (*each)(void *context, const char *name), void *context);

// The text for a negative result of that library (errno values on Linux,
// libusb-win32's codes on Windows), written into `buffer`.
void usb_result_text(int result, char *buffer, size_t size);

// True when a transfer's result says that the module is no longer attached.
bool usb_result_means_gone(int result);

// A session's lock: takers get their turns in the order they asked (first
// come, first served), a thread that already holds it is told so instead of
// blocking, and closing it turns away everyone still waiting. lock_create
// gives null when out of memory. Nothing here throws.
struct Lock;
enum class Turn {
    kTaken,     // the caller's ticket was drawn, or its turn has come
    kClosed,    // the lock is closed (or closing): no turn will come
    kHeldHere,  // the calling thread holds the lock already
};
Lock *lock_create();
// Draws the caller's place in the queue (kTaken); the caller must then wait
// for it with lock_wait. kHeldHere or kClosed draw nothing.
Turn lock_join(Lock *lock, uint64_t *ticket);
// Waits until the ticket's turn comes (kTaken: the caller holds the lock) or
// the lock is closed (kClosed: the place is given up).
Turn lock_wait(Lock *lock, uint64_t ticket);
void lock_release(Lock *lock);
// True when the calling thread holds the lock.
bool lock_held_here(Lock *lock);
// Closes the lock: waits until its holder releases it, turns every waiter
// away (their lock_wait gives kClosed), waits until they have gone, and then
// holds it (kTaken). kHeldHere, and nothing done, on the holder's thread.
Turn lock_close(Lock *lock);
// Destroys a lock that nobody waits for (a closed one is held by its closer).
void lock_destroy(Lock *lock);

// The process-wide locks around the registry of open sessions, one for each of
// its shards, so that calls on different sessions do not meet: short holds only.
constexpr uint32_t kRegistryShards = 16;
void registry_lock(uint32_t shard);
void registry_unlock(uint32_t shard);

// The process-wide lock around the table of attached modules: shared by
// readers, held alone by a walk of the bus. Nothing here throws.
void table_lock_shared();
void table_unlock_shared();
void table_lock();
void table_unlock();

// The process-wide lock around the route of the library's lines (the log
// handler). Recursive: a thread that holds it may take it again (a handler
// that sets another handler). Nothing here throws.
void output_lock();
void output_unlock();

// Memory straight from the system, in whole pages, for buffers large enough
// that giving them back must return them to the system (the heap may keep what
// it is given). pages_allocate gives null when there is none; pages_release
// takes what it gave, with the same size.
void *pages_allocate(size_t size);
void pages_release(void *pages, size_t size);

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t tick_ms();
void sleep_ms(uint32_t ms);

struct LocalTime {
    int year;
    int month;  // 1 to 12
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};
LocalTime local_time();

// True when `byte` begins a two-byte character in the code page of the host's
// narrow file names; the byte after it belongs to the same character, whatever
// its value (a backslash included). Never true where file names are plain byte
// strings (POSIX).
bool is_lead_byte(uint8_t byte);

// The debugger output channel: silent unless something listens.
void debug_output(const char *line);

// The process's standard output.
void standard_output(const char *text);

}  // namespace qlhid::platform

#endif

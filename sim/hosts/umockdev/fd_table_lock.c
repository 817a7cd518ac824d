// SPDX-License-Identifier: MIT
// Preloaded by qlhid-sim ahead of umockdev's preload library, into the program
// it runs. umockdev's library keeps a table of the descriptors it emulates
// (every device node opened, netlink sockets) and adds and removes entries
// without a lock, so a program that opens and closes device nodes on several
// threads at once corrupts it: an entry is lost or left behind, and after
// fifty left behind the library aborts the program ("fd_map_add(): overflow",
// or "fd_map_remove(): did not find fd"). A program with one session per
// module on its own thread does exactly that, and is right to. Each call here
// that changes that table runs the next library's call under one lock, so the
// table changes one call at a time, as it assumes. Calls that only use a
// descriptor (read, write, ioctl) take no lock: with every change serialised
// and an entry removed before its number is freed, a lookup cannot meet a
// stale entry of the same number.
//
// umockdev's open also makes an entry when the open of an emulated node fails
// (the node removed between umockdev's look at the testbed and the open, as
// when a module reboots while the program walks the bus), under the number -1,
// and nothing removes it: enough reboots and the table overflows without any
// thread beside. So after a failed open this closes -1 through umockdev's
// close, which removes such an entry and otherwise does nothing.
#define _GNU_SOURCE
// Every name under its own symbol: with 64-bit file offsets asked for on a
// 32-bit system, the headers would turn open into open64, which is defined
// here as well.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/types.h>

// Recursive: a signal handler that closes a descriptor may interrupt a call
// that holds the lock on the same thread.
static pthread_mutex_t table_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// fork() takes the lock first, so that no other thread is inside a call when
// the child is made; the parent then lets it go, and the child, whose one
// thread is not the lock's owner there, starts with a new one.
static void lock_table(void) {
    pthread_mutex_lock(&table_lock);
}

static void unlock_table(void) {
    pthread_mutex_unlock(&table_lock);
}

static void renew_table_lock(void) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&table_lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

__attribute__((constructor)) static void guard_fork(void) {
    pthread_atfork(lock_table, unlock_table, renew_table_lock);
}

// The next library's function of that name, looked up on first use (another
// preloaded library may call before this one's constructor runs).
static void *next_function(void **slot, const char *name) {
    void *function = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (function == NULL) {
        function = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, function, __ATOMIC_RELEASE);
    }
    return function;
}

// open's mode is read only when the flags say a file may be made, as open
// itself does.
static mode_t mode_argument(int flags, va_list *arguments) {
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return (mode_t)va_arg(*arguments, int);
    }
    return 0;
}

// Defines `function` with `parameters`, calling the next library's function
// of the same name (of type `pointer`) with `call` under the lock. `prepare`
// runs first, outside it; `after` last, still under it.
#define LOCKED(result_type, function, parameters, pointer, call, prepare, after) \
    result_type function parameters {                                            \
        static void *next_slot;                                                  \
        prepare;                                                                 \
        const pointer next = (pointer)next_function(&next_slot, #function);      \
        lock_table();                                                            \
        result_type result = next call;                                          \
        after;                                                                   \
        unlock_table();                                                          \
        return result;                                                           \
    }

typedef int (*open_function)(const char *, int, ...);
typedef int (*openat_function)(int, const char *, int, ...);
typedef int (*open_2_function)(const char *, int);
typedef FILE *(*fopen_function)(const char *, const char *);
typedef int (*close_function)(int);
typedef int (*fclose_function)(FILE *);
typedef int (*socket_function)(int, int, int);

int close(int descriptor);

// After a failed open: the entry umockdev may have made for it goes (see
// above), with the open's errno kept.
static void forget_failed_open(int result) {
    if (result < 0) {
        const int error = errno;
        close(-1);
        errno = error;
    }
}

#define READ_MODE                                         \
    va_list arguments;                                    \
    va_start(arguments, flags);                           \
    const mode_t mode = mode_argument(flags, &arguments); \
    va_end(arguments)

LOCKED(int, open, (const char *path, int flags, ...), open_function, (path, flags, mode), READ_MODE,
       forget_failed_open(result))
LOCKED(int, open64, (const char *path, int flags, ...), open_function, (path, flags, mode),
       READ_MODE, forget_failed_open(result))
LOCKED(int, openat, (int directory, const char *path, int flags, ...), openat_function,
       (directory, path, flags, mode), READ_MODE, forget_failed_open(result))
LOCKED(int, openat64, (int directory, const char *path, int flags, ...), openat_function,
       (directory, path, flags, mode), READ_MODE, forget_failed_open(result))
LOCKED(int, __open_2, (const char *path, int flags), open_2_function, (path, flags), (void)0,
       forget_failed_open(result))
LOCKED(int, __open64_2, (const char *path, int flags), open_2_function, (path, flags), (void)0,
       forget_failed_open(result))
LOCKED(FILE *, fopen, (const char *path, const char *mode), fopen_function, (path, mode), (void)0,
       (void)0)
LOCKED(FILE *, fopen64, (const char *path, const char *mode), fopen_function, (path, mode), (void)0,
       (void)0)
LOCKED(int, close, (int descriptor), close_function, (descriptor), (void)0, (void)0)
LOCKED(int, fclose, (FILE * stream), fclose_function, (stream), (void)0, (void)0)
LOCKED(int, socket, (int domain, int type, int protocol), socket_function, (domain, type, protocol),
       (void)0, (void)0)

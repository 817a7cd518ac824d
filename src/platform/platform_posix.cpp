// SPDX-License-Identifier: MIT
// POSIX implementation of the platform seam.
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <sys/mman.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <cstdio>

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

const char *usb1_library_name() {
    return "libusb-1.0.so.0";
}

bool list_folder(const char *path, void (*each)(void *context, const char *name), void *context) {
    DIR *folder = opendir(path);
    if (folder == nullptr) {
        return false;
    }
    while (const dirent *entry = readdir(folder)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            each(context, entry->d_name);
        }
    }
    closedir(folder);
    return true;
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

// Debian's libusb-0.1 gives -ENODEV for a device that is gone; libusb-compat-0.1
// (over libusb-1.0) maps libusb-1.0's LIBUSB_ERROR_NO_DEVICE to -ENXIO.
bool usb_result_means_gone(int result) {
    return result == -ENODEV || result == -ENXIO;
}

// The locks are in locks.cpp, over host_threads.h.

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

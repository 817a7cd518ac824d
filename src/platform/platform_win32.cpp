// SPDX-License-Identifier: MIT
// Windows implementation of the platform seam.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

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

const char *usb1_library_name() {
    return nullptr;
}

bool list_folder(const char *, void (*)(void *, const char *), void *) {
    return false;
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

// The locks are in locks.cpp, over host_threads.h.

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

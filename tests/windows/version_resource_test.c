// SPDX-License-Identifier: MIT
// Reads the version resource of each file given, as Explorer and installers do
// (GetFileVersionInfo, VerQueryValue), and checks it against the version of
// qlhid.h: the fixed file and product versions, and the FileVersion and
// ProductVersion texts. Prints what it read; exits 1 on the first mismatch.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "qlhid.h"

static int check_file(const char *path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    static char data[65536];
    if (size == 0 || size > sizeof data || !GetFileVersionInfoA(path, 0, size, data)) {
        fprintf(stderr, "%s: no version resource (error %lu)\n", path, GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueA(data, "\\", (void **)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BDu) {
        fprintf(stderr, "%s: no fixed file information\n", path);
        return 1;
    }
    const DWORD expected_ms = (QLHID_VERSION_MAJOR << 16) | QLHID_VERSION_MINOR;
    const DWORD expected_ls = (DWORD)QLHID_VERSION_PATCH << 16;
    printf("%s: FILEVERSION %lu.%lu.%lu.%lu", path, fixed->dwFileVersionMS >> 16,
           fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
           fixed->dwFileVersionLS & 0xFFFF);
    int failures = fixed->dwFileVersionMS != expected_ms || fixed->dwFileVersionLS != expected_ls ||
                   fixed->dwProductVersionMS != expected_ms ||
                   fixed->dwProductVersionLS != expected_ls;
    static const char *const names[] = {"FileVersion", "ProductVersion", "ProductName",
                                        "OriginalFilename"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        char query[128];
        snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", names[i]);
        char *text = NULL;
        UINT text_length = 0;
        if (!VerQueryValueA(data, query, (void **)&text, &text_length) || text == NULL) {
            printf(", no %s", names[i]);
            failures = 1;
            continue;
        }
        printf(", %s \"%s\"", names[i], text);
        if (i < 2 && strcmp(text, QLHID_VERSION_STRING) != 0) {
            failures = 1;
        }
    }
    printf("\n");
    if (failures) {
        fprintf(stderr, "%s: the version resource is not %s\n", path, QLHID_VERSION_STRING);
    }
    return failures;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        failures |= check_file(argv[i]);
    }
    return failures;
}

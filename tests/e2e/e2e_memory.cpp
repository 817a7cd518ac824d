// SPDX-License-Identifier: MIT
// What sessions keep after a large answer, through the real libusb-0.1 (Linux:
// it reads the process's resident size).
//
//   e2e_memory run SESSIONS BYTES
//       inside qlhid-sim with SESSIONS modules: opens them all, then on each in
//       turn writes a configuration text of BYTES bytes and reads it back (an
//       answer of BYTES + 1 bytes); the sessions stay open. The resident
//       size is read before the sessions open and after every answer is taken,
//       with the caller's buffers given back: sessions that kept their answers'
//       buffers would hold SESSIONS times BYTES, so together they must hold
//       less than one answer. Prints both sizes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "qlhid.h"

namespace {

long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = -1;
    statm >> size >> resident;
    return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

// A buffer of its own pages, so that giving it back leaves nothing resident.
struct Pages {
    explicit Pages(size_t length) : size(length) {
        void *mapped =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t *>(mapped);
    }
    ~Pages() {
        if (bytes != nullptr) {
            munmap(bytes, size);
        }
    }
    Pages(const Pages &) = delete;
    Pages &operator=(const Pages &) = delete;
    size_t size;
    uint8_t *bytes;
};

void exchange(QLHID_Session *session, int index, uint32_t bytes, int *failed) {
    Pages text(bytes + 1);
    Pages answer(bytes + 1);
    if (text.bytes == nullptr || answer.bytes == nullptr) {
        ++*failed;
        return;
    }
    for (uint32_t i = 0; i < bytes; ++i) {
        text.bytes[i] = static_cast<uint8_t>('a' + (i + static_cast<uint32_t>(index)) % 26);
    }
    text.bytes[bytes] = 0;
    uint32_t length = bytes + 1;
    if (QLHID_SetConfig(session, 2, reinterpret_cast<const char *>(text.bytes)) != QLHID_SUCCESS ||
        QLHID_GetConfig(session, 2, answer.bytes, &length) != QLHID_SUCCESS ||
        length != bytes + 1 || std::memcmp(answer.bytes, text.bytes, bytes) != 0) {
        std::fprintf(stderr, "session %d: the answer of %u bytes did not come back whole: %s\n",
                     index, bytes, QLHID_LastError());
        ++*failed;
    }
}

void run(int sessions, uint32_t bytes) {
    if (!e2e::discovers(sessions)) {
        return;
    }
    const long before = resident_bytes();
    std::vector<QLHID_Session *> open(static_cast<size_t>(sessions), nullptr);
    for (int i = 0; i < sessions; ++i) {
        E2E_EQ(QLHID_Open(i, &open[static_cast<size_t>(i)]), QLHID_SUCCESS);
    }
    int failed = 0;
    for (int i = 0; i < sessions; ++i) {
        exchange(open[static_cast<size_t>(i)], i, bytes, &failed);
    }
    const long after = resident_bytes();
    E2E_EQ(failed, 0);
    std::printf(
        "%d sessions, one answer of %u bytes each: resident %ld KiB before, %ld KiB after\n",
        sessions, bytes + 1, before / 1024, after / 1024);
    E2E_CHECK(before > 0 && after > 0);
    E2E_CHECK(after - before < static_cast<long>(bytes));
    for (QLHID_Session *session : open) {
        E2E_EQ(QLHID_Close(session), QLHID_SUCCESS);
    }
}

}  // namespace

int main(int argc, char **argv) {
    return e2e::main_of(argc, argv, {"SESSIONS BYTES", [](char **a) {
                                         run(static_cast<int>(e2e::number(a[0])),
                                             static_cast<uint32_t>(e2e::number(a[1])));
                                     }});
}

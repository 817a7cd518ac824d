// SPDX-License-Identifier: MIT
// The peak memory of one QLHID_SendFile of a sparse file of MIB mebibytes,
// over the zero-cost libusb-0.1, every allocation of the process counted:
//
//   qlhid_send_file_peak MIB
//
// prints "heap_peak_bytes N" (the most heap bytes live at once during the
// transfer beyond those live before it) and "resident_peak_kib N" (the
// process's peak resident size). One transfer a process, so that the peak
// resident size is that transfer's.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "counting_allocator.h"
#include "qlhid.h"

int main(int argc, char **argv) {
    if (argc != 2 || std::atol(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: qlhid_send_file_peak MIB\n");
        return 2;
    }
    const auto bytes = static_cast<off_t>(std::atol(argv[1])) * 1024 * 1024;
    const std::string path = "qlhid-peak-" + std::to_string(getpid()) + ".bin";
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ftruncate(fd, bytes) != 0) {
        std::fprintf(stderr, "qlhid_send_file_peak: cannot make %s\n", path.c_str());
        return 1;
    }
    close(fd);
    QLHID_Session *session = nullptr;
    QLHID_SetUsbBackend(QLHID_USB_LIBUSB_0_1);  // the zero-cost bus is a libusb-0.1
    if (QLHID_Init() != QLHID_SUCCESS || QLHID_Open(0, &session) != QLHID_SUCCESS) {
        std::fprintf(stderr, "qlhid_send_file_peak: no module (run it over the zero-cost bus)\n");
        unlink(path.c_str());
        return 1;
    }
    const int64_t before = qlhid::bench::live_heap_bytes();
    qlhid::bench::reset_peak_heap();
    const int32_t status = QLHID_SendFile(session, 1, path.c_str(), nullptr, nullptr);
    const int64_t peak = qlhid::bench::peak_heap_bytes() - before;
    QLHID_Close(session);
    unlink(path.c_str());
    if (status != QLHID_SUCCESS) {
        std::fprintf(stderr, "qlhid_send_file_peak: the transfer failed: %d\n", status);
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("heap_peak_bytes %lld\nresident_peak_kib %ld\n", static_cast<long long>(peak),
                usage.ru_maxrss);
    return 0;
}

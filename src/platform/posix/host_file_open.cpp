// SPDX-License-Identifier: MIT
#include "platform/host_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace qlhid::platform {

// Opening without blocking keeps a FIFO or a device from holding the caller in
// open(); anything but a regular file is then refused.
std::FILE *open_regular(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = 0;  // not a regular file: no errno says that
        return nullptr;
    }
    std::FILE *file = fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

int64_t stream_size(std::FILE *file) {
    if (fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const int64_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    return end;
}

}  // namespace qlhid::platform

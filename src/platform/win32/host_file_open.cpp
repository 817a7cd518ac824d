// SPDX-License-Identifier: MIT
#include "platform/host_file_open.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace qlhid::platform {

std::FILE *open_regular(const char *path) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(file);
        errno = 0;  // not a regular file: no errno says that
        return nullptr;
    }
    return file;
}

int64_t stream_size(std::FILE *file) {
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const int64_t end = _ftelli64(file);
    if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    return end;
}

}  // namespace qlhid::platform

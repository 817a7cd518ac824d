// SPDX-License-Identifier: MIT
// The host's part of HostFile, one file per host (platform/<host>/host_file_open.cpp).
#ifndef QLHID_PLATFORM_HOST_FILE_OPEN_H
#define QLHID_PLATFORM_HOST_FILE_OPEN_H

#include <cstdint>
#include <cstdio>

namespace qlhid::platform {

// Opens `path` for binary reading when it is a regular file, without blocking
// on the way (a FIFO, a device). Null otherwise, with errno 0 when the file
// exists but is not a regular one.
std::FILE *open_regular(const char *path);

// The stream's size in bytes (seek to the end, tell, seek back); -1 on failure.
int64_t stream_size(std::FILE *file);

}  // namespace qlhid::platform

#endif

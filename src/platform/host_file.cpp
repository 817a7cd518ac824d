// SPDX-License-Identifier: MIT
#include "platform/host_file.h"

#include <cerrno>
#include <cstdlib>

#include "platform/host_file_open.h"

namespace qlhid::platform {

namespace {

// The file is read in blocks this large, whatever the pieces asked for: one
// system call brings sixteen frames' worth, the memory stays this block, and a
// file that shrinks while it is sent is still noticed at the next block.
constexpr size_t kReadBlock = 16 * 1024;

}  // namespace

HostFile::HostFile(const char *path) : file_(nullptr), open_error_(0) {
    errno = 0;
    file_ = open_regular(path);
    if (file_ == nullptr) {
        open_error_ = errno;
    } else {
        // Given a buffer of its own, or stdio keeps the one it sizes itself.
        block_ = static_cast<char *>(std::malloc(kReadBlock));
        if (block_ != nullptr && std::setvbuf(file_, block_, _IOFBF, kReadBlock) != 0) {
            std::free(block_);
            block_ = nullptr;
        }
    }
}

HostFile::~HostFile() {
    close();
}

void HostFile::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::free(block_);  // only once the stream that used it is closed
    block_ = nullptr;
}

int64_t HostFile::size() {
    return stream_size(file_);
}

size_t HostFile::read(uint8_t *into, size_t count) {
    errno = 0;
    const size_t got = std::fread(into, 1, count, file_);
    if (got < count && std::ferror(file_) != 0) {
        read_error_ = errno != 0 ? errno : EIO;
    }
    return got;
}

}  // namespace qlhid::platform

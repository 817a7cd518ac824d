# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux (Debian arm64), run under qemu-aarch64.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QLHID_CROSS_TRIPLET aarch64-linux-gnu)
set(QLHID_DEB_ARCH arm64)
set(QLHID_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

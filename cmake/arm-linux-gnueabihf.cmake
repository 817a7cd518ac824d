# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM Linux with the hard-float ABI (Debian armhf:
# ARMv7-A, VFPv3-D16, Thumb-2), run under qemu-arm.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QLHID_CROSS_TRIPLET arm-linux-gnueabihf)
set(QLHID_DEB_ARCH armhf)
set(QLHID_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

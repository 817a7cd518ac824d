# SPDX-License-Identifier: MIT
# The shared part of the Linux cross builds (aarch64-linux-gnu.cmake,
# arm-linux-gnueabihf.cmake): Debian's cross compilers, the target's libraries
# from Debian's multiarch packages (/usr/lib/<triplet>), and the few -dev
# packages that cannot be installed beside the build machine's own (libusb-dev,
# libumockdev-dev are not Multi-Arch: same) unpacked by scripts/setup into
# QLHID_CROSS_DEV_ROOT. Built programs run under qemu-user.
#
# Expects QLHID_CROSS_TRIPLET, QLHID_DEB_ARCH (the Debian architecture, which the
# packages carry), QLHID_CROSS_QEMU and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QLHID_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QLHID_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QLHID_CROSS_TRIPLET})

set(QLHID_CROSS_DEV_ROOT /opt/qlhid-cross/${QLHID_CROSS_TRIPLET} CACHE PATH
    "The target's -dev packages that are not co-installable, unpacked (scripts/setup)")
if(NOT EXISTS ${QLHID_CROSS_DEV_ROOT}/usr/include/usb.h)
  message(FATAL_ERROR "${QLHID_CROSS_DEV_ROOT}: the target's libusb-dev and libumockdev-dev "
                      "are not unpacked there; run scripts/setup")
endif()

# The unpacked packages first, then the multiarch folders of the machine.
set(CMAKE_FIND_ROOT_PATH ${QLHID_CROSS_DEV_ROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config: the target's .pc files only (umockdev's from the unpacked root,
# glib's from the multiarch folder).
set(ENV{PKG_CONFIG_LIBDIR}
    "${QLHID_CROSS_DEV_ROOT}/usr/lib/${QLHID_CROSS_TRIPLET}/pkgconfig:/usr/lib/${QLHID_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# usb.h (the same file for every architecture: its records take the target's
# sizes when compiled here).
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${QLHID_CROSS_DEV_ROOT}/usr/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${QLHID_CROSS_DEV_ROOT}/usr/include)

# Test programs, gtest discovery included, run under qemu-user with the
# target's libraries from the multiarch folders (libc6:<arch> provides the
# loader). Programs they start (qlhid-sim starts the program under test) run
# through the binfmt_misc entry scripts/setup registers.
find_program(QLHID_CROSS_QEMU_PROGRAM ${QLHID_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QLHID_CROSS_QEMU_PROGRAM})
# Emulated code runs several times slower: the tests' hang guards get room.
set(QLHID_TEST_TIME_SCALE 5 CACHE STRING "Factor of the tests' time limits (guards against hangs)")

# The target's JVM (Debian's openjdk-17-jre-headless of the target, unpacked
# by scripts/setup) runs the Java tests under qemu-user.
set(qlhid_target_java ${QLHID_CROSS_DEV_ROOT}/usr/lib/jvm/java-17-openjdk-${QLHID_DEB_ARCH}/bin/java)
if(EXISTS ${qlhid_target_java})
  set(QLHID_TARGET_JAVA ${qlhid_target_java} CACHE FILEPATH "The target's java, for the Java tests")
endif()

# The Java natives compile against the build machine's jni.h and its Linux
# jni_md.h (which sizes jlong by the target's long).
find_program(QLHID_HOST_JAVAC javac)
if(QLHID_HOST_JAVAC AND NOT JAVA_INCLUDE_PATH)
  file(REAL_PATH "${QLHID_HOST_JAVAC}" qlhid_host_javac)
  cmake_path(GET qlhid_host_javac PARENT_PATH qlhid_host_jdk)
  cmake_path(GET qlhid_host_jdk PARENT_PATH qlhid_host_jdk)
  if(EXISTS ${qlhid_host_jdk}/include/linux/jni_md.h)
    set(JAVA_INCLUDE_PATH ${qlhid_host_jdk}/include CACHE PATH "jni.h of the build machine's JDK")
    set(JAVA_INCLUDE_PATH2 ${qlhid_host_jdk}/include/linux CACHE PATH "jni_md.h for Linux")
  endif()
endif()

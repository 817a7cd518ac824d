# SPDX-License-Identifier: MIT
# Packages made by CPack from the install rules: on Linux the Debian packages
# libqlhid0, libqlhid-dev, qlhid-tools, qlhid-sim, libqlhid-java and python3-qlhid
# (cpack -G DEB, in
# <build>/packages); for Windows a ZIP bundle of the DLL, its import libraries,
# the header and the jar (cpack -G ZIP).
set(QLHID_PACKAGE_MAINTAINER "QLHIDLib developers <qlhidlib@example.org>" CACHE STRING
    "Maintainer named in the packages")
# Install components and the Debian package each one makes.
set(QLHID_PACKAGE_COMPONENTS runtime dev tools sim java python)
set(QLHID_PACKAGE_NAMES libqlhid0 libqlhid-dev qlhid-tools qlhid-sim libqlhid-java python3-qlhid)
if(NOT TARGET qlhid_python_metadata)
  # No Python interpreter at build time: no package of the Python binding.
  list(REMOVE_ITEM QLHID_PACKAGE_COMPONENTS python)
  list(REMOVE_ITEM QLHID_PACKAGE_NAMES python3-qlhid)
endif()
if(NOT TARGET qlhid-sim)
  # Built without the simulator (-DQLHID_BUILD_SIM=OFF): no package of it.
  list(REMOVE_ITEM QLHID_PACKAGE_COMPONENTS sim)
  list(REMOVE_ITEM QLHID_PACKAGE_NAMES qlhid-sim)
endif()

set(CPACK_PACKAGE_NAME QLHIDLib)
set(CPACK_PACKAGE_VENDOR "The QLHIDLib developers")
set(CPACK_PACKAGE_CONTACT "${QLHID_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  # One folder: bin/QLHIDLib.dll and qlhidctl.exe, lib/QLHIDLib.lib and
  # libQLHIDLib.dll.a, include/qlhid.h, share/java/qlhid*.jar, README.md,
  # LICENSE, CHANGELOG.md. The test programs, the Windows qlhid-sim and the
  # virtual libusb0.dll have no install rule.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host-side driver for the USB face and palm recognition module")
  set(QLHID_WINDOWS_BUNDLE QLHIDLib-${PROJECT_VERSION}-win64)
  set(CPACK_PACKAGE_FILE_NAME ${QLHID_WINDOWS_BUNDLE})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_COMPONENTS_ALL runtime dev java tools)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${QLHID_PACKAGE_COMPONENTS})
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A cross build's packages are of its target (the toolchain file names the
  # Debian architecture); otherwise CPack asks dpkg, which answers the build
  # machine's.
  if(CMAKE_CROSSCOMPILING AND QLHID_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QLHID_DEB_ARCH})
  endif()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QLHID_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The tools link the library of libqlhid0, made in the same run.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
  set(qlhid_exact "(= ${PROJECT_VERSION})")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqlhid0)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # The USB libraries are loaded at run time, so no tool finds them by itself:
  # libusb-0.1, which it always falls back to, and libusb-1.0, which it binds
  # by default where it loads.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libusb-0.1-4")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libusb-1.0-0")
  # Its shlibs file, and the ldconfig trigger instead of a call from the
  # maintainer scripts alone.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/libqlhid0/triggers "activate-noawait ldconfig\n")
  # Its symbols file (abi/libqlhid0.symbols): the version that brought each
  # export, so that programs depend on the oldest release that has what they use.
  configure_file(${PROJECT_SOURCE_DIR}/abi/libqlhid0.symbols
    ${PROJECT_BINARY_DIR}/debian/libqlhid0/symbols COPYONLY)
  # Scripts of our own, without the ldconfig call CPack would add (the trigger does it).
  foreach(script postinst postrm)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/libqlhid0.postinst
      ${PROJECT_BINARY_DIR}/debian/libqlhid0/${script} COPYONLY)
  endforeach()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/libqlhid0/triggers
    ${PROJECT_BINARY_DIR}/debian/libqlhid0/postinst ${PROJECT_BINARY_DIR}/debian/libqlhid0/postrm
    ${PROJECT_BINARY_DIR}/debian/libqlhid0/symbols)
  # The lintian tags each package is justified to carry, with the reasons.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/libqlhid0.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libqlhid0 COMPONENT runtime)
  if(TARGET qlhid_java)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/libqlhid-java.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libqlhid-java COMPONENT java)
  endif()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
      "host-side driver for the USB face and palm recognition module\n"
      "QLHIDLib finds attached face and palm recognition modules through\n"
      "libusb-1.0 (or libusb-0.1), opens sessions with them and carries\n"
      "requests, answers, files and firmware images over interrupt transfers.\n"
      "This package holds the shared library, with the natives of its Java\n"
      "binding.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqlhid-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libqlhid0 ${qlhid_exact}")
  find_program(QLHID_DOXYGEN doxygen)
  if(QLHID_DOXYGEN)
    # The API reference's pages (docs/CMakeLists.txt) use jQuery.
    string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libjs-jquery")
  endif()
  string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
      "development files of QLHIDLib, the recognition module driver\n"
      "The header qlhid.h, the link to the shared library, the CMake package\n"
      "(find_package(QLHIDLib)), the pkg-config file (qlhid) and the API\n"
      "reference in HTML.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qlhid-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libqlhid0 ${qlhid_exact}")
  string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION
      "bring-up tool for QLHIDLib, the recognition module driver\n"
      "qlhidctl brings face and palm recognition modules up, checks them and\n"
      "debugs them from a shell, with its bash completion, the udev rule that\n"
      "gives users access to the modules, and the Wireshark dissector of the\n"
      "modules' protocol.")

  set(CPACK_DEBIAN_SIM_PACKAGE_NAME qlhid-sim)
  set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
  # qlhid-sim preloads umockdev's library into the programs it runs; it is for
  # development and test hosts, so production hosts with qlhid-tools need
  # neither it nor umockdev.
  set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "umockdev")
  set(CPACK_DEBIAN_SIM_PACKAGE_SUGGESTS "qlhid-tools")
  string(CONCAT CPACK_COMPONENT_SIM_DESCRIPTION
      "virtual recognition modules for testing QLHIDLib programs\n"
      "qlhid-sim runs any program against virtual face and palm recognition\n"
      "modules on an emulated USB bus (umockdev), seen through the real\n"
      "libusb-0.1 or libusb-1.0: scripted answers and faults, captures and\n"
      "their replay, for tests without hardware.")

  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qlhid)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  # Pure Python over ctypes: the library it loads, and an interpreter of 3.9 or later.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libqlhid0 (>= ${PROJECT_VERSION}), python3 (>= 3.9)")
  string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION
      "Python binding of QLHIDLib, the recognition module driver\n"
      "The package qlhid drives face and palm recognition modules from Python\n"
      "3.9 and later through libQLHIDLib, over ctypes: one method per request,\n"
      "answers as str or bytes, every failure an exception of its kind.")

  set(CPACK_DEBIAN_JAVA_PACKAGE_NAME libqlhid-java)
  set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
  set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "libqlhid0 ${qlhid_exact}")
  string(CONCAT CPACK_COMPONENT_JAVA_DESCRIPTION
      "Java binding of QLHIDLib, the recognition module driver\n"
      "The class com.velmora.qlhidservice.QLHIDManager in qlhid.jar (Java 8\n"
      "class files), with its API documentation and sources in jars of their\n"
      "own.")
endif()
include(CPack)

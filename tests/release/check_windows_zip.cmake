# SPDX-License-Identifier: MIT
# Makes the Windows bundle (cpack -G ZIP) and checks what it holds: the DLL,
# both import libraries, the header, the jars, README, LICENSE and CHANGELOG,
# qlhidctl.exe when the tool is built, and no other program or DLL (the tests'
# virtual libusb0.dll above all).
#
#   cmake -DBUILD=<build> -DNAME=<QLHIDLib-X.Y.Z-win64> -DTOOL=ON|OFF -P check_windows_zip.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB old ${BUILD}/packages/*.zip)
if(old)
  file(REMOVE ${old})
endif()
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP WORKING_DIRECTORY ${BUILD}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${output}")
endif()
set(zip ${BUILD}/packages/${NAME}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} RESULT_VARIABLE result OUTPUT_VARIABLE listing)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${zip}")
endif()
string(REPLACE "\n" ";" entries "${listing}")

set(failures "")
set(shipped bin/QLHIDLib.dll)
if(TOOL)
  list(APPEND shipped bin/qlhidctl.exe)
endif()
foreach(required
    ${shipped} lib/QLHIDLib.lib lib/libQLHIDLib.dll.a include/qlhid.h
    share/java/qlhid.jar share/java/qlhid-javadoc.jar share/java/qlhid-sources.jar
    README.md LICENSE CHANGELOG.md)
  if(NOT "${NAME}/${required}" IN_LIST entries)
    string(APPEND failures "  missing: ${required}\n")
  endif()
endforeach()
foreach(entry IN LISTS entries)
  string(TOLOWER "${entry}" lower)
  string(REPLACE "${NAME}/" "" inside "${entry}")
  if(lower MATCHES "\\.(exe|dll)$" AND NOT inside IN_LIST shipped)
    string(APPEND failures "  not to be shipped: ${entry}\n")
  endif()
endforeach()
# The README is the Windows one: the driver, where libusb0.dll goes, the tool, linking.
file(MAKE_DIRECTORY ${BUILD}/zip-readme)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} ${NAME}/README.md
                WORKING_DIRECTORY ${BUILD}/zip-readme)
file(READ ${BUILD}/zip-readme/${NAME}/README.md readme)
foreach(needed "libusb0.dll" "libusb-win32" "qlhidctl.exe" "QLHIDLib.lib" "find_package(QLHIDLib")
  string(FIND "${readme}" "${needed}" at)
  if(at EQUAL -1)
    string(APPEND failures "  README.md says nothing of ${needed}\n")
  endif()
endforeach()
foreach(linux_only "apt" "/usr/" "pkg-config" "LD_LIBRARY_PATH")
  string(FIND "${readme}" "${linux_only}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "  README.md speaks of ${linux_only}: not the Windows README\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${zip}:\n${failures}")
endif()
list(LENGTH entries count)
message(STATUS "${zip}: ${count} entries, as shipped")

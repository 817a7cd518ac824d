# SPDX-License-Identifier: MIT
# The Windows ZIP's CMake package in use: unpacked into a folder of its own,
# find_package(QLHIDLib) gives a consumer linking MSVC's way lib/QLHIDLib.lib
# and a MinGW consumer lib/libQLHIDLib.dll.a; then a program compiled for the
# MSVC target is linked by lld-link against the .lib the package named, and
# runs (under Wine) beside the ZIP's QLHIDLib.dll.
#
#   cmake -DZIP=... -DNAME=... -DWORK=... -DPROBE=<windows_package> -DCLANG=... -DLLD_LINK=...
#         -DKERNEL32=... -DCLIENT=<msvc_client.c> -DEMULATOR=<wine-run> -P check_windows_cmake_package.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()
set(bundle ${WORK}/unpacked/${NAME})

function(probe view expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROBE} -B ${WORK}/probe-${view}
                          -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_PREFIX_PATH=${bundle} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "find_package(QLHIDLib) from the ZIP failed (${view}):\n${output}")
  endif()
  file(READ ${WORK}/probe-${view}/implib.txt implib)
  if(NOT implib STREQUAL "${bundle}/lib/${expected}")
    message(FATAL_ERROR "the ZIP's package gives a ${view} consumer ${implib}, not lib/${expected}")
  endif()
  message(STATUS "${view}: ${implib}")
  set(implib ${implib} PARENT_SCOPE)
endfunction()
probe(mingw libQLHIDLib.dll.a)
probe(msvc QLHIDLib.lib -DMSVC=1)

execute_process(
  COMMAND ${CLANG} --target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector -O1
          -Wall -Wextra -Werror -I${bundle}/include -c ${CLIENT} -o ${WORK}/client.obj
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${LLD_LINK} /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib
          /out:${WORK}/client.exe ${WORK}/client.obj ${implib} ${KERNEL32}
  COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${bundle}/bin/QLHIDLib.dll DESTINATION ${WORK})
execute_process(COMMAND ${EMULATOR} ${WORK}/client.exe WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the program linked against the ZIP's QLHIDLib.lib failed (${result}):\n${output}")
endif()
message(STATUS "linked by lld-link against the ZIP's QLHIDLib.lib and ran: ${output}")

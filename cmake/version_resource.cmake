# SPDX-License-Identifier: MIT
# qlhid_version_resource(TARGET FILE TYPE DESCRIPTION): on Windows, gives TARGET
# (shipped as FILE, of type VFT_DLL or VFT_APP) a version resource with the
# project's version, which the top level reads from include/qlhid.h.
function(qlhid_version_resource target file type description)
  if(NOT WIN32)
    return()
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright ")
  set(QLHID_RC_FILE ${file})
  set(QLHID_RC_TYPE ${type})
  set(QLHID_RC_DESCRIPTION "${description}")
  set(QLHID_RC_NAME ${target})
  set(QLHID_RC_COPYRIGHT "${copyright}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/win32/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

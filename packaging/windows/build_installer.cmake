# SPDX-License-Identifier: MIT
# Makes pbxlink-<version>-setup.exe: the site's component of the cross build installed into a
# staging directory, then makensis on installer.nsi. Included by the cross build's
# Win32Installer.cmake, which sets PBXLINK_BUILD, PBXLINK_VERSION, PBXLINK_COMPONENT and
# PBXLINK_NSIS_SCRIPT; MAKENSIS names the program, OUT the directory of the setup program.
cmake_minimum_required(VERSION 3.20)
if(NOT MAKENSIS)
  find_program(MAKENSIS makensis)
endif()
if(NOT MAKENSIS)
  message(FATAL_ERROR "makensis not found (apt-get install nsis): no setup program")
endif()
if(NOT OUT)
  set(OUT ${PBXLINK_BUILD})
endif()
set(stage ${OUT}/setup-stage)
set(setup ${OUT}/pbxlink-${PBXLINK_VERSION}-setup.exe)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${setup})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${PBXLINK_BUILD} --component ${PBXLINK_COMPONENT} --prefix ${stage}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot install the ${PBXLINK_COMPONENT} component of ${PBXLINK_BUILD} into ${stage}")
endif()
foreach(file pbxlink-host.exe pbxlink.dll pbxlink-trace.exe)
  if(NOT EXISTS ${stage}/${file})
    message(FATAL_ERROR "the cross build has no ${file}: the setup program needs it (make win32)")
  endif()
endforeach()
execute_process(COMMAND ${MAKENSIS} -V2 -NOCD -DVERSION=${PBXLINK_VERSION} -DSTAGE=${stage} -DOUTFILE=${setup}
                        ${PBXLINK_NSIS_SCRIPT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${setup})
  message(FATAL_ERROR "makensis failed on ${PBXLINK_NSIS_SCRIPT}")
endif()
file(SIZE ${setup} size)
message(STATUS "${setup}: ${size} bytes")

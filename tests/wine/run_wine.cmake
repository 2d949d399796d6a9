# SPDX-License-Identifier: MIT
# Runs the Windows test host under Wine in a private prefix, without a display, and fails
# unless it ends with "N passed, 0 failed".
cmake_minimum_required(VERSION 3.20)
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEARCH} win32)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
# Local time half a day and a half hour away from UTC, often on another date: a driver that
# took UTC for local time would write the wrong times, dates and trace file names.
set(ENV{TZ} "ACST-9:30")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

if(NOT EXISTS ${HOST})
  message(FATAL_ERROR "${HOST} is missing: run make win32")
endif()

# The first use creates the prefix. One run at a time, however many start together: they would
# share the prefix's creation and the trace files beside the test host.
file(MAKE_DIRECTORY ${PREFIX})
file(LOCK ${PREFIX}.lock GUARD PROCESS TIMEOUT 600 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "cannot lock ${PREFIX}.lock: ${locked}")
endif()
if(NOT EXISTS ${PREFIX}/pbxlink-prefix-ready)
  execute_process(COMMAND ${WINEBOOT} -i RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 300)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wineboot -i failed (${rc}): ${out}")
  endif()
  execute_process(COMMAND ${WINESERVER} -w TIMEOUT 120)
  file(WRITE ${PREFIX}/pbxlink-prefix-ready "")
endif()

get_filename_component(host_dir ${HOST} DIRECTORY)
execute_process(COMMAND ${WINE} ${HOST} ${TRANSCRIPTS}
  WORKING_DIRECTORY ${host_dir}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
file(LOCK ${PREFIX}.lock RELEASE)
message("${out}")
if(err)
  message("stderr: ${err}")
endif()
string(STRIP "${out}" out)
string(REGEX MATCH "[^\n]*$" last "${out}")
if(NOT rc EQUAL 0 OR NOT last MATCHES "^[0-9]+ passed, 0 failed$")
  message(FATAL_ERROR "the Windows test host failed (exit ${rc}): ${last}")
endif()

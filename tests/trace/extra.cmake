# The trace reader's tests join pbxlink_tests; they read trace files written by the real driver.
if(PBXLINK_TOOLS)
  target_link_libraries(pbxlink_tests PRIVATE pbxtrace_core)
  target_compile_definitions(pbxlink_tests PRIVATE PBXLINK_TRACE_EXE="$<TARGET_FILE:pbxlink-trace>")
  add_dependencies(pbxlink_tests pbxlink-trace)
else()
  file(GLOB PBXLINK_TRACE_UNIT_TESTS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  set_source_files_properties(${PBXLINK_TRACE_UNIT_TESTS} PROPERTIES HEADER_FILE_ONLY ON)
endif()

# A busy hotel's month on the real driver (an injected clock, real trace files): a library for
# the tests and a program for measuring pbxlink-trace on it.
if(PBXLINK_TOOLS)
  add_library(pbxtrace_month_traffic STATIC ${CMAKE_CURRENT_LIST_DIR}/month_traffic.cpp)
  target_include_directories(pbxtrace_month_traffic PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(pbxtrace_month_traffic PUBLIC pbxcore)
  target_link_libraries(pbxlink_tests PRIVATE pbxtrace_month_traffic)
  add_executable(pbxtrace_month ${CMAKE_CURRENT_LIST_DIR}/month_main.cpp)
  target_link_libraries(pbxtrace_month PRIVATE pbxtrace_month_traffic)
endif()

# The report of a generated month rendered by Chromium headless: its main elements present and
# not empty, a silent console, a drawn timeline. Skipped (77) only when chromium is absent.
if(PBXLINK_TOOLS)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    add_test(NAME trace_report_renders_in_chromium
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/report_in_browser.py
              $<TARGET_FILE:pbxlink-trace> $<TARGET_FILE:pbxtrace_month> ${CMAKE_CURRENT_BINARY_DIR}/trace-browser)
    set_tests_properties(trace_report_renders_in_chromium PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS e2e)
    # --json read by a JSON parser, its counts against --summary --json.
    add_test(NAME trace_json_is_one_valid_object_per_line
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/json_lines.py
              $<TARGET_FILE:pbxlink-trace> $<TARGET_FILE:pbxtrace_month> ${CMAKE_CURRENT_BINARY_DIR}/trace-json)
    set_tests_properties(trace_json_is_one_valid_object_per_line PROPERTIES TIMEOUT 120)
  else()
    message(STATUS "python3 not found: the trace report is not rendered in a browser, its JSON not parsed (make deps)")
  endif()
endif()

# The Windows form: trace files of the 32-bit DLL written under Wine, read as the Linux ones.
if(PBXLINK_TOOLS)
  add_executable(pbxtrace_windows_check ${CMAKE_CURRENT_LIST_DIR}/windows_check.cpp ${PROJECT_SOURCE_DIR}/tests/e2e/transcript.cpp)
  target_include_directories(pbxtrace_windows_check PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(pbxtrace_windows_check PRIVATE pbxtrace_core ${CMAKE_DL_LIBS})
  target_compile_definitions(pbxtrace_windows_check PRIVATE PBXLINK_SHARED_LIBRARY="$<TARGET_FILE:pbxlink>")
  # Its own directory: the Linux library writes its trace files beside the checker.
  set_target_properties(pbxtrace_windows_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/trace-windows-check)
  add_dependencies(pbxtrace_windows_check pbxlink)
  set(PBXLINK_TRACE_WIN32 ${PROJECT_SOURCE_DIR}/build/win32)
  find_program(PBXLINK_TRACE_WINE wine)
  find_program(PBXLINK_TRACE_WINEBOOT wineboot)
  find_program(PBXLINK_TRACE_WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/lib/i386-linux-gnu/wine)
  if(EXISTS ${PBXLINK_TRACE_WIN32}/tests/wine/pbxlink_wine_host.exe AND PBXLINK_TRACE_WINE AND PBXLINK_TRACE_WINEBOOT
     AND PBXLINK_TRACE_WINESERVER)
    add_test(NAME trace_reads_the_windows_dlls_trace_files_as_the_linux_ones
      COMMAND ${CMAKE_COMMAND} -DWINE=${PBXLINK_TRACE_WINE} -DWINEBOOT=${PBXLINK_TRACE_WINEBOOT}
              -DWINESERVER=${PBXLINK_TRACE_WINESERVER} -DPREFIX=${PBXLINK_TRACE_WIN32}/wineprefix
              -DHOST=${PBXLINK_TRACE_WIN32}/tests/wine/pbxlink_wine_host.exe
              -DDLL=${PBXLINK_TRACE_WIN32}/tests/wine/pbxlink.dll
              -DCHECKER=$<TARGET_FILE:pbxtrace_windows_check> -DWORK=${CMAKE_CURRENT_BINARY_DIR}/trace-windows
              -DTRANSCRIPTS=${PROJECT_SOURCE_DIR}/tests/data/transcripts
              -P ${CMAKE_CURRENT_LIST_DIR}/windows_traces.cmake)
    set_tests_properties(trace_reads_the_windows_dlls_trace_files_as_the_linux_ones PROPERTIES TIMEOUT 600 LABELS e2e)
  else()
    message(STATUS "no Windows test host in ${PBXLINK_TRACE_WIN32} or no wine (make win32, make deps): "
      "the Windows DLL's trace files are not read")
  endif()
endif()

# The reference host with the real driver against the simulator on loopback, its trace file
# read back against the simulator's own log; built on the tools' end-to-end support.
if(PBXLINK_TOOLS)
  add_executable(pbxtrace_chain_e2e ${CMAKE_CURRENT_LIST_DIR}/chain_traces_e2e.cpp
    ${PROJECT_SOURCE_DIR}/tests/tools/e2e/chain.cpp ${PROJECT_SOURCE_DIR}/tests/tools/e2e/process.cpp)
  target_include_directories(pbxtrace_chain_e2e PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools ${PROJECT_SOURCE_DIR}/tests/tools/e2e)
  target_link_libraries(pbxtrace_chain_e2e PRIVATE pbxtrace_core pbxhost_core pbxexchange_core GTest::gtest GTest::gtest_main)
  target_compile_definitions(pbxtrace_chain_e2e PRIVATE
    PBXLINK_HOST_EXE="$<TARGET_FILE:pbxlink-host>"
    PBXLINK_EXCHANGE_EXE="$<TARGET_FILE:pbxlink-exchange>"
    PBXLINK_SHARED_LIBRARY="$<TARGET_FILE:pbxlink>")
  add_dependencies(pbxtrace_chain_e2e pbxlink pbxlink-host pbxlink-exchange)
  gtest_discover_tests(pbxtrace_chain_e2e DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS e2e)
endif()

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
  else()
    message(STATUS "python3 not found: the trace report is not rendered in a browser (make deps)")
  endif()
endif()

# The trace reader's tests join pbxlink_tests; they read trace files written by the real driver.
if(PBXLINK_TOOLS)
  target_link_libraries(pbxlink_tests PRIVATE pbxtrace_core)
  target_compile_definitions(pbxlink_tests PRIVATE PBXLINK_TRACE_EXE="$<TARGET_FILE:pbxlink-trace>")
  add_dependencies(pbxlink_tests pbxlink-trace)
else()
  file(GLOB PBXLINK_TRACE_UNIT_TESTS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  set_source_files_properties(${PBXLINK_TRACE_UNIT_TESTS} PROPERTIES HEADER_FILE_ONLY ON)
endif()

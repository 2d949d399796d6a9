# The tools' unit tests join pbxlink_tests; their end-to-end tests drive the real executables,
# the real shared library, loopback sockets and pseudo-terminals from a binary of their own.
if(PBXLINK_TOOLS)
  # Imported targets are seen only where they were found: the tools' libraries bring these along.
  find_package(SQLite3 REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(pbxlink_tests PRIVATE pbxhost_core pbxexchange_core)

  file(GLOB PBXLINK_TOOLS_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/e2e/*.cpp)
endif()
if(PBXLINK_TOOLS AND PBXLINK_TOOLS_E2E_SOURCES)
  add_executable(pbxlink_tools_e2e ${PBXLINK_TOOLS_E2E_SOURCES})
  target_include_directories(pbxlink_tools_e2e PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(pbxlink_tools_e2e PRIVATE pbxhost_core pbxexchange_core GTest::gtest GTest::gtest_main)
  target_compile_definitions(pbxlink_tools_e2e PRIVATE
    PBXLINK_HOST_EXE="$<TARGET_FILE:pbxlink-host>"
    PBXLINK_EXCHANGE_EXE="$<TARGET_FILE:pbxlink-exchange>"
    PBXLINK_SHARED_LIBRARY="$<TARGET_FILE:pbxlink>"
    PBXLINK_NOT_A_DRIVER="$<TARGET_FILE:SQLite::SQLite3>")
  add_dependencies(pbxlink_tools_e2e pbxlink pbxlink-host pbxlink-exchange)
  gtest_discover_tests(pbxlink_tools_e2e DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS e2e)
endif()
if(NOT PBXLINK_TOOLS)
  # Without the tools their unit tests have nothing to test.
  file(GLOB PBXLINK_TOOLS_UNIT_TESTS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  set_source_files_properties(${PBXLINK_TOOLS_UNIT_TESTS} PROPERTIES HEADER_FILE_ONLY ON)
endif()

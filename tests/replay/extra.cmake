# The replay's unit tests join pbxlink_tests with the tools (tests/tools/extra.cmake links the
# simulator's library); its end-to-end runs drive the real executables from a binary of their own.
if(NOT PBXLINK_TOOLS)
  file(GLOB PBXLINK_REPLAY_UNIT_TESTS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  set_source_files_properties(${PBXLINK_REPLAY_UNIT_TESTS} PROPERTIES HEADER_FILE_ONLY ON)
  return()
endif()
target_include_directories(pbxlink_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tools)

add_executable(pbxlink_replay_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e/replay_e2e_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tools/e2e/process.cpp ${CMAKE_CURRENT_LIST_DIR}/../e2e/transcript.cpp)
# A directory of its own: the transcripts' trace files are written beside the binary.
set_target_properties(pbxlink_replay_e2e PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/replay)
target_include_directories(pbxlink_replay_e2e PRIVATE ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../tools
  ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(pbxlink_replay_e2e PRIVATE pbxexchange_core GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(pbxlink_replay_e2e PRIVATE
  PBXLINK_HOST_EXE="$<TARGET_FILE:pbxlink-host>"
  PBXLINK_EXCHANGE_EXE="$<TARGET_FILE:pbxlink-exchange>"
  PBXLINK_SHARED_LIBRARY="$<TARGET_FILE:pbxlink>"
  PBXLINK_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/../data")
add_dependencies(pbxlink_replay_e2e pbxlink pbxlink-host pbxlink-exchange)
gtest_discover_tests(pbxlink_replay_e2e DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180 LABELS e2e)

# A Windows site's trace file, written by pbxlink-host.exe and the DLL under Wine, played again on
# Linux: only when the cross build (make win32) made both, as for the Wine tests.
set(PBXLINK_REPLAY_WIN32_HOST ${PROJECT_SOURCE_DIR}/build/win32/tools/pbxlink-host.exe)
set(PBXLINK_REPLAY_WIN32_DLL ${PROJECT_SOURCE_DIR}/build/win32/src/pbxlink.dll)
find_program(PBXLINK_REPLAY_WINE wine)
find_program(PBXLINK_REPLAY_WINEBOOT wineboot)
find_program(PBXLINK_REPLAY_WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/lib/i386-linux-gnu/wine)
find_program(PBXLINK_REPLAY_FLOCK flock)
find_program(PBXLINK_REPLAY_PERL perl)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/build/win32/CMakeCache.txt OR NOT EXISTS ${PBXLINK_REPLAY_WIN32_HOST})
  message(STATUS "no pbxlink-host.exe in build/win32 (make win32): a Windows site's trace is not replayed")
elseif(PBXLINK_REPLAY_WINE AND PBXLINK_REPLAY_WINEBOOT AND PBXLINK_REPLAY_WINESERVER AND PBXLINK_REPLAY_FLOCK
       AND PBXLINK_REPLAY_PERL)
  # A prefix of its own: the other Wine tests may be using theirs.
  add_test(NAME replay_of_a_windows_trace_under_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/replay_under_wine.sh ${PBXLINK_REPLAY_WINE} ${PBXLINK_REPLAY_WINEBOOT}
            ${PBXLINK_REPLAY_WINESERVER} ${PROJECT_SOURCE_DIR}/build/win32/wineprefix-replay ${PBXLINK_REPLAY_WIN32_HOST}
            ${PBXLINK_REPLAY_WIN32_DLL} $<TARGET_FILE:pbxlink-exchange> $<TARGET_FILE:pbxlink-host> $<TARGET_FILE:pbxlink>)
  set_tests_properties(replay_of_a_windows_trace_under_wine PROPERTIES TIMEOUT 300 LABELS e2e)
else()
  message(STATUS "wine, flock or perl not found: a Windows site's trace is not replayed (make deps)")
endif()

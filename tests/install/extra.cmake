# The installation as a host developer meets it: cmake --install into a scratch prefix, the example
# host built against it with find_package and with pkg-config and run over loopback against the
# installed simulator; the installed reference host finding the installed driver; the unit file;
# the version the tools print. The unit test of the host's library choice joins pbxlink_tests.
if(NOT PBXLINK_TOOLS OR WIN32)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/library_choice_test.cpp PROPERTIES HEADER_FILE_ONLY ON)
  return()
endif()

add_test(NAME host_version_names_project_version
  COMMAND $<TARGET_FILE:pbxlink-host> --version)
set_tests_properties(host_version_names_project_version PROPERTIES
  PASS_REGULAR_EXPRESSION "^pbxlink-host ${PROJECT_VERSION}( \\([^)]+\\))?\n$")
add_test(NAME exchange_version_names_project_version
  COMMAND $<TARGET_FILE:pbxlink-exchange> --version)
set_tests_properties(exchange_version_names_project_version PROPERTIES
  PASS_REGULAR_EXPRESSION "^pbxlink-exchange ${PROJECT_VERSION}( \\([^)]+\\))?\n$")

add_test(NAME installed_package_builds_and_runs_example_host
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installed_package.sh
    ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install-check ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND}
    ${CMAKE_C_COMPILER} ${PROJECT_VERSION} ${CMAKE_INSTALL_LIBDIR}
    # The example is built with the build's own flags: a sanitized driver loads only into a sanitized host.
    "${CMAKE_C_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}")
set_tests_properties(installed_package_builds_and_runs_example_host PROPERTIES TIMEOUT 300 LABELS install)

find_program(PBXLINK_SYSTEMD_ANALYZE systemd-analyze)
if(PBXLINK_SYSTEMD_ANALYZE)
  add_test(NAME service_unit_verifies
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/verify_unit.sh ${PBXLINK_SYSTEMD_ANALYZE}
      ${PROJECT_BINARY_DIR}/packaging/pbxlink-host.service)
  set_tests_properties(service_unit_verifies PROPERTIES SKIP_RETURN_CODE 77)
else()
  message(STATUS "systemd-analyze not found: the service unit is not verified")
endif()

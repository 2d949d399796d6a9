# A request served while memory runs out at each allocation in turn; a binary of its own, since it
# replaces the allocator and wraps the C heap where the driver makes the host's string objects.
add_executable(pbxlink_request_allocation_failures ${CMAKE_CURRENT_LIST_DIR}/allocation_failures.cpp)
target_link_libraries(pbxlink_request_allocation_failures PRIVATE pbxtest_support GTest::gtest GTest::gtest_main)
target_link_options(pbxlink_request_allocation_failures PRIVATE -Wl,--wrap=malloc)
gtest_discover_tests(pbxlink_request_allocation_failures DISCOVERY_TIMEOUT 60)

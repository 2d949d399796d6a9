# The trace writer with allocations failing at the day's limit; a binary of its own, as it
# replaces the allocator.
add_executable(pbxlink_trace_allocation ${CMAKE_CURRENT_LIST_DIR}/trace_allocation.cpp)
target_link_libraries(pbxlink_trace_allocation PRIVATE pbxtest_support GTest::gtest GTest::gtest_main)
gtest_discover_tests(pbxlink_trace_allocation DISCOVERY_TIMEOUT 60)

# The hotel day under every failure a callback can answer and every allocation failing in turn; a
# binary of its own, since it replaces the allocator and wraps the C heap to follow string objects.
add_executable(pbxlink_day_faults ${CMAKE_CURRENT_LIST_DIR}/day_faults.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/hotel_day.cpp ${PROJECT_SOURCE_DIR}/tests/support/hotel_heap.cpp)
target_include_directories(pbxlink_day_faults PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(pbxlink_day_faults PRIVATE pbxcore GTest::gtest GTest::gtest_main)
target_link_options(pbxlink_day_faults PRIVATE
  -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free)
gtest_discover_tests(pbxlink_day_faults DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)

# The transcript player joins the unit-test binary beside the transcript tests that use it.
target_sources(pbxlink_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/transcript.cpp)

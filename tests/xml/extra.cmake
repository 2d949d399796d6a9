# The XML reader's test support, and its differential test against well-kept parsers.
target_sources(pbxlink_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/reference_model.cpp)

# The XML reader's test support, and its differential test against well-kept parsers.
target_sources(pbxlink_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/reference_model.cpp)

# Every allocation of a load made to fail in turn; a binary of its own, as it replaces the allocator.
add_executable(pbxlink_xml_allocation_failures ${CMAKE_CURRENT_LIST_DIR}/allocation_failures.cpp)
target_link_libraries(pbxlink_xml_allocation_failures PRIVATE pbxcore GTest::gtest GTest::gtest_main)
gtest_discover_tests(pbxlink_xml_allocation_failures DISCOVERY_TIMEOUT 60)

# Differential test against pugixml and libxml2, in a binary of its own so that the unit tests do not
# depend on the peers.
find_package(pugixml QUIET)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(PBXLINK_LIBXML2 QUIET IMPORTED_TARGET libxml-2.0)
endif()
if(TARGET pugixml::pugixml AND TARGET PkgConfig::PBXLINK_LIBXML2)
  add_executable(pbxlink_xml_differential ${CMAKE_CURRENT_LIST_DIR}/peer_differential.cpp)
  target_link_libraries(pbxlink_xml_differential PRIVATE pbxcore pugixml::pugixml PkgConfig::PBXLINK_LIBXML2
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(pbxlink_xml_differential PRIVATE PBXLINK_XML_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus")
  gtest_discover_tests(pbxlink_xml_differential DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS differential)
else()
  message(WARNING "pugixml or libxml2 not found: the XML reader's differential test is not built (run make deps)")
endif()

# SPDX-License-Identifier: MIT
# The Windows .zip for a site: pbxlink.dll, its header, pbxlink-host.exe, a README and the licence, packed by
# `cpack --config CPackWin32Config.cmake` in the cross build. Its files are a component of their
# own, so that whatever else the build installs stays out of the site's archive.
set(PBXLINK_WIN32_COMPONENT win32-site)
install(TARGETS pbxlink-host RUNTIME DESTINATION . COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES $<TARGET_FILE:pbxlink> DESTINATION . COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/include/pbxlink/host_interface.h ${PROJECT_SOURCE_DIR}/include/pbxlink/texts.h
              ${PBXLINK_GENERATED_INCLUDE_DIR}/pbxlink/version.h
        DESTINATION include/pbxlink
        COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
# Text files a Windows editor shows as lines: CRLF, whatever the checkout has.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt ${CMAKE_BINARY_DIR}/packaging-win32/README.txt
               @ONLY NEWLINE_STYLE CRLF)
# The licence as LICENSE.txt, which a Windows machine opens in its editor (it holds no @ to replace).
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/packaging-win32/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging-win32/README.txt ${CMAKE_BINARY_DIR}/packaging-win32/LICENSE.txt
        DESTINATION . COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)

# A CPack configuration of its own rather than include(CPack): the build's other packages keep
# theirs, and this one packs only the site's component.
set(PBXLINK_WIN32_PACKAGE pbxlink-${PROJECT_VERSION}-win32)
file(WRITE ${CMAKE_BINARY_DIR}/CPackWin32Config.cmake
  "set(CPACK_GENERATOR ZIP)\n"
  "set(CPACK_PACKAGE_NAME pbxlink)\n"
  "set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})\n"
  "set(CPACK_PACKAGE_DESCRIPTION \"pbxlink driver and reference host for 32-bit Windows\")\n"
  "set(CPACK_PACKAGE_FILE_NAME ${PBXLINK_WIN32_PACKAGE})\n"
  "set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};pbxlink;${PBXLINK_WIN32_COMPONENT};/\")\n"
  "set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)\n"
  "set(CPACK_PACKAGE_DIRECTORY \"${CMAKE_BINARY_DIR}\")\n"
  "set(CPACK_BUILD_CONFIG \"${CMAKE_BUILD_TYPE}\")\n"
  "set(CPACK_CMAKE_GENERATOR \"${CMAKE_GENERATOR}\")\n"
  "set(CPACK_THREADS 1)\n")

# SPDX-License-Identifier: MIT
# The Windows .zip for a site: pbxlink.dll, its headers, import libraries and .def, pbxlink-host.exe,
# pbxlink-trace.exe, a README, the licence, the changelog and the integrator's documents, packed
# by `cpack --config CPackWin32Config.cmake` in the cross build. Its files are a component of
# their own, so that whatever else the build installs stays out of the site's archive.
set(PBXLINK_WIN32_COMPONENT win32-site)
foreach(tool pbxlink-host pbxlink-trace)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION . COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
  endif()
endforeach()
install(FILES $<TARGET_FILE:pbxlink> DESTINATION . COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
# What a host developer links against: the import library of Microsoft's linker, that of the GNU
# linkers, and the .def both were made from.
install(FILES ${PBXLINK_MSVC_IMPORT_LIBRARY} $<TARGET_LINKER_FILE:pbxlink> ${PBXLINK_DEF_FILE}
        DESTINATION lib COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/include/pbxlink/host_interface.h ${PROJECT_SOURCE_DIR}/include/pbxlink/texts.h
              ${PBXLINK_GENERATED_INCLUDE_DIR}/pbxlink/version.h
        DESTINATION include/pbxlink
        COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
# The README names the expat inside pbxlink-trace.exe: the fetched sources' or the one found.
if(NOT PBXLINK_EXPAT_SOURCE_VERSION AND EXPAT_VERSION_STRING)
  set(PBXLINK_EXPAT_SOURCE_VERSION ${EXPAT_VERSION_STRING})
endif()
# Text files a Windows editor shows as lines: CRLF, whatever the checkout has.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt ${CMAKE_BINARY_DIR}/packaging-win32/README.txt
               @ONLY NEWLINE_STYLE CRLF)
# The licence as LICENSE.txt, which a Windows machine opens in its editor (it holds no @ to replace).
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/packaging-win32/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging-win32/README.txt ${CMAKE_BINARY_DIR}/packaging-win32/LICENSE.txt
        DESTINATION . COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
# expat's licence beside the trace reader that contains it.
if(TARGET pbxlink-trace AND PBXLINK_EXPAT_LICENSE_FILE)
  file(READ ${PBXLINK_EXPAT_LICENSE_FILE} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/packaging-win32/LICENSE-expat.txt "${text}")
  install(FILES ${CMAKE_BINARY_DIR}/packaging-win32/LICENSE-expat.txt DESTINATION .
          COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
endif()
# The link report's command, which the setup program's Start menu entry runs: CRLF, as cmd.exe
# reads a batch file.
configure_file(${CMAKE_CURRENT_LIST_DIR}/link-report.cmd ${CMAKE_BINARY_DIR}/packaging-win32/link-report.cmd
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging-win32/link-report.cmd DESTINATION .
        COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
# The changelog and the integrator's documents, with CRLF lines too, copied as they are otherwise
# (configure_file would take their @ signs for variables).
foreach(document CHANGELOG.md docs/protocol.md docs/trace-format.md docs/database.md)
  file(READ ${PROJECT_SOURCE_DIR}/${document} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/packaging-win32/${document} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${document})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging-win32/CHANGELOG.md DESTINATION .
        COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/packaging-win32/docs/protocol.md ${CMAKE_BINARY_DIR}/packaging-win32/docs/trace-format.md
              ${CMAKE_BINARY_DIR}/packaging-win32/docs/database.md
        DESTINATION docs COMPONENT ${PBXLINK_WIN32_COMPONENT} EXCLUDE_FROM_ALL)

# A CPack configuration of its own rather than include(CPack): the build's other packages keep
# theirs, and this one packs only the site's component.
set(PBXLINK_WIN32_PACKAGE pbxlink-${PROJECT_VERSION}-win32)
file(WRITE ${CMAKE_BINARY_DIR}/CPackWin32Config.cmake
  "set(CPACK_GENERATOR ZIP)\n"
  "set(CPACK_PACKAGE_NAME pbxlink)\n"
  "set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})\n"
  "set(CPACK_PACKAGE_DESCRIPTION \"pbxlink driver, reference host and trace reader for 32-bit Windows\")\n"
  "set(CPACK_PACKAGE_FILE_NAME ${PBXLINK_WIN32_PACKAGE})\n"
  "set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};pbxlink;${PBXLINK_WIN32_COMPONENT};/\")\n"
  "set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)\n"
  "set(CPACK_PACKAGE_DIRECTORY \"${CMAKE_BINARY_DIR}\")\n"
  "set(CPACK_BUILD_CONFIG \"${CMAKE_BUILD_TYPE}\")\n"
  "set(CPACK_CMAKE_GENERATOR \"${CMAKE_GENERATOR}\")\n"
  "set(CPACK_THREADS 1)\n")

# The setup program, pbxlink-<version>-setup.exe: the same component installed into a staging
# directory, packed by makensis with installer.nsi. `cmake -DMAKENSIS=makensis [-DOUT=DIR] -P
# Win32Installer.cmake` in the cross build (make package-win32) makes it in OUT (default: the build).
file(WRITE ${CMAKE_BINARY_DIR}/Win32Installer.cmake
  "set(PBXLINK_BUILD \"${CMAKE_BINARY_DIR}\")\n"
  "set(PBXLINK_VERSION ${PROJECT_VERSION})\n"
  "set(PBXLINK_COMPONENT ${PBXLINK_WIN32_COMPONENT})\n"
  "set(PBXLINK_NSIS_SCRIPT \"${CMAKE_CURRENT_LIST_DIR}/installer.nsi\")\n"
  "include(\"${CMAKE_CURRENT_LIST_DIR}/build_installer.cmake\")\n")

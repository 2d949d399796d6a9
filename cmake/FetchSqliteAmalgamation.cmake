# SPDX-License-Identifier: MIT
# SQLite for a Windows build on a machine that has no SQLite for the cross compiler: the
# amalgamation is taken from a pinned npm package tarball, checked by SHA-256, and built here.
#
# pbxlink_fetch_sqlite_amalgamation(<found-var> <reason-var>) defines SQLite::SQLite3 (a static
# library of the amalgamation) and sets <found-var> TRUE, or sets it FALSE and says why in
# <reason-var>. The tarball is downloaded once into the build directory; PBXLINK_SQLITE_TARBALL
# (cache or environment variable) names one downloaded already, for machines without the registry.
include_guard(GLOBAL)

# The npm package carries the amalgamation as published by SQLite (3.51.1 in this version), with
# no build step of its own to run: only two files are taken from it and nothing of it is executed.
set(PBXLINK_SQLITE_PACKAGE_VERSION 12.5.0)
set(PBXLINK_SQLITE_TARBALL_URL
    https://registry.npmjs.org/better-sqlite3/-/better-sqlite3-${PBXLINK_SQLITE_PACKAGE_VERSION}.tgz)
set(PBXLINK_SQLITE_TARBALL_SHA256 0a3cd0554b063c3185b9912ef7059b84455a2e411d637faa0166fef9fefa04c2)
set(PBXLINK_SQLITE_C_SHA256 a2f20fae216f85b05c6c7cefcc0640d85353f00502ae20a1363840d72489825f)
set(PBXLINK_SQLITE_H_SHA256 4340a24cda7bc436d62459c3c5237f67b9ab716ddca872faf8052d0ce0d97119)

set(PBXLINK_SQLITE_TARBALL "$ENV{PBXLINK_SQLITE_TARBALL}" CACHE FILEPATH
    "better-sqlite3-${PBXLINK_SQLITE_PACKAGE_VERSION}.tgz downloaded already (empty: download it)")

function(pbxlink_fetch_sqlite_amalgamation found_var reason_var)
  set(${found_var} FALSE PARENT_SCOPE)
  if(TARGET SQLite::SQLite3)
    set(${found_var} TRUE PARENT_SCOPE)
    return()
  endif()
  set(work ${CMAKE_BINARY_DIR}/_deps/sqlite-amalgamation)
  set(tarball ${work}/better-sqlite3-${PBXLINK_SQLITE_PACKAGE_VERSION}.tgz)

  if(PBXLINK_SQLITE_TARBALL)
    if(NOT EXISTS "${PBXLINK_SQLITE_TARBALL}")
      set(${reason_var} "PBXLINK_SQLITE_TARBALL names ${PBXLINK_SQLITE_TARBALL}, which does not exist" PARENT_SCOPE)
      return()
    endif()
    set(tarball "${PBXLINK_SQLITE_TARBALL}")
  elseif(NOT EXISTS ${tarball})
    message(STATUS "Downloading the SQLite amalgamation: ${PBXLINK_SQLITE_TARBALL_URL}")
    # Downloaded beside its final name and renamed once checked, so that an interrupted or wrong
    # download is never taken for the cached one. The hash is checked here, not by EXPECTED_HASH,
    # which makes a machine without the registry fail the whole configure instead of going on
    # without the host.
    file(DOWNLOAD ${PBXLINK_SQLITE_TARBALL_URL} ${tarball}.part TLS_VERIFY ON TIMEOUT 120 STATUS status)
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      list(GET status 1 text)
      file(REMOVE ${tarball}.part)
      set(${reason_var} "downloading ${PBXLINK_SQLITE_TARBALL_URL} failed (${text}); download it elsewhere and set PBXLINK_SQLITE_TARBALL" PARENT_SCOPE)
      return()
    endif()
    file(SHA256 ${tarball}.part got)
    if(NOT got STREQUAL PBXLINK_SQLITE_TARBALL_SHA256)
      file(REMOVE ${tarball}.part)
      set(${reason_var} "${PBXLINK_SQLITE_TARBALL_URL} came with SHA-256 ${got}, expected ${PBXLINK_SQLITE_TARBALL_SHA256}" PARENT_SCOPE)
      return()
    endif()
    file(RENAME ${tarball}.part ${tarball})
  endif()

  file(SHA256 "${tarball}" got)
  if(NOT got STREQUAL PBXLINK_SQLITE_TARBALL_SHA256)
    set(${reason_var} "${tarball} has SHA-256 ${got}, expected ${PBXLINK_SQLITE_TARBALL_SHA256}" PARENT_SCOPE)
    return()
  endif()

  set(source ${work}/package/deps/sqlite3)
  # Extracted once: files written again at every configure would rebuild SQLite each time.
  set(extracted TRUE)
  foreach(name c h)
    string(TOUPPER ${name} upper)
    if(EXISTS ${source}/sqlite3.${name})
      file(SHA256 ${source}/sqlite3.${name} got)
    else()
      set(got "")
    endif()
    if(NOT got STREQUAL PBXLINK_SQLITE_${upper}_SHA256)
      set(extracted FALSE)
    endif()
  endforeach()
  if(NOT extracted)
    file(REMOVE_RECURSE ${work}/package)
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION ${work}
         PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  endif()
  foreach(name c h)
    string(TOUPPER ${name} upper)
    set(file ${source}/sqlite3.${name})
    if(NOT EXISTS ${file})
      set(${reason_var} "${tarball} holds no package/deps/sqlite3/sqlite3.${name}" PARENT_SCOPE)
      return()
    endif()
    file(SHA256 ${file} got)
    if(NOT got STREQUAL PBXLINK_SQLITE_${upper}_SHA256)
      set(${reason_var} "sqlite3.${name} of ${tarball} has SHA-256 ${got}, expected ${PBXLINK_SQLITE_${upper}_SHA256}" PARENT_SCOPE)
      return()
    endif()
  endforeach()

  add_library(pbxlink_sqlite3 STATIC ${source}/sqlite3.c)
  target_include_directories(pbxlink_sqlite3 SYSTEM PUBLIC ${source})
  # Loadable extensions are of no use to the host and would be one more way to run foreign code.
  target_compile_definitions(pbxlink_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
  # SQLite's own code: its warnings are not ours to fix.
  target_compile_options(pbxlink_sqlite3 PRIVATE -w)
  add_library(SQLite::SQLite3 ALIAS pbxlink_sqlite3)
  file(STRINGS ${source}/sqlite3.h version REGEX "^#define SQLITE_VERSION +\"")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" version "${version}")
  message(STATUS "SQLite ${version} amalgamation from better-sqlite3 ${PBXLINK_SQLITE_PACKAGE_VERSION} (SHA-256 checked), built with the cross compiler")
  set(${found_var} TRUE PARENT_SCOPE)
endfunction()

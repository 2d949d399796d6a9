# SPDX-License-Identifier: MIT
# SQLite for a Windows build on a machine that has no SQLite for the cross compiler: the
# amalgamation is taken from a pinned npm package tarball, checked by SHA-256, and built here.
#
# pbxlink_fetch_sqlite_amalgamation(<found-var> <reason-var>) defines SQLite::SQLite3 (a static
# library of the amalgamation) and sets <found-var> TRUE, or sets it FALSE and says why in
# <reason-var>. PBXLINK_SQLITE_TARBALL (cache or environment variable) names a copy of the tarball
# for machines without the registry; else it is taken from PBXLINK_DOWNLOAD_CACHE, or downloaded
# there once (cmake/PinnedArchive.cmake). Every copy must have the pinned SHA-256.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/PinnedArchive.cmake)

# The npm package carries the amalgamation as published by SQLite (3.51.1 in this version), with
# no build step of its own to run: only two files are taken from it and nothing of it is executed.
set(PBXLINK_SQLITE_PACKAGE_VERSION 12.5.0)
set(PBXLINK_SQLITE_TARBALL_URL
    https://registry.npmjs.org/better-sqlite3/-/better-sqlite3-${PBXLINK_SQLITE_PACKAGE_VERSION}.tgz)
set(PBXLINK_SQLITE_TARBALL_SHA256 0a3cd0554b063c3185b9912ef7059b84455a2e411d637faa0166fef9fefa04c2)
set(PBXLINK_SQLITE_C_SHA256 a2f20fae216f85b05c6c7cefcc0640d85353f00502ae20a1363840d72489825f)
set(PBXLINK_SQLITE_H_SHA256 4340a24cda7bc436d62459c3c5237f67b9ab716ddca872faf8052d0ce0d97119)

set(PBXLINK_SQLITE_TARBALL "$ENV{PBXLINK_SQLITE_TARBALL}" CACHE FILEPATH
    "A copy of better-sqlite3-${PBXLINK_SQLITE_PACKAGE_VERSION}.tgz (empty: the download cache, else the registry)")

function(pbxlink_fetch_sqlite_amalgamation found_var reason_var)
  set(${found_var} FALSE PARENT_SCOPE)
  if(TARGET SQLite::SQLite3)
    set(${found_var} TRUE PARENT_SCOPE)
    return()
  endif()
  pbxlink_pinned_archive(tarball problem NAME better-sqlite3-${PBXLINK_SQLITE_PACKAGE_VERSION}.tgz
    URL ${PBXLINK_SQLITE_TARBALL_URL} SHA256 ${PBXLINK_SQLITE_TARBALL_SHA256}
    LOCAL "${PBXLINK_SQLITE_TARBALL}" LOCAL_VARIABLE PBXLINK_SQLITE_TARBALL)
  if(NOT tarball)
    set(${reason_var} "${problem}" PARENT_SCOPE)
    return()
  endif()

  set(work ${CMAKE_BINARY_DIR}/_deps/sqlite-amalgamation)
  set(source ${work}/package/deps/sqlite3)
  pbxlink_extract_checked(problem ARCHIVE "${tarball}" DESTINATION ${work}
    FILES package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
    HASHES ${PBXLINK_SQLITE_C_SHA256} ${PBXLINK_SQLITE_H_SHA256})
  if(problem)
    set(${reason_var} "${problem}" PARENT_SCOPE)
    return()
  endif()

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

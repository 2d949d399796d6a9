# SPDX-License-Identifier: MIT
# expat for a Windows build, which Debian has for the machine only: the C sources of libexpat
# 2.7.1 are taken from Debian's pool copy of the upstream release (the tag's source archive, as
# Debian's expat package is built from it), checked by SHA-256, and built here as a static
# library with the cross compiler.
#
# pbxlink_fetch_expat_source(<found-var> <reason-var>) defines EXPAT::EXPAT, sets
# PBXLINK_EXPAT_LICENSE_FILE to expat's licence and PBXLINK_EXPAT_SOURCE_VERSION to the version its
# expat.h declares, and sets <found-var> TRUE, or sets it FALSE and says why in <reason-var>. PBXLINK_EXPAT_TARBALL (cache or environment variable) names a copy of
# the tarball for machines without Debian's mirrors; else it is taken from PBXLINK_DOWNLOAD_CACHE,
# or downloaded there once (cmake/PinnedArchive.cmake).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/PinnedArchive.cmake)

# Only the library's sources and its licence are taken from the archive; none of its build steps
# are run: the configuration header they would write is written below.
set(PBXLINK_EXPAT_VERSION 2.7.1)
set(PBXLINK_EXPAT_TARBALL_NAME expat_${PBXLINK_EXPAT_VERSION}.orig.tar.gz)
set(PBXLINK_EXPAT_TARBALL_URL http://deb.debian.org/debian/pool/main/e/expat/${PBXLINK_EXPAT_TARBALL_NAME})
# Plain HTTP, as Debian's mirrors serve it: the hash below is what makes the download trusted. It
# is the one the Debian maintainer's signed expat_2.7.1-2.dsc gives for this file.
set(PBXLINK_EXPAT_TARBALL_SHA256 85372797ff0673a8fc4a6be16466bb5a0ca28c0dcf3c6f7ac1686b4a3ba2aabb)
# The archive's top folder, and expat's folder inside it.
set(PBXLINK_EXPAT_ARCHIVE_DIR libexpat-R_2_7_1/expat)
# Each file taken, with its SHA-256.
set(PBXLINK_EXPAT_FILES
  COPYING 31b15de82aa19a845156169a17a5488bf597e561b2c318d159ed583139b25e87
  lib/xmlparse.c 633b272fa893dfbef539edbba35f1b11ecf09a13b89189105b0dfa6c7ecfc3bf
  lib/xmlrole.c 71fb52aa302cf6f56e41943009965804f49ff2210d9bd15b258f70aaf70db772
  lib/xmltok.c 5b16c671ccc42496374762768e4bf48f614aecfd2025a07925b8d94244aec645
  lib/xmltok_impl.c a3fe18ff32b21fbcb7c190895c68158404e1b9fb449db6431bc08b261dc03938
  lib/xmltok_ns.c 6ce6d03193279078d55280150fe91e7370370b504a6c123a79182f28341f3e90
  lib/ascii.h 42f8b392c70366743eacbc60ce021389ccaa333598dd49eef6ee5c93698ca205
  lib/asciitab.h 1cc0ae749019fc0e488cd1cf245f6beaa6d4f7c55a1fc797e5aa40a408bc266b
  lib/expat.h 7c16a5cf0eea844ae579db083b8d75f23a71859cac77e3c4cb7a8fa3b7621685
  lib/expat_external.h 7ca9ed28dd5e08eac425931894fabd4c876db8f4be26f9b9a33c2e4f70a0d6c3
  lib/iasciitab.h ad8b01e9f323cc4208bcd22241df383d7e8641fe3c8b3415aa513de82531f89f
  lib/internal.h 6af6e8fbf5c83c1431464a2811b10ea2d1ff64c0eabfd9f18b1d4e53bf400c35
  lib/latin1tab.h eab66226da100372e01e42e1cbcd8ac2bbbb5c1b5f95d735289cc85c7a8fc2ba
  lib/nametab.h 67dcf415d37a4b692a6a8bb46f990c02d83f2ef3d01a65cd61c8594a084246f2
  lib/siphash.h f537add526ecda8389503b7ef45fb52b6217e4dc171dcc3a8dc6903ff6134726
  lib/utf8tab.h 8cd26bd461d334d5e1caedb3af4518d401749f2fc66d56208542b29085159c18
  lib/winconfig.h e70948500d34dfcba4e9f0b305319dfe2a937c7cbfb687905128b56e1a6f8b33
  lib/xmlrole.h 228470eb9181a9a7575b63137edcb61b817ee4e0923faffdbeba29e07c939713
  lib/xmltok.h 6b8919dc951606dc6f2b0175f8955a9ced901ce8bd08db47f291b6c04227ae7f
  lib/xmltok_impl.h f05ad4fe5e98429a7349ff04f57192cac58c324601f2a2e5e697ab0bc05d36d5)

set(PBXLINK_EXPAT_TARBALL "$ENV{PBXLINK_EXPAT_TARBALL}" CACHE FILEPATH
    "A copy of ${PBXLINK_EXPAT_TARBALL_NAME} (empty: the download cache, else Debian's mirror)")

# What expat's configure would find for 32-bit Windows, and the features Debian's expat has, so
# that pbxlink-trace.exe reads a trace file as the Linux tool does. Entropy for the hash salt
# needs no setting on Windows: expat calls rand_s, which MinGW's runtime looks up in msvcrt.dll
# and, on Windows XP, whose msvcrt.dll lacks it, replaces by RtlGenRandom (SystemFunction036 of
# advapi32.dll, there since XP), both found at run time; so the executable imports neither, and
# expat's own weak fallback of time and process id is reached only when both are missing.
set(PBXLINK_EXPAT_CONFIG_HEADER [[
/* expat_config.h for 32-bit Windows (mingw-w64 i686), written by pbxlink's build. */
#ifndef EXPAT_CONFIG_H
#define EXPAT_CONFIG_H 1
/* x86: little-endian */
#define BYTEORDER 1234
/* Context kept around the parse position, for the error reports */
#define XML_CONTEXT_BYTES 1024
/* Parameter entities and DTDs, general entities, namespaces */
#define XML_DTD 1
#define XML_GE 1
#define XML_NS 1
#endif
]])

function(pbxlink_fetch_expat_source found_var reason_var)
  set(${found_var} FALSE PARENT_SCOPE)
  if(TARGET EXPAT::EXPAT)
    set(${found_var} TRUE PARENT_SCOPE)
    return()
  endif()
  pbxlink_pinned_archive(tarball problem NAME ${PBXLINK_EXPAT_TARBALL_NAME}
    URL ${PBXLINK_EXPAT_TARBALL_URL} SHA256 ${PBXLINK_EXPAT_TARBALL_SHA256}
    LOCAL "${PBXLINK_EXPAT_TARBALL}" LOCAL_VARIABLE PBXLINK_EXPAT_TARBALL)
  if(NOT tarball)
    set(${reason_var} "${problem}" PARENT_SCOPE)
    return()
  endif()

  set(work ${CMAKE_BINARY_DIR}/_deps/expat)
  set(source ${work}/${PBXLINK_EXPAT_ARCHIVE_DIR})
  set(files "")
  set(hashes "")
  set(list ${PBXLINK_EXPAT_FILES})
  while(list)
    list(POP_FRONT list file hash)
    list(APPEND files ${PBXLINK_EXPAT_ARCHIVE_DIR}/${file})
    list(APPEND hashes ${hash})
  endwhile()
  pbxlink_extract_checked(problem ARCHIVE "${tarball}" DESTINATION ${work} FILES ${files} HASHES ${hashes})
  if(problem)
    set(${reason_var} "${problem}" PARENT_SCOPE)
    return()
  endif()
  # Written only when it changes, so that a new configure does not rebuild expat.
  file(CONFIGURE OUTPUT ${work}/config/expat_config.h CONTENT "${PBXLINK_EXPAT_CONFIG_HEADER}" @ONLY)

  add_library(pbxlink_expat STATIC ${source}/lib/xmlparse.c ${source}/lib/xmlrole.c ${source}/lib/xmltok.c)
  target_include_directories(pbxlink_expat SYSTEM PUBLIC ${source}/lib)
  target_include_directories(pbxlink_expat PRIVATE ${work}/config)
  # A static library: its functions are neither imported nor exported.
  target_compile_definitions(pbxlink_expat PUBLIC XML_STATIC)
  # expat's own code: its warnings are not ours to fix.
  target_compile_options(pbxlink_expat PRIVATE -w)
  add_library(EXPAT::EXPAT ALIAS pbxlink_expat)
  # Its licence goes with every copy of the programs that contain it.
  set(PBXLINK_EXPAT_LICENSE_FILE ${source}/COPYING PARENT_SCOPE)
  file(STRINGS ${source}/lib/expat.h version REGEX "^#define XML_(MAJOR|MINOR|MICRO)_VERSION ")
  string(REGEX REPLACE "[^;]* ([0-9]+)(;|$)" "\\1." version "${version}")
  string(REGEX REPLACE "\\.$" "" version "${version}")
  set(PBXLINK_EXPAT_SOURCE_VERSION ${version} PARENT_SCOPE)
  message(STATUS "expat ${version} sources from ${PBXLINK_EXPAT_TARBALL_NAME} (SHA-256 checked), built with the cross compiler")
  set(${found_var} TRUE PARENT_SCOPE)
endfunction()

# SPDX-License-Identifier: MIT
# The XML benchmark's peers built here, with the compiler and flags that build pbxlink, as static
# libraries: their release sources are taken from Debian's source packages (the upstream tarballs
# that Debian's packages are built from), at pinned URLs, checked by SHA-256, extracted into the
# build directory. For the benchmark only: nothing of them is linked into the driver.
#
# pbxlink_fetch_xml_peer(<name> <found-var>) defines the target pbxbench_<name> and sets
# <found-var> TRUE, or says why not in a message and sets it FALSE: the benchmark then leaves that
# peer built here out. Known names: pugixml, tinyxml2. The tarballs are downloaded once into
# the build directory; PBXLINK_XML_PEER_TARBALLS (cache or environment variable) names a folder
# that holds them already, for machines without the mirror.
include_guard(GLOBAL)

set(PBXLINK_DEBIAN_POOL http://deb.debian.org/debian/pool/main)

set(PBXLINK_PEER_pugixml_VERSION 1.13)
set(PBXLINK_PEER_pugixml_FILE pugixml_1.13.orig.tar.gz)
set(PBXLINK_PEER_pugixml_URL ${PBXLINK_DEBIAN_POOL}/p/pugixml/${PBXLINK_PEER_pugixml_FILE})
set(PBXLINK_PEER_pugixml_SHA256 5c5ad5d7caeb791420408042a7d88c2c6180781bf218feca259fd9d840a888e1)
set(PBXLINK_PEER_pugixml_DIR pugixml-1.13)
set(PBXLINK_PEER_pugixml_SOURCES src/pugixml.cpp)
set(PBXLINK_PEER_pugixml_FILES src/pugixml.cpp src/pugixml.hpp src/pugiconfig.hpp)
set(PBXLINK_PEER_pugixml_INCLUDE src)
set(PBXLINK_PEER_pugixml_NAMESPACE pugi)

# Debian repacks tinyxml2 without some of its test resources; the library's two files are upstream's.
set(PBXLINK_PEER_tinyxml2_VERSION 9.0.0)
set(PBXLINK_PEER_tinyxml2_FILE tinyxml2_9.0.0+dfsg.orig.tar.xz)
set(PBXLINK_PEER_tinyxml2_URL ${PBXLINK_DEBIAN_POOL}/t/tinyxml2/${PBXLINK_PEER_tinyxml2_FILE})
set(PBXLINK_PEER_tinyxml2_SHA256 96510f47a5db537f70dff3e83dd71fd2180cbba4aa76c589a549467e7f34bc9b)
set(PBXLINK_PEER_tinyxml2_DIR tinyxml2-9.0.0)
set(PBXLINK_PEER_tinyxml2_SOURCES tinyxml2.cpp)
set(PBXLINK_PEER_tinyxml2_FILES tinyxml2.cpp tinyxml2.h)
set(PBXLINK_PEER_tinyxml2_INCLUDE .)
set(PBXLINK_PEER_tinyxml2_NAMESPACE tinyxml2)

set(PBXLINK_XML_PEER_TARBALLS "$ENV{PBXLINK_XML_PEER_TARBALLS}" CACHE PATH
    "Folder holding the XML peers' source tarballs downloaded already (empty: download them)")

# The flags every C++ file of this build is compiled with, as the benchmark prints them.
function(pbxlink_build_flags out_var)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    string(APPEND flags " -fPIC")
  endif()
  string(STRIP "${flags}" flags)
  string(REGEX REPLACE " +" " " flags "${flags}")
  set(${out_var} "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} ${flags}" PARENT_SCOPE)
endfunction()

function(pbxlink_fetch_xml_peer name found_var)
  set(${found_var} FALSE PARENT_SCOPE)
  if(TARGET pbxbench_${name})
    set(${found_var} TRUE PARENT_SCOPE)
    return()
  endif()
  set(file ${PBXLINK_PEER_${name}_FILE})
  set(url ${PBXLINK_PEER_${name}_URL})
  set(sha256 ${PBXLINK_PEER_${name}_SHA256})
  set(work ${CMAKE_BINARY_DIR}/_deps/xml-peers)
  set(tarball ${work}/${file})

  if(PBXLINK_XML_PEER_TARBALLS AND EXISTS "${PBXLINK_XML_PEER_TARBALLS}/${file}")
    set(tarball "${PBXLINK_XML_PEER_TARBALLS}/${file}")
  elseif(NOT EXISTS ${tarball})
    message(STATUS "Downloading ${name} ${PBXLINK_PEER_${name}_VERSION} for the XML benchmark: ${url}")
    # Downloaded beside its final name and renamed once checked, so that an interrupted or wrong
    # download is never taken for the cached one; a failure leaves the peer out, not the build.
    file(DOWNLOAD ${url} ${tarball}.part TIMEOUT 120 STATUS status)
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      list(GET status 1 text)
      file(REMOVE ${tarball}.part)
      message(STATUS "XML benchmark: ${name} is not built here: downloading ${url} failed (${text}); "
                     "download it elsewhere into a folder named by PBXLINK_XML_PEER_TARBALLS")
      return()
    endif()
    file(SHA256 ${tarball}.part got)
    if(NOT got STREQUAL sha256)
      file(REMOVE ${tarball}.part)
      message(STATUS "XML benchmark: ${name} is not built here: ${url} came with SHA-256 ${got}, expected ${sha256}")
      return()
    endif()
    file(RENAME ${tarball}.part ${tarball})
  endif()

  file(SHA256 "${tarball}" got)
  if(NOT got STREQUAL sha256)
    message(STATUS "XML benchmark: ${name} is not built here: ${tarball} has SHA-256 ${got}, expected ${sha256}")
    return()
  endif()

  # Extracted once, the tarball's hash remembered beside the files: files written again at every
  # configure would rebuild the peer each time.
  set(source ${work}/${PBXLINK_PEER_${name}_DIR})
  set(stamp ${work}/${name}.extracted)
  set(extracted "")
  if(EXISTS ${stamp})
    file(READ ${stamp} extracted)
  endif()
  if(NOT extracted STREQUAL sha256)
    file(REMOVE_RECURSE ${source})
    set(patterns "")
    foreach(member ${PBXLINK_PEER_${name}_FILES})
      list(APPEND patterns ${PBXLINK_PEER_${name}_DIR}/${member})
    endforeach()
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION ${work} PATTERNS ${patterns})
    file(WRITE ${stamp} ${sha256})
  endif()
  set(sources "")
  foreach(member ${PBXLINK_PEER_${name}_FILES})
    if(NOT EXISTS ${source}/${member})
      message(STATUS "XML benchmark: ${name} is not built here: ${tarball} holds no ${PBXLINK_PEER_${name}_DIR}/${member}")
      file(REMOVE ${stamp})
      return()
    endif()
  endforeach()
  foreach(member ${PBXLINK_PEER_${name}_SOURCES})
    list(APPEND sources ${source}/${member})
  endforeach()

  add_library(pbxbench_${name} STATIC EXCLUDE_FROM_ALL ${sources})
  target_include_directories(pbxbench_${name} SYSTEM PUBLIC ${source}/${PBXLINK_PEER_${name}_INCLUDE})
  # The peer's own code: its warnings are not ours to fix, and warning options change no code.
  target_compile_options(pbxbench_${name} PRIVATE -w)
  # Its namespace renamed, so that Debian's shared library of the same peer can be timed in the same
  # program beside it; the code generated is the same.
  target_compile_definitions(pbxbench_${name} PUBLIC ${PBXLINK_PEER_${name}_NAMESPACE}=pbxbench_${name}_here)
  set_property(TARGET pbxbench_${name} PROPERTY PBXLINK_PEER_VERSION ${PBXLINK_PEER_${name}_VERSION})
  set_property(TARGET pbxbench_${name} PROPERTY PBXLINK_PEER_ORIGIN ${file})
  message(STATUS "XML benchmark: ${name} ${PBXLINK_PEER_${name}_VERSION} built here from ${file} (SHA-256 checked)")
  set(${found_var} TRUE PARENT_SCOPE)
endfunction()

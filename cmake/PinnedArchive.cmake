# SPDX-License-Identifier: MIT
# A third-party source archive for the Windows build, pinned by its SHA-256: taken from a copy the
# builder names, else from the download cache, else downloaded into the cache. Whatever the
# source, only an archive with the pinned hash is ever used. Uses file() and message() only, so
# that a script (cmake -P) can call it as well as a configure.
#
# pbxlink_pinned_archive(<path-var> <reason-var> NAME <file name> URL <url> SHA256 <hash>
#                        [LOCAL <path>] [LOCAL_VARIABLE <name>])
#   LOCAL: a copy the builder named (empty: none). It is taken or refused, never passed over for
#   another source: a builder who names a file means that file.
#   LOCAL_VARIABLE: the cache variable that names LOCAL, for the messages.
# Sets <path-var> to the checked archive, or to "" with the reason in <reason-var>.
include_guard(GLOBAL)

# Where downloaded archives are kept across build directories (and a `make clean`), and where a
# machine without the registry may put the archives by hand, under their own names.
if(DEFINED ENV{PBXLINK_DOWNLOAD_CACHE})
  set(pbxlink_default_download_cache "$ENV{PBXLINK_DOWNLOAD_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(pbxlink_default_download_cache "$ENV{XDG_CACHE_HOME}/pbxlink")
elseif(DEFINED ENV{HOME})
  set(pbxlink_default_download_cache "$ENV{HOME}/.cache/pbxlink")
else()
  set(pbxlink_default_download_cache "${CMAKE_BINARY_DIR}/_deps/downloads")
endif()
set(PBXLINK_DOWNLOAD_CACHE "${pbxlink_default_download_cache}" CACHE PATH
    "Directory of downloaded source archives, looked at before the network")

function(pbxlink_pinned_archive path_var reason_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "NAME;URL;SHA256;LOCAL;LOCAL_VARIABLE" "")
  set(${path_var} "" PARENT_SCOPE)
  if(NOT arg_LOCAL_VARIABLE)
    set(arg_LOCAL_VARIABLE "the local copy")
  endif()

  if(arg_LOCAL)
    if(NOT EXISTS "${arg_LOCAL}" OR IS_DIRECTORY "${arg_LOCAL}")
      set(${reason_var} "${arg_LOCAL_VARIABLE} names ${arg_LOCAL}, which is not a file" PARENT_SCOPE)
      return()
    endif()
    file(SHA256 "${arg_LOCAL}" got)
    if(NOT got STREQUAL arg_SHA256)
      set(${reason_var} "${arg_LOCAL_VARIABLE} names ${arg_LOCAL}, whose SHA-256 is ${got}, not ${arg_SHA256} (${arg_NAME} of ${arg_URL})" PARENT_SCOPE)
      return()
    endif()
    set(${path_var} "${arg_LOCAL}" PARENT_SCOPE)
    return()
  endif()

  set(cache "${PBXLINK_DOWNLOAD_CACHE}")
  set(cached "${cache}/${arg_NAME}")
  if(EXISTS "${cached}")
    file(SHA256 "${cached}" got)
    if(got STREQUAL arg_SHA256)
      set(${path_var} "${cached}" PARENT_SCOPE)
      return()
    endif()
    # A wrong file under the right name (a cut-off copy, another version) is replaced below.
    message(STATUS "${cached} has SHA-256 ${got}, not ${arg_SHA256}: downloading it again")
  endif()

  file(MAKE_DIRECTORY "${cache}")
  message(STATUS "Downloading ${arg_URL} into ${cache}")
  # Downloaded beside its final name and renamed once checked, so that an interrupted or wrong
  # download is never taken for the cached one. The hash is checked here, not by EXPECTED_HASH,
  # which would fail the whole configure instead of letting the caller go on without the file.
  file(DOWNLOAD "${arg_URL}" "${cached}.part" TLS_VERIFY ON TIMEOUT 120 STATUS status)
  list(GET status 0 code)
  if(NOT code EQUAL 0)
    list(GET status 1 text)
    file(REMOVE "${cached}.part")
    set(${reason_var} "downloading ${arg_URL} failed (${text}); put ${arg_NAME} into ${cache} or name it with ${arg_LOCAL_VARIABLE}" PARENT_SCOPE)
    return()
  endif()
  file(SHA256 "${cached}.part" got)
  if(NOT got STREQUAL arg_SHA256)
    file(REMOVE "${cached}.part")
    set(${reason_var} "${arg_URL} came with SHA-256 ${got}, expected ${arg_SHA256}" PARENT_SCOPE)
    return()
  endif()
  file(RENAME "${cached}.part" "${cached}")
  set(${path_var} "${cached}" PARENT_SCOPE)
endfunction()

# Extracts FILES (paths inside the archive) into DESTINATION once and checks each against its
# SHA-256, given in the same order in HASHES. Files already there with the right hashes are left
# alone: files written again at every configure would rebuild what is made of them each time.
function(pbxlink_extract_checked reason_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ARCHIVE;DESTINATION" "FILES;HASHES")
  set(${reason_var} "" PARENT_SCOPE)
  set(extracted TRUE)
  foreach(file hash IN ZIP_LISTS arg_FILES arg_HASHES)
    set(got "")
    if(EXISTS "${arg_DESTINATION}/${file}")
      file(SHA256 "${arg_DESTINATION}/${file}" got)
    endif()
    if(NOT got STREQUAL hash)
      set(extracted FALSE)
    endif()
  endforeach()
  if(extracted)
    return()
  endif()
  foreach(file IN LISTS arg_FILES)
    file(REMOVE "${arg_DESTINATION}/${file}")
  endforeach()
  # Through cmake -E tar, whose failure can be answered: file(ARCHIVE_EXTRACT) ends the whole
  # configure when a listed file is not in the archive, where a reason and the tool left out
  # are what the build promises.
  file(MAKE_DIRECTORY "${arg_DESTINATION}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${arg_ARCHIVE}" -- ${arg_FILES}
    WORKING_DIRECTORY "${arg_DESTINATION}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE error)
  foreach(file hash IN ZIP_LISTS arg_FILES arg_HASHES)
    if(NOT EXISTS "${arg_DESTINATION}/${file}")
      set(${reason_var} "${arg_ARCHIVE} holds no ${file}" PARENT_SCOPE)
      return()
    endif()
    file(SHA256 "${arg_DESTINATION}/${file}" got)
    if(NOT got STREQUAL hash)
      set(${reason_var} "${file} of ${arg_ARCHIVE} has SHA-256 ${got}, expected ${hash}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(NOT rc EQUAL 0)
    string(STRIP "${error}" error)
    set(${reason_var} "${arg_ARCHIVE} could not be extracted: ${error}" PARENT_SCOPE)
  endif()
endfunction()

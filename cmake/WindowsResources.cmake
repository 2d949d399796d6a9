# SPDX-License-Identifier: MIT
# The version resource of each Windows file, and the manifest of each executable, from one
# template (packaging/windows/version.rc.in) configured per target with the project's version
# and the source revision (PBXLINK_GIT_REVISION, set before the targets are); and an executable's
# message table.
#
# pbxlink_windows_resources(<target> <description> <original file name> [MANIFEST])
include_guard(GLOBAL)

function(pbxlink_windows_resources target description original_name)
  cmake_parse_arguments(PARSE_ARGV 3 arg "MANIFEST" "" "")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(PBXLINK_RC_FILETYPE VFT_APP)
  else()
    set(PBXLINK_RC_FILETYPE VFT_DLL)
  endif()
  set(PBXLINK_RC_DESCRIPTION "${description}")
  set(PBXLINK_RC_ORIGINAL_NAME "${original_name}")
  get_filename_component(PBXLINK_RC_INTERNAL_NAME "${original_name}" NAME_WE)
  if(PBXLINK_GIT_REVISION)
    set(PBXLINK_RC_REVISION "${PBXLINK_GIT_REVISION}")
  else()
    set(PBXLINK_RC_REVISION "unknown")
  endif()
  set(manifest ${PROJECT_SOURCE_DIR}/packaging/windows/pbxlink.manifest)
  if(arg_MANIFEST)
    # Resource 1 of type RT_MANIFEST (24): the manifest the loader reads for an executable.
    set(PBXLINK_RC_MANIFEST "1 24 \"${manifest}\"")
  else()
    set(PBXLINK_RC_MANIFEST "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(arg_MANIFEST)
    # The compiled resource changes with the manifest, which the .rc names but CMake does not scan.
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
  endif()
endfunction()

# The message table of a Windows executable from a message file (.mc): windmc makes its binary
# form and an .rc that names it, which the resource compiler takes in beside the version resource.
#
# pbxlink_windows_message_table(<target> <message file>)
function(pbxlink_windows_message_table target mc)
  find_program(PBXLINK_WINDMC NAMES ${PBXLINK_MINGW_PREFIX}-windmc windmc REQUIRED)
  get_filename_component(name "${mc}" NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-messages)
  add_custom_command(OUTPUT ${dir}/${name}.rc ${dir}/${name}.h ${dir}/MSG00409.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${PBXLINK_WINDMC} -h ${dir} -r ${dir} ${mc}
    DEPENDS ${mc}
    COMMENT "Message table of ${target} from ${name}.mc")
  target_sources(${target} PRIVATE ${dir}/${name}.rc)
  # The .rc names its binary part (MSG00409.bin) by a path relative to its own directory.
  set_source_files_properties(${dir}/${name}.rc PROPERTIES COMPILE_OPTIONS "--include-dir=${dir}"
    OBJECT_DEPENDS ${dir}/${name}.h)
endfunction()

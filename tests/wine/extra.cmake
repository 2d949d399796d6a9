# The 32-bit Windows DLL from the cross build in build/win32: its export and import tables, the
# functions it imports, and every transcript played against it by the Windows test host under Wine.
set(PBXLINK_WIN32_BUILD ${PROJECT_SOURCE_DIR}/build/win32)
find_program(PBXLINK_WINE wine)
find_program(PBXLINK_WINEBOOT wineboot)
find_program(PBXLINK_WINESERVER NAMES wineserver PATHS /usr/lib/wine /usr/lib/i386-linux-gnu/wine)
find_program(PBXLINK_MINGW_OBJDUMP i686-w64-mingw32-objdump)
find_program(PBXLINK_MINGW_GCC i686-w64-mingw32-gcc)

# The import check must be able to fail: a small DLL that calls two Vista-only functions is
# refused, with both named.
if(PBXLINK_MINGW_OBJDUMP AND PBXLINK_MINGW_GCC)
  set(PBXLINK_VISTA_PROBE ${CMAKE_CURRENT_BINARY_DIR}/vista_probe)
  file(WRITE ${PBXLINK_VISTA_PROBE}.c
    "#include <windows.h>\n"
    "__declspec(dllexport) ULONGLONG Probe(CONDITION_VARIABLE* c) {\n"
    "    InitializeConditionVariable(c);\n"
    "    return GetTickCount64();\n"
    "}\n")
  add_test(NAME win32_import_check_probe_build
    COMMAND ${PBXLINK_MINGW_GCC} -shared -D_WIN32_WINNT=0x0600 -o ${PBXLINK_VISTA_PROBE}.dll ${PBXLINK_VISTA_PROBE}.c)
  set_tests_properties(win32_import_check_probe_build PROPERTIES FIXTURES_SETUP vista_probe)
  add_test(NAME win32_import_check_names_vista_only_functions
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${PBXLINK_MINGW_OBJDUMP} -DLIBRARY=${PBXLINK_VISTA_PROBE}.dll
            -P ${CMAKE_CURRENT_LIST_DIR}/check_imports.cmake)
  set_tests_properties(win32_import_check_names_vista_only_functions PROPERTIES FIXTURES_REQUIRED vista_probe
    PASS_REGULAR_EXPRESSION
    "may not have:[ \n]+([^ \n]+[ \n]+)*kernel32\\.dll!GetTickCount64[ \n]+([^ \n]+[ \n]+)*kernel32\\.dll!InitializeConditionVariable[ \n]")
endif()

# The executable's import check must be able to fail: a program linked the compiler's default
# way needs the C++ runtime's DLLs, and is refused naming them.
find_program(PBXLINK_MINGW_GXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
if(PBXLINK_MINGW_OBJDUMP AND PBXLINK_MINGW_GXX)
  set(PBXLINK_RUNTIME_PROBE ${CMAKE_CURRENT_BINARY_DIR}/runtime_probe)
  file(WRITE ${PBXLINK_RUNTIME_PROBE}.cpp
    "#include <cstdio>\n#include <string>\n"
    "int main(int argc, char**) { std::string s(static_cast<size_t>(argc), 'x'); std::puts(s.c_str()); }\n")
  add_test(NAME win32_exe_import_check_probe_build
    COMMAND ${PBXLINK_MINGW_GXX} -shared-libgcc -o ${PBXLINK_RUNTIME_PROBE}.exe ${PBXLINK_RUNTIME_PROBE}.cpp)
  set_tests_properties(win32_exe_import_check_probe_build PROPERTIES FIXTURES_SETUP runtime_probe)
  add_test(NAME win32_exe_import_check_names_runtime_dlls
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${PBXLINK_MINGW_OBJDUMP} -DEXECUTABLE=${PBXLINK_RUNTIME_PROBE}.exe
            -P ${CMAKE_CURRENT_LIST_DIR}/check_exe.cmake)
  set_tests_properties(win32_exe_import_check_names_runtime_dlls PROPERTIES FIXTURES_REQUIRED runtime_probe
    PASS_REGULAR_EXPRESSION "not[ \n]+have:[ \n]+([^ \n]+[ \n]+)*libstdc\\+\\+-6\\.dll[ \n]")
endif()

if(NOT EXISTS ${PBXLINK_WIN32_BUILD}/CMakeCache.txt)
  message(STATUS "no cross build in ${PBXLINK_WIN32_BUILD} (make win32): the Windows DLL is not tested")
  return()
endif()

if(PBXLINK_MINGW_OBJDUMP)
  add_test(NAME win32_dll_exports_only_run_and_imports_system_dlls
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${PBXLINK_MINGW_OBJDUMP} -DLIBRARY=${PBXLINK_WIN32_BUILD}/src/pbxlink.dll
            -P ${CMAKE_CURRENT_LIST_DIR}/check_dll.cmake)
  # The hotels' older machines run Windows XP: the loader refuses a DLL with one import it lacks.
  add_test(NAME win32_dll_imports_only_functions_windows_xp_has
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${PBXLINK_MINGW_OBJDUMP} -DLIBRARY=${PBXLINK_WIN32_BUILD}/src/pbxlink.dll
            -P ${CMAKE_CURRENT_LIST_DIR}/check_imports.cmake)
endif()

if(PBXLINK_WINE AND PBXLINK_WINEBOOT AND PBXLINK_WINESERVER)
  add_test(NAME win32_dll_transcripts_under_wine
    COMMAND ${CMAKE_COMMAND} -DWINE=${PBXLINK_WINE} -DWINEBOOT=${PBXLINK_WINEBOOT} -DWINESERVER=${PBXLINK_WINESERVER}
            -DPREFIX=${PBXLINK_WIN32_BUILD}/wineprefix
            -DHOST=${PBXLINK_WIN32_BUILD}/tests/wine/pbxlink_wine_host.exe
            -DTRANSCRIPTS=${PROJECT_SOURCE_DIR}/tests/data/transcripts
            -P ${CMAKE_CURRENT_LIST_DIR}/run_wine.cmake)
  # The first run creates the Wine prefix, which takes a few seconds more.
  set_tests_properties(win32_dll_transcripts_under_wine PROPERTIES TIMEOUT 600)
else()
  message(STATUS "wine not found: the Windows DLL is not run (make deps)")
endif()

# The reference host as a site runs it: pbxlink-host.exe beside pbxlink.dll, under Wine, against
# the Linux simulator, its database then read by the Linux host. Only when the cross build made it.
set(PBXLINK_WIN32_HOST ${PBXLINK_WIN32_BUILD}/tools/pbxlink-host.exe)
if(NOT EXISTS ${PBXLINK_WIN32_HOST})
  message(STATUS "no ${PBXLINK_WIN32_HOST} (make win32 builds it when SQLite could be had): the Windows host is not tested")
  return()
endif()
if(PBXLINK_MINGW_OBJDUMP)
  add_test(NAME win32_host_exe_imports_system_dlls_only
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${PBXLINK_MINGW_OBJDUMP} -DEXECUTABLE=${PBXLINK_WIN32_HOST}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_exe.cmake)
endif()
# The site's .zip (cpack --config CPackWin32Config.cmake in the cross build).
if(EXISTS ${PBXLINK_WIN32_BUILD}/CPackWin32Config.cmake)
  add_test(NAME win32_site_zip_holds_dll_header_exe_and_readme
    COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${PBXLINK_WIN32_BUILD}/CPackWin32Config.cmake
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/win32-zip -DDLL=${PBXLINK_WIN32_BUILD}/src/pbxlink.dll
            -DEXE=${PBXLINK_WIN32_HOST} -P ${CMAKE_CURRENT_LIST_DIR}/check_zip.cmake)
endif()
find_program(PBXLINK_FLOCK flock)
if(PBXLINK_TOOLS AND PBXLINK_WINE AND PBXLINK_WINEBOOT AND PBXLINK_WINESERVER AND PBXLINK_FLOCK)
  # A prefix of its own: the transcript test's may be busy, and both may run at once.
  add_test(NAME win32_host_exe_serves_the_simulator_under_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_under_wine.sh ${PBXLINK_WINE} ${PBXLINK_WINEBOOT} ${PBXLINK_WINESERVER}
            ${PBXLINK_WIN32_BUILD}/wineprefix-host ${PBXLINK_WIN32_HOST} ${PBXLINK_WIN32_BUILD}/src/pbxlink.dll
            $<TARGET_FILE:pbxlink-exchange> $<TARGET_FILE:pbxlink-host>)
  # The first run creates the Wine prefix, which takes a few seconds more.
  set_tests_properties(win32_host_exe_serves_the_simulator_under_wine PROPERTIES TIMEOUT 300 LABELS e2e)
elseif(PBXLINK_TOOLS)
  message(STATUS "wine or flock not found: pbxlink-host.exe is not run (make deps)")
endif()

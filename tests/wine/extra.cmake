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

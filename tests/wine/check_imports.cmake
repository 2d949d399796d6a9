# SPDX-License-Identifier: MIT
# Fails unless every function the DLL imports is on a list of KERNEL32 and msvcrt functions that
# Windows XP SP3 has: the loader refuses the whole DLL over one missing import, so a single
# Vista-only call keeps the driver from starting on the hotels' older machines.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

# Each function here was checked against the oldest Windows that has it: Windows 2000 or
# earlier for KERNEL32, the msvcrt.dll of Windows XP for the C runtime. Add to it only after the
# same check; Vista-only functions (GetTickCount64, condition variables, slim reader/writer
# locks, GetFileInformationByHandleEx, CreateSymbolicLink and their like) never belong here.
set(allowed_kernel32
  CloseHandle CreateFileA CreateFileW CreateSemaphoreW DeleteCriticalSection EnterCriticalSection FreeLibrary
  GetCurrentThreadId GetLastError GetLocalTime GetModuleFileNameA GetModuleFileNameW GetModuleHandleA
  GetModuleHandleW GetProcAddress GetProcessHeap GetTickCount HeapAlloc HeapFree
  InitializeCriticalSection IsDBCSLeadByteEx LeaveCriticalSection LoadLibraryA LoadLibraryW MultiByteToWideChar
  ReleaseSemaphore SetFilePointerEx SetLastError Sleep TlsAlloc TlsFree TlsGetValue TlsSetValue
  VirtualProtect VirtualQuery WaitForSingleObject WideCharToMultiByte WriteFile)
set(allowed_msvcrt
  __mb_cur_max _amsg_exit _errno _initterm _iob _lock _unlock abort atoi calloc fputc fputs free
  fwrite localeconv malloc memchr memcmp memcpy memmove memset realloc setlocale strchr strcmp
  strerror strlen strncmp vfprintf wcslen _read _close)

# One block per DLL: its "DLL Name:" line, a heading, then one line per function, as
# "<tab><address><tab> <hint>  <name>", up to the next blank line.
string(REGEX MATCHALL "DLL Name: [^\n]+(\n[^\n]+)*" blocks "${table}")
if(NOT blocks)
  message(FATAL_ERROR "no import table in ${LIBRARY}")
endif()
set(refused "")
set(seen 0)
foreach(block ${blocks})
  string(REGEX MATCH "^DLL Name: ([^\n]+)" _ "${block}")
  string(STRIP "${CMAKE_MATCH_1}" dll)
  string(TOLOWER "${dll}" dll)
  if(dll STREQUAL "kernel32.dll")
    set(allowed ${allowed_kernel32})
  elseif(dll STREQUAL "msvcrt.dll")
    set(allowed ${allowed_msvcrt})
  else()
    set(allowed "")
  endif()
  string(REGEX MATCHALL "\n\t[0-9a-fA-F]+\t[^\n]*" entries "${block}")
  foreach(entry ${entries})
    # An import by ordinal has no name to check and is refused as it stands.
    if(entry MATCHES "^\n\t[0-9a-fA-F]+\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_@]*)[ \t]*$")
      set(name ${CMAKE_MATCH_1})
    else()
      string(STRIP "${entry}" name)
      set(name "<${name}>")
    endif()
    math(EXPR seen "${seen} + 1")
    if(NOT name IN_LIST allowed)
      list(APPEND refused "${dll}!${name}")
    endif()
  endforeach()
endforeach()
if(seen EQUAL 0)
  message(FATAL_ERROR "no imported function found in the import table of ${LIBRARY}")
endif()
if(refused)
  # One indented line per function, in name order, which CMake leaves unwrapped.
  list(SORT refused)
  list(JOIN refused "\n  " names)
  message(FATAL_ERROR "${LIBRARY} imports functions that Windows XP may not have:\n  ${names}\n")
endif()
message(STATUS "all ${seen} imported functions exist on Windows XP")

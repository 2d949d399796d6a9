# SPDX-License-Identifier: MIT
# Fails unless every function the DLL or executable (LIBRARY) imports is on a list of KERNEL32,
# msvcrt, WS2_32, SHELL32 and ADVAPI32 functions that Windows XP SP3 has: the loader refuses the whole file
# over one missing import, so a single Vista-only call keeps the driver, the reference host or the
# trace reader from starting on the hotels' older machines.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

# Each function here was checked against the oldest Windows that has it: Windows 2000 or
# earlier for KERNEL32 (NT 4.0 for GetFileAttributesExW, GetDiskFreeSpaceExW and
# TryEnterCriticalSection; 2000 for CreateHardLinkW, the volume enumeration, GetFileSizeEx and
# SetFilePointerEx; XP for GetModuleHandleExW, which the C++ runtime's thread-exit handling
# calls), the msvcrt.dll of Windows XP for the C runtime, Windows XP for WS2_32's getaddrinfo and
# freeaddrinfo; ADVAPI32's service and security functions are documented from Windows XP (the
# SCM's, GetFileSecurityW and LookupAccountNameW since NT 3.1; ChangeServiceConfig2W,
# RegisterServiceCtrlHandlerExW, SetNamedSecurityInfoW and the SDDL and SID conversions since
# Windows 2000), its event log functions (RegisterEventSourceW, ReportEventW,
# DeregisterEventSource) and the registry's RegCreateKeyExW, RegSetValueExW, RegDeleteKeyW and
# RegCloseKey since Windows 2000 (RegDeleteKeyExW, which is not, is not used); KERNEL32's
# CopyFileW since NT 3.1. Add to it only after the same check; Vista-only functions
# (GetTickCount64, condition variables, slim reader/writer locks, InitOnceExecuteOnce,
# GetFileInformationByHandleEx, CreateSymbolicLink, inet_pton, _putenv_s and the other *_s
# functions of later C runtimes, and their like) never belong here. The C++ standard streams, which
# the tools' command-line parser (CLI11) brings in, call fread, fgetpos, fsetpos, putc, getwc,
# putwc, ungetwc and _filelengthi64, and its path check _stat: C runtime functions of msvcrt.dll
# older than Windows XP.
set(allowed_kernel32
  AreFileApisANSI CloseHandle CopyFileW CreateEventW CreateFileA CreateFileMappingW CreateFileW
  CreateHardLinkW
  CreateMutexW CreateSemaphoreW CreateThread DeleteCriticalSection DeleteFileA DeleteFileW
  EnterCriticalSection FindFirstVolumeW FindNextVolumeW FindVolumeClose FlushFileBuffers
  FlushViewOfFile FormatMessageA FormatMessageW FreeLibrary GetCommState GetCommandLineW
  GetConsoleMode GetCurrentProcessId GetCurrentThreadId GetDiskFreeSpaceA GetDiskFreeSpaceExW
  GetDiskFreeSpaceW GetFileAttributesA GetFileAttributesExW GetFileAttributesW
  GetFileInformationByHandle GetFileSize GetFileSizeEx GetFileType GetFullPathNameA
  GetFullPathNameW GetLastError GetLocalTime GetLocaleInfoA GetModuleFileNameA GetModuleFileNameW
  GetModuleHandleA GetModuleHandleExW GetModuleHandleW GetProcAddress GetProcessHeap GetStartupInfoA GetStdHandle
  GetSystemInfo GetSystemTime GetSystemTimeAsFileTime GetTempPathA GetTempPathW GetTickCount
  GetTimeZoneInformation GetVolumeInformationW HeapAlloc HeapCompact HeapCreate HeapDestroy
  HeapFree HeapReAlloc HeapSize HeapValidate InitializeCriticalSection IsDBCSLeadByteEx
  LeaveCriticalSection LoadLibraryA LoadLibraryW LocalFree LockFile LockFileEx MapViewOfFile
  MoveFileExW MultiByteToWideChar OutputDebugStringA OutputDebugStringW PurgeComm
  QueryPerformanceCounter ReadFile ReleaseSemaphore RemoveDirectoryW SetCommState
  SetCommTimeouts SetConsoleCtrlHandler SetConsoleMode SetConsoleOutputCP SetEndOfFile SetEvent
  SetFilePointer SetFilePointerEx SetLastError SetUnhandledExceptionFilter Sleep
  SystemTimeToFileTime TlsAlloc TlsFree TlsGetValue TlsSetValue TryEnterCriticalSection
  UnlockFile UnlockFileEx UnmapViewOfFile VirtualProtect VirtualQuery WaitForSingleObject
  WaitForSingleObjectEx WideCharToMultiByte WriteConsoleW WriteFile)
set(allowed_msvcrt
  __getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode __set_app_type
  __setusermatherr _amsg_exit _assert _beginthreadex _cexit _close _endthreadex _errno _fdopen
  _filelengthi64 _fileno _findclose _fstat64 _get_osfhandle _getpid _initterm _iob _lock _lseeki64 _onexit
  _putenv _read _telli64 _tzset _unlock _wchdir _wchmod _wfindfirst _wfindnext _wfopen _wfullpath
  _wgetcwd _wgetenv _wmkdir _wopen _write _wstat64 _wutime _stat abort atoi calloc exit fclose fflush
  fgetc fgetpos fopen fprintf fputc fputs fread free fsetpos fwrite getc getenv getwc islower isspace isupper iswctype
  isxdigit localeconv localtime malloc memchr memcmp memcpy memmove memset mktime putc putwc realloc
  setlocale setvbuf signal strchr strcmp strcoll strcspn strerror strftime strlen strncmp
  strrchr strspn strtol strtoul strxfrm time tolower towlower towupper ungetc ungetwc vfprintf wcscat
  wcscmp wcscoll wcscpy wcsftime wcslen wcsxfrm)
set(allowed_ws2_32
  WSAGetLastError WSAStartup closesocket connect freeaddrinfo getaddrinfo getsockopt ioctlsocket
  recv select send setsockopt socket)
set(allowed_shell32 CommandLineToArgvW)
set(allowed_advapi32
  ChangeServiceConfig2W CloseServiceHandle ControlService
  ConvertSecurityDescriptorToStringSecurityDescriptorW ConvertSidToStringSidW
  ConvertStringSecurityDescriptorToSecurityDescriptorW CreateServiceW DeleteService
  GetFileSecurityW GetSecurityDescriptorDacl LookupAccountNameW OpenSCManagerW OpenServiceW QueryServiceConfigW QueryServiceStatus
  RegisterServiceCtrlHandlerExW SetNamedSecurityInfoW SetServiceStatus StartServiceCtrlDispatcherW
  StartServiceW
  DeregisterEventSource RegisterEventSourceW ReportEventW
  RegCloseKey RegCreateKeyExW RegDeleteKeyW RegSetValueExW)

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
  elseif(dll STREQUAL "ws2_32.dll")
    set(allowed ${allowed_ws2_32})
  elseif(dll STREQUAL "shell32.dll")
    set(allowed ${allowed_shell32})
  elseif(dll STREQUAL "advapi32.dll")
    set(allowed ${allowed_advapi32})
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

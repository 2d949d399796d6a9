/* SPDX-License-Identifier: MIT */
/* Reads an event source of the Application log as Event Viewer does: its registry key, the
 * message file it names, loaded as data, and the entry's text formatted from that file's message
 * with the entry's insertion strings.
 *
 * usage: event_source_probe.exe SOURCE EVENT_ID TEXT
 * Prints "EventMessageFile=...", "TypesSupported=N" and "message=[...]" (UTF-8) and exits 0;
 * 2 when the source is not registered, 1 on any other failure, said on standard error. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void PrintUtf8(const char* label, const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* bytes = (char*)malloc((size_t)n);
    if (!bytes) return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, n, NULL, NULL);
    fputs(label, stdout);
    fputs(bytes, stdout);
    free(bytes);
}

int wmain(int argc, wchar_t** argv) {
    wchar_t key[512];
    HKEY source;
    wchar_t file[1024], expanded[1024];
    DWORD type = 0, size = sizeof file, types = 0;
    HMODULE module;
    wchar_t* message = NULL;
    DWORD_PTR inserts[1];
    if (argc != 4) {
        fputs("usage: event_source_probe.exe SOURCE EVENT_ID TEXT\n", stderr);
        return 1;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    _snwprintf(key, sizeof key / sizeof key[0], L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%ls",
               argv[1]);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &source) != ERROR_SUCCESS) {
        fputs("the source is not registered\n", stderr);
        return 2;
    }
    if (RegQueryValueExW(source, L"EventMessageFile", NULL, &type, (BYTE*)file, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        fputs("no EventMessageFile\n", stderr);
        RegCloseKey(source);
        return 1;
    }
    size = sizeof types;
    if (RegQueryValueExW(source, L"TypesSupported", NULL, &type, (BYTE*)&types, &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        fputs("no TypesSupported\n", stderr);
        RegCloseKey(source);
        return 1;
    }
    RegCloseKey(source);
    if (!ExpandEnvironmentStringsW(file, expanded, sizeof expanded / sizeof expanded[0])) return 1;
    PrintUtf8("EventMessageFile=", expanded);
    printf("\nTypesSupported=%lu\n", (unsigned long)types);

    module = LoadLibraryExW(expanded, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        fprintf(stderr, "cannot load the message file (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    inserts[0] = (DWORD_PTR)argv[3];
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                        module, (DWORD)wcstoul(argv[2], NULL, 10), 0, (LPWSTR)&message, 0, (va_list*)inserts)) {
        fprintf(stderr, "no message %ls in the message file (error %lu)\n", argv[2], (unsigned long)GetLastError());
        FreeLibrary(module);
        return 1;
    }
    PrintUtf8("message=[", message);
    fputs("]\n", stdout);
    LocalFree(message);
    FreeLibrary(module);
    return 0;
}

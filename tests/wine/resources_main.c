/* SPDX-License-Identifier: MIT */
/* Prints what Windows itself reads from a file's version resource and manifest, one
 * "name=value" line each (UTF-8), for the checks of tests/wine/check_resources.sh:
 *   fixed=<file version>;<product version>;<file type>   from VS_FIXEDFILEINFO
 *   string.<name>=<value>                                 from StringFileInfo\040904B0
 *   manifest=<the RT_MANIFEST 1 resource, on one line>    when there is one */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The text goes through a fixed 4096-byte buffer. The length of -1 converts the terminator too, so
   a value whose UTF-8 form needs more than 4095 bytes fails to convert and prints as the
   placeholder. */
static void PrintUtf8(const char* name, const wchar_t* value) {
    char text[4096];
    if (WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, NULL, NULL) == 0) strcpy(text, "<unconvertible>");
    printf("%s=%s\n", name, text);
}

/* Exit status is 2 for wrong usage and 1 when the version block or the module can't be read. A
   missing string or manifest still ends in 0, so a caller has to read the lines to notice it. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) {
        printf("no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    void* info = malloc(size);
    if (!info || !GetFileVersionInfoA(path, 0, size, info)) {
        printf("GetFileVersionInfo failed (error %lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    /* The root query yields a pointer into the block, not a copy, so the block must stay allocated
       while it is used. */
    if (!VerQueryValueW(info, L"\\", (void**)&fixed, &length) || fixed->dwSignature != 0xFEEF04BD) {
        printf("no VS_FIXEDFILEINFO\n");
        return 1;
    }
    /* Each DWORD packs two 16-bit parts, the high one first: 0x00010002 in the MS half prints as
       1.2. */
    printf("fixed=%u.%u.%u.%u;%u.%u.%u.%u;%s\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS),
           fixed->dwFileType == VFT_APP   ? "app"
           : fixed->dwFileType == VFT_DLL ? "dll"
                                          : "other");
    static const wchar_t* const names[] = {L"CompanyName",  L"FileDescription",  L"FileVersion",
                                           L"InternalName", L"OriginalFilename", L"LegalCopyright",
                                           L"ProductName",  L"ProductVersion",   L"Comments"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        wchar_t query[128];
        swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", names[i]);
        wchar_t* value = NULL;
        char name[160];
        /* The converted name lands after seven bytes kept for the prefix. The memcpy then fills
           exactly those seven without a terminator, giving "string.CompanyName". */
        WideCharToMultiByte(CP_UTF8, 0, names[i], -1, name + 7, sizeof name - 7, NULL, NULL);
        memcpy(name, "string.", 7);
        if (VerQueryValueW(info, query, (void**)&value, &length) && value)
            PrintUtf8(name, value);
        else
            printf("%s is missing\n", name);
    }
    /* Every value printed above pointed into this block, so it can't be freed sooner. */
    free(info);

    /* Mapping as data runs no code of the file and resolves no imports. */
    HMODULE module = LoadLibraryExA(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        printf("cannot load %s as data (error %lu)\n", path, GetLastError());
        return 1;
    }
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    if (found) {
        const DWORD bytes = SizeofResource(module, found);
        const char* text = (const char*)LockResource(LoadResource(module, found));
        fputs("manifest=", stdout);
        /* Resource data carries no terminator, so its size bounds the loop. Each CR and LF becomes
           its own space, so a CR LF pair leaves two. */
        for (DWORD i = 0; text && i < bytes; ++i) putchar(text[i] == '\r' || text[i] == '\n' ? ' ' : text[i]);
        putchar('\n');
    }
    /* The manifest text lies in the mapped module, which must stay loaded until it is printed. */
    FreeLibrary(module);
    return 0;
}

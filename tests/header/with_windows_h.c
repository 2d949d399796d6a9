/* SPDX-License-Identifier: MIT */
/* A host that includes <windows.h> itself, before the public header or after it
 * (PBXLINK_TEST_WINDOWS_H_AFTER): the header's own declarations of the process heap's functions
 * must agree with the system's, and a string object from the header's helpers must be one that
 * the host may free with HeapFree, and the other way round. Built as C and as C++. */
#ifndef PBXLINK_TEST_WINDOWS_H_AFTER
#include <windows.h>
#endif
#include <pbxlink/host_interface.h>
#ifdef PBXLINK_TEST_WINDOWS_H_AFTER
#include <windows.h>
#endif

int main(void) {
    PbxString fromHelpers = {NULL};
    PbxString fromHost = {NULL};
    if (PbxStringAssign(&fromHelpers, "101") != 0) return 1;
    if (!HeapFree(GetProcessHeap(), 0, fromHelpers.text)) return 2;
    fromHost.text = (char*)HeapAlloc(GetProcessHeap(), 0, 4);
    if (fromHost.text == NULL) return 3;
    memcpy(fromHost.text, "102", 4);
    if (strcmp(PbxStringText(&fromHost), "102") != 0) return 4;
    PbxStringRelease(&fromHost);
    return fromHost.text == NULL ? 0 : 5;
}

/* SPDX-License-Identifier: MIT */
/* The installed header's version macros: printed for the install check to compare with the
 * package's version, and checked against each other here. */
#include <pbxlink/host_interface.h>

#include <stdio.h>
#include <string.h>

#if PBXLINK_VERSION_NUMBER != PBXLINK_VERSION_MAJOR * 10000 + PBXLINK_VERSION_MINOR * 100 + PBXLINK_VERSION_PATCH
#error "PBXLINK_VERSION_NUMBER is not MAJOR * 10000 + MINOR * 100 + PATCH"
#endif

int main(void) {
    char parts[32];
    snprintf(parts, sizeof parts, "%d.%d.%d", PBXLINK_VERSION_MAJOR, PBXLINK_VERSION_MINOR, PBXLINK_VERSION_PATCH);
    if (strcmp(parts, PBXLINK_VERSION) != 0) {
        fprintf(stderr, "PBXLINK_VERSION is %s, its parts say %s\n", PBXLINK_VERSION, parts);
        return 1;
    }
    printf("%s %d\n", PBXLINK_VERSION, PBXLINK_VERSION_NUMBER);
    return 0;
}

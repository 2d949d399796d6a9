/* SPDX-License-Identifier: MIT */
/* A host's own names that the Windows headers would take for theirs (GetMessage becomes
 * GetMessageA, ERROR becomes 0, min and max become expressions, near and far disappear): the
 * public header must leave all of them alone. Built as C and as C++ for 32-bit Windows. */
#include <pbxlink/host_interface.h>

enum Severity { NOTICE, WARNING, ERROR };

struct Mailbox {
    int queued;
    enum Severity worst;
};

static int GetMessage(const struct Mailbox* box) { return box->queued; }
static int min(int a, int b) { return a < b ? a : b; }
static int max(int a, int b) { return a > b ? a : b; }

int main(void) {
    struct Mailbox box = {3, ERROR};
    int near = min(GetMessage(&box), 2);
    int far = max(near, 1);
    PbxString text = {NULL};
    if (PbxStringAssign(&text, "ok") != 0) return 1;
    far += (int)strlen(PbxStringText(&text));
    PbxStringRelease(&text);
    return far == 4 && box.worst == ERROR ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// Heap blocks of the process heap (malloc and free, where string objects live) made during a
// day and not released; binaries that use it link with --wrap of malloc, calloc, realloc, free.
#pragma once

namespace pbxtest::hotel::heap {

// Tracks every block allocated from now on.
void Start();
// Ends the tracking; the number of tracked blocks still live.
long Stop();
// More blocks were live at once than the tracker holds: the count is not to be trusted.
bool Overflowed();

}  // namespace pbxtest::hotel::heap

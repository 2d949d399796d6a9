// SPDX-License-Identifier: MIT
// The token scanner's entry; the scan itself lives in scanner_fast.h.
#include "xml/oracle/scanner_fast.h"

namespace pbxoracle {

int32_t ScanToken(TextCursor& cursor, TokenRecord& token) { return ScanTokenInline(cursor, token); }

}  // namespace pbxoracle

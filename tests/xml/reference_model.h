// SPDX-License-Identifier: MIT
// A plain model of the XML reader's parse, written for checking rather than speed: the stepwise
// scanner, a walk over every open element for each end tag, and children moved one by one when an
// element is closed by repair. Tests and the fuzz target hold the real parser to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xml/element_record.h"

namespace pbxtest {

struct ModelDocument {
    std::vector<pbx::ElementRecord> records;  // record 0 is the document
    std::string errorText;
    bool wellFormed = false;
};

// The text must hold no zero byte.
ModelDocument ModelParse(const std::string& text, uint32_t flags);

// Every token of the text, scanned by ScanToken and by ScanTokenStepwise; empty when they agree,
// else a description of the first difference.
std::string CompareScanners(const std::string& text, uint32_t flags);

// Empty when both tables hold the same records, else the first difference.
std::string CompareRecords(const std::vector<pbx::ElementRecord>& expected,
                           const std::vector<pbx::ElementRecord>& actual);

}  // namespace pbxtest

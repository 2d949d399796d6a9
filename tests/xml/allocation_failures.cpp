// SPDX-License-Identifier: MIT
// The XML reader under memory exhaustion: every allocation of a Load, and of construction, is made
// to fail in turn. The failure must come out as std::bad_alloc, leave the document empty and usable,
// and leak nothing. A binary of its own, because it replaces the global allocator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "xml/document.h"

namespace {
long gCountdown = -1;  // allocations left before the one that fails; -1: none fails
long gAllocations = 0;
}  // namespace

void* operator new(size_t size) {
    ++gAllocations;
    if (gCountdown == 0) {
        gCountdown = -1;
        throw std::bad_alloc();
    }
    if (gCountdown > 0) --gCountdown;
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using pbx::XmlDocument;

// A document that makes Load allocate in every way it can: a long text, more than one segment of
// elements, nesting deep enough to spill the open-element stack, long names and an error text.
std::string Demanding() {
    std::string text = "<root>";
    for (int i = 0; i < 40; ++i) text += "<level_with_a_long_name_" + std::to_string(i) + ">";
    for (int i = 0; i < 70000; ++i) text += "<e/>";
    for (int i = 39; i >= 0; --i) text += "</level_with_a_long_name_" + std::to_string(i) + ">";
    return text + "</root><stray_element_name_long_enough_to_allocate></nothing_opened_it_but_a_long_name>";
}

TEST(XmlAllocationFailures, EveryAllocationOfALoadMayFail) {
    const std::string text = Demanding();
    XmlDocument reference;
    const bool expected = reference.Load(text);
    const std::string expectedError = reference.ErrorText();
    ASSERT_FALSE(expectedError.empty());

    int failures = 0;
    for (long n = 0;; ++n) {
        XmlDocument doc;
        ASSERT_TRUE(doc.Load("<previous a='1'/>"));
        gCountdown = n;
        bool threw = false;
        bool result = false;
        try {
            result = doc.Load(text);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        gCountdown = -1;
        if (!threw) {
            // Past the last allocation: the load went through and must be the usual one.
            EXPECT_EQ(result, expected);
            EXPECT_EQ(doc.ErrorText(), expectedError);
            break;
        }
        ++failures;
        // Left empty and usable.
        EXPECT_EQ(doc.DocumentText(), "") << n;
        EXPECT_EQ(doc.UsedCount(), 1) << n;
        EXPECT_FALSE(doc.FindElement()) << n;
        EXPECT_EQ(doc.GetAttribute("a"), "") << n;
        EXPECT_TRUE(doc.Load("<again x='2'/>")) << n;
        ASSERT_TRUE(doc.FindElement("again"));
        EXPECT_EQ(doc.GetAttribute("x"), "2");
    }
    std::printf("allocations made to fail in turn: %d\n", failures);
    EXPECT_GE(failures, 5);  // the text copy, the table's segments, the stack and names at least
}

// Construction allocates nothing: the first records of the table lie inside the document. A message
// then costs one allocation, the copy of its text, and that one may fail like any other.
TEST(XmlAllocationFailures, ConstructionAllocatesNothingAndAMessageOnlyItsText) {
    const std::string message =
        "<?xml version=\"1.0\"?><Msg Command=\"PostCharge\" Sequence=\"12345\">"
        "<Data Field=\"CalledNumber\" Value=\"00385912345678\"/>"
        "<Data Field=\"Charge\" Value=\"12,50\"/></Msg>";
    gAllocations = 0;
    XmlDocument doc;
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(doc.ErrorText(), "Empty document");
    EXPECT_EQ(doc.TableSize(), pbx::kInlineRecords);
    gAllocations = 0;
    ASSERT_TRUE(doc.Load(message));
    EXPECT_EQ(gAllocations, 1);
    ASSERT_TRUE(doc.FindElement("Msg"));
    EXPECT_EQ(doc.GetAttribute("Sequence"), "12345");

    XmlDocument failing;
    gCountdown = 0;
    EXPECT_THROW(failing.Load(message), std::bad_alloc);
    gCountdown = -1;
    EXPECT_EQ(failing.DocumentText(), "");
    EXPECT_EQ(failing.UsedCount(), 1);
    EXPECT_FALSE(failing.FindElement());
    EXPECT_TRUE(failing.Load(message));
    ASSERT_TRUE(failing.FindElement("Msg"));
    EXPECT_EQ(failing.GetAttribute("Command"), "PostCharge");
}

}  // namespace

/*
 * Tests UTF-8 validation and lossy decoding, trimming of Unicode white space at both ends, and
 * ASCII-only case mapping that leaves multi-byte sequences as they are.
 */
#include "support/text.h"

#include <gtest/gtest.h>
#include <string>

namespace orvane {
namespace {

TEST(Text, Utf8ValidityAndLossyDecoding) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    // The replacement sequence; in the lossy output, each invalid piece becomes one copy of it.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xE6\x95\x99\xE5\xAE\xA4", true, "\xE6\x95\x99\xE5\xAE\xA4"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xFF\x41", false, r + "A"},
        {"\xC0\xAF", false, r + r},                 // overlong
        {"\xED\xA0\x80", false, r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r}, // above U+10FFFF
        {"\xE6\x95", false, r},                     // cut short: one maximal subpart
        {"a\xE6\x95z", false, "a" + r + "z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    }
}

// Only characters at the ends are removed, so the space inside "x y" stays; a string made only of
// white space trims to empty.
TEST(Text, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {" \t\r\n x y \v\f", "x y"},
        {"\xE3\x80\x80name\xC2\xA0\xE2\x80\xA8", "name"},
        {"\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F", ""},
        // Zero-width space is no white space.
        {"\xE2\x80\x8Bname", "\xE2\x80\x8Bname"},
        {"\xE6\x95\x99", "\xE6\x95\x99"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
    }
    // Only ASCII letters change case; the multi-byte letter passes through unchanged.
    EXPECT_EQ(ascii_lower("AbC-\xC3\x84"), "abc-\xC3\x84");
    EXPECT_EQ(ascii_upper("get\xC3\xA4"), "GET\xC3\xA4");
}

} // namespace
} // namespace orvane

#include "support/text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Utf8, IllFormedSequencesBecomeOneReplacementEach) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
        {"a\xC3", "a" + r}, // lone lead byte of "é" at the end
        {"\xE4\xB8"
         "x",
         r + "x"},                           // two of the three bytes of "中"
        {"\x80\x80", r + r},                 // stray continuation bytes
        {"\xC0\xAF", r + r},                 // overlong "/"
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xFF", r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    }
}

} // namespace
} // namespace orvane

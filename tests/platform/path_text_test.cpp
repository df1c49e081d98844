#include "platform/path_text.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(PathText, InvalidSequencesAreRefusedOrReplaced) {
    const struct {
        std::string bytes;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"/opt/orvane/Orvane", true, "/opt/orvane/Orvane"},
        {"/home/老师/Orvane", true, "/home/老师/Orvane"},
        {"/a/\xF0\x9F\x98\x80", true, "/a/\xF0\x9F\x98\x80"},
        {"/a/\xFF", false, "/a/\xEF\xBF\xBD"},
        // A truncated sequence is one replacement; the byte that broke it starts afresh.
        {"/a/\xE8\x80/b", false, "/a/\xEF\xBF\xBD/b"},
        {"\xE8\x80", false, "\xEF\xBF\xBD"},
        // Overlong forms and encoded surrogates are not Unicode.
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lossy);
        EXPECT_EQ(path_text(c.bytes).has_value(), c.valid);
        EXPECT_EQ(path_text_lossy(c.bytes), c.lossy);
    }
}

} // namespace
} // namespace orvane::platform

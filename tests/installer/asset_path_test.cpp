/*
 * Checks normalize_asset_path against one table of inputs: an accepted path comes back rooted at
 * "/", and every other input is refused with an empty optional. SCOPED_TRACE labels each failure
 * with its input, so one bad case does not hide the rest.
 */
#include "installer/asset_path.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace orvane::installer {
namespace {

TEST(NormalizeAssetPath, RootsLocalPathsAndRefusesEverythingElse) {
    // A single leading "./" is dropped and a missing leading slash is added, so ".//assets/a.js"
    // gives "/assets/a.js", while "././a.js" still holds a "." segment and is refused. Segments
    // that merely start with dots, such as "..x", are kept. Empty or dot segments, schemes,
    // queries, fragments, percent escapes, backslashes and each listed white-space sequence are
    // refused.
    const struct {
        std::string text;
        std::optional<std::string> path;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"./index.html", "/index.html"},
        {"/assets/main-AbC_12-x.js", "/assets/main-AbC_12-x.js"},
        {".//assets/a.js", "/assets/a.js"},
        {"..x/a", "/..x/a"},
        {"/a/.b", "/a/.b"},
        {"/图片/猫.png", "/图片/猫.png"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"./", std::nullopt},
        {".", std::nullopt},
        {"./.", std::nullopt},
        {"//cdn.example/a.js", std::nullopt},
        {"././a.js", std::nullopt},
        {"/assets/", std::nullopt},
        {"/assets//a.js", std::nullopt},
        {"/assets/./a.js", std::nullopt},
        {"/assets/../a.js", std::nullopt},
        {"../a.js", std::nullopt},
        {"https://cdn.example/a.js", std::nullopt},
        {"data:text/css,body{}", std::nullopt},
        {"#top", std::nullopt},
        {"/a.js#x", std::nullopt},
        {"/a.js?v=1", std::nullopt},
        {"/a%20b.js", std::nullopt},
        {"C:\\web\\a.js", std::nullopt},
        {"assets\\a.js", std::nullopt},
        {"/a b.js", std::nullopt},
        {" /a.js", std::nullopt},
        {"/a.js\t", std::nullopt},
        {"/a\v.js", std::nullopt},
        {"/a\f.js", std::nullopt},
        {"/a\r\n.js", std::nullopt},
        {"/a\xC2\x85.js", std::nullopt},
        {"/a\xC2\xA0.js", std::nullopt},
        {"/a\xE1\x9A\x80.js", std::nullopt},
        {"/a\xE2\x80\x80.js", std::nullopt},
        {"/a\xE2\x80\x8A.js", std::nullopt},
        {"/a\xE2\x80\xA8.js", std::nullopt},
        {"/a\xE2\x80\xA9.js", std::nullopt},
        {"/a\xE2\x80\xAF.js", std::nullopt},
        {"/a\xE2\x81\x9F.js", std::nullopt},
        {"/a\xE3\x80\x80.js", std::nullopt},
        // Not in the White_Space set: the zero-width space and the byte-order mark.
        {"/a\xE2\x80\x8B.js", "/a\xE2\x80\x8B.js"},
        {"/a\xEF\xBB\xBF.js", "/a\xEF\xBB\xBF.js"},
        // Bytes that are not UTF-8 are no white space either; a cut-off U+00A0 is one of them.
        {"/a\xC2.js", "/a\xC2.js"},
        {"/a\xA0.js", "/a\xA0.js"},
    };
    for (const auto& c : cases) {
        // Names the failing input in the report.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_asset_path(c.text), c.path);
    }
}

} // namespace
} // namespace orvane::installer

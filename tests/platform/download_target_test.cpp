#include "platform/download_target.h"

#include <gtest/gtest.h>
#include <set>

namespace orvane::platform {
namespace {

TEST(DownloadTarget, NamesAreReducedToOneSafeFileName) {
    const struct {
        std::string_view suggested;
        std::string_view name;
    } cases[] = {
        {"Orvane-UI-Diagnostics.json", "Orvane-UI-Diagnostics.json"},
        {"班级加入信息.txt", "班级加入信息.txt"},
        {"../../.bashrc", ".bashrc"},
        {"..\\..\\evil.txt", "evil.txt"},
        {"a/b/c.txt", "c.txt"},
        {"..", "download"},
        {"", "download"},
        {"folder/", "download"},
        {"line\nbreak.txt", "linebreak.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.suggested));
        EXPECT_EQ(safe_download_name(c.suggested), c.name);
    }
}

TEST(DownloadTarget, AnExistingFileIsNeverReplaced) {
    const std::filesystem::path folder = "/home/t/下载";
    const struct {
        std::string_view suggested;
        std::set<std::string> present;
        std::string expected;
    } cases[] = {
        {"a.json", {}, "a.json"},
        {"a.json", {"a.json"}, "a (2).json"},
        {"a.json", {"a.json", "a (2).json"}, "a (3).json"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {".profile", {".profile"}, ".profile (2)"},
        {"README", {"README"}, "README (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.suggested));
        const auto exists = [&](const std::filesystem::path& p) {
            EXPECT_EQ(p.parent_path(), folder);
            return c.present.contains(p.filename().string());
        };
        EXPECT_EQ(unique_download_path(folder, c.suggested, exists), folder / c.expected);
    }
    EXPECT_TRUE(unique_download_path(folder, "x", [](const auto&) { return true; }).empty());
}

} // namespace
} // namespace orvane::platform

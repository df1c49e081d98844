#include "cache_fixture.h"
#include "courseware/cache_layout.h"

#include <gtest/gtest.h>

namespace orvane::courseware {
namespace {

TEST(CacheLayout, ClassifiesCoursewareNames) {
    const struct {
        const char* name;
        std::optional<std::string> type;
    } cases[] = {
        {"Lesson.PPTX", "pptx"},    {"a.b.Doc", "doc"},          {"x.ppt", "ppt"},
        {"/a/b/c.docx", "docx"},    {"C:\\dir\\w.DOCX", "docx"}, {".ppt", std::nullopt},
        {"ppt", std::nullopt},      {"file.", std::nullopt},     {"file.ppt.bak", std::nullopt},
        {"..", std::nullopt},       {"a.pdf", std::nullopt},     {"dir.ppt/", std::nullopt},
        {"\xff.ppt", std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(classify_courseware_file(test.name), test.type) << test.name;
    }
}

TEST(CacheLayout, ComparesPathsByComponents) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"/d/c/x.pptx", "/d/c/x.pptx", true},    {"/d//c/./x.pptx", "/d/c/x.pptx", true},
        {"\\d\\c\\x.pptx", "/d/c/x.pptx", true}, {"/d/c/X.pptx", "/d/c/x.pptx", false},
        {"d/c/x.pptx", "/d/c/x.pptx", false},    {"/d/c/../c/x.pptx", "/d/c/x.pptx", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(same_cache_path(test.a, test.b), test.same) << test.a << " " << test.b;
    }
}

TEST(CacheLayout, NamesAVersionsFilesAfterTheLowerCaseType) {
    testing::CacheFixture cache;
    auto request =
        cache.request(testing::uuid("0B7F6A52-3C1D-4E8F-9A0B-1C2D3E4F5A6B"),
                      testing::uuid("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b"), "x", "Lesson.PPTX");
    auto paths = courseware_cache_paths("/c", request);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->folder, "/c/0b7f6a52-3c1d-4e8f-9a0b-1c2d3e4f5a6b");
    EXPECT_EQ(paths->final_path, paths->folder + "/5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b.pptx");
    EXPECT_EQ(paths->partial_path, paths->final_path + ".part");
    request.original_name = "notes.txt";
    EXPECT_EQ(courseware_cache_paths("/c", request).error().text, k_text_unsupported_type);
}

} // namespace
} // namespace orvane::courseware

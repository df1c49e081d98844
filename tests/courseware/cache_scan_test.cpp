#include "cache_fixture.h"
#include "courseware/cache_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::courseware {
namespace {

using testing::CacheFixture;
using testing::write_file;

constexpr char k_pub[] = "0b7f6a52-3c1d-4e8f-9a0b-1c2d3e4f5a6b";
constexpr char k_ver[] = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
constexpr char k_copy[] = "9a8b7c6d-5e4f-4a3b-8c1d-0e9f8a7b6c5d";

struct NameCase {
    std::string name;
    bool kept;
    bool partial = false;
    bool quarantine = false;
};

TEST(CacheScan, KeepsOnlyNamesThatFitTheLayout) {
    const std::string ver = k_ver;
    const std::string upper_ver = "5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B";
    const std::string quarantine = "quarantine-" + ver + "-" + k_copy;
    const std::vector<NameCase> cases = {
        {ver + ".pptx", true},
        {ver + ".ppt", true},
        {ver + ".doc", true},
        {ver + ".docx", true},
        {ver + ".pptx.part", true, true},
        {quarantine + ".docx", true, false, true},
        {ver + ".PPTX", false},
        {ver + ".pptx.PART", false},
        {ver + ".pdf", false},
        {upper_ver + ".pptx", false},
        {"{" + ver + "}.pptx", false},
        {"5e6f7a8b9c0d4e1f8a2b3c4d5e6f7a8b.pptx", false},
        {quarantine + ".pptx.part", false},
        {"quarantine-" + ver + "-not-a-uuid-at-all-not-a-uuid-at-all.pptx", false},
        {"quarantine-" + ver + "_" + k_copy + ".pptx", false},
        {"quarantine-" + ver + "-" + "9A8B7C6D-5E4F-4A3B-8C1D-0E9F8A7B6C5D.pptx", false},
        {"quarantine-.pptx", false},
        {ver, false},
        {std::string("\xff\xfe") + ".pptx", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CacheFixture cache;
        std::filesystem::create_directories(cache.root_path() / k_pub);
        write_file(cache.root_path() / k_pub / test.name, "abc");
        auto files = scan_courseware_cache(cache.root());
        ASSERT_TRUE(files) << files.error().text;
        ASSERT_EQ(files->size(), test.kept ? 1U : 0U);
        if (!test.kept) {
            continue;
        }
        const ScannedFile& file = files->front();
        EXPECT_EQ(file.publication_id.to_string(), k_pub);
        EXPECT_EQ(file.version_id.to_string(), ver);
        EXPECT_EQ(file.size, 3U);
        EXPECT_EQ(file.partial, test.partial);
        EXPECT_EQ(file.quarantine, test.quarantine);
        EXPECT_EQ(file.path, cache.root() + "/" + k_pub + "/" + test.name);
        EXPECT_EQ(file.last_write, file.identity.last_write_time);
    }
}

TEST(CacheScan, PassesOverRootNamesThatAreNoLowerCasePublication) {
    CacheFixture cache;
    const std::string ver = k_ver;
    for (const char* folder :
         {"5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B", "teachers", "0b7f6a523c1d4e8f9a0b1c2d3e4f5a6b"}) {
        std::filesystem::create_directories(cache.root_path() / folder);
        write_file(cache.root_path() / folder / (ver + ".pptx"), "x");
    }
    write_file(cache.root_path() / "index.json", "{}");
    write_file(cache.root_path() / "index.json.bak", "{}");
    auto files = scan_courseware_cache(cache.root());
    ASSERT_TRUE(files) << files.error().text;
    EXPECT_TRUE(files->empty());
}

TEST(CacheScan, AKeptNameThatIsNoPlainFileFailsTheWholeScan) {
    const std::string ver = k_ver;
    enum class Plant { folder, fifo, hard_link, folder_link, publication_not_folder };
    const struct {
        Plant plant;
        const char* text;
    } cases[] = {
        {Plant::folder, storage::k_text_not_regular_file},
        {Plant::fifo, storage::k_text_not_regular_file},
        {Plant::hard_link, storage::k_text_hard_link},
        {Plant::folder_link, storage::k_text_folder_link},
        {Plant::publication_not_folder, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.plant));
        CacheFixture cache;
        const auto folder = cache.root_path() / k_pub;
        const auto target = folder / (ver + ".pptx");
        switch (test.plant) {
        case Plant::folder:
            std::filesystem::create_directories(target);
            break;
        case Plant::fifo:
            std::filesystem::create_directories(folder);
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            break;
        case Plant::hard_link:
            std::filesystem::create_directories(folder);
            write_file(target, "x");
            std::filesystem::create_hard_link(target, cache.temp().path() / "second-name");
            break;
        case Plant::folder_link:
            std::filesystem::create_directories(cache.temp().path() / "elsewhere");
            write_file(cache.temp().path() / "elsewhere" / (ver + ".pptx"), "x");
            std::filesystem::create_directory_symlink(cache.temp().path() / "elsewhere", folder);
            break;
        case Plant::publication_not_folder:
            write_file(folder, "x");
            break;
        }
        auto files = scan_courseware_cache(cache.root());
        ASSERT_FALSE(files);
        if (test.text != nullptr) {
            EXPECT_EQ(files.error().text, test.text);
        }
    }
}

TEST(CacheScan, AMissingRootFails) {
    CacheFixture cache;
    std::filesystem::remove(cache.root_path());
    EXPECT_FALSE(scan_courseware_cache(cache.root()));
}

} // namespace
} // namespace orvane::courseware

#include "cache_fixture.h"
#include "courseware/cache_scan.h"
#include "courseware/download_slot.h"
#include "storage/verification_state.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orvane::courseware {
namespace {

using testing::CacheFixture;
using testing::read_file;
using testing::uuid;
using testing::write_file;

const Uuid k_pub = uuid("0b7f6a52-3c1d-4e8f-9a0b-1c2d3e4f5a6b");
const Uuid k_ver = uuid("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
constexpr std::string_view k_content = "the whole lesson";

struct SlotCase {
    const char* name;
    std::optional<std::string> complete; // content of {ver}.pptx, if any
    std::optional<std::string> partial;  // content of {ver}.pptx.part, if any
    bool ready;
    std::uint64_t offset;
    bool quarantined;
};

TEST(DownloadSlot, PreparesThePlaceOfADownload) {
    const std::string full(k_content);
    const SlotCase cases[] = {
        {"nothing yet", std::nullopt, std::nullopt, false, 0, false},
        {"verified copy", full, std::nullopt, true, 0, false},
        {"verified copy beside a partial", full, std::string("the"), true, 0, false},
        {"partial resumes", std::nullopt, std::string("the who"), false, 7, false},
        {"partial of exactly the size stays", std::nullopt, full, false, full.size(), false},
        {"partial one byte too long starts over", std::nullopt, full + "!", false, 0, false},
        {"changed copy is quarantined", std::string("the whole lessoN"), std::string("the"), false,
         3, true},
        {"short copy is quarantined", std::string("the"), std::nullopt, false, 0, true},
    };
    ManualClock clock;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CacheFixture cache;
        const auto request = cache.request(k_pub, k_ver, k_content);
        const auto paths = *courseware_cache_paths(cache.root(), request);
        if (test.complete || test.partial) {
            std::filesystem::create_directories(paths.folder);
        }
        if (test.complete) {
            write_file(paths.final_path, *test.complete);
        }
        if (test.partial) {
            write_file(paths.partial_path, *test.partial);
        }
        auto slot = prepare_download_slot(request, paths.final_path, paths.partial_path, clock);
        ASSERT_TRUE(slot) << slot.error().text;
        ASSERT_EQ(std::holds_alternative<SlotReady>(*slot), test.ready);
        if (test.ready) {
            const auto& entry = std::get<SlotReady>(*slot).entry;
            EXPECT_EQ(entry.local_path, paths.final_path);
            EXPECT_EQ(entry.sha256, request.sha256);
            EXPECT_EQ(read_file(paths.final_path), full) << "a ready copy is left untouched";
            continue;
        }
        const auto& partial = std::get<SlotPartial>(*slot);
        EXPECT_EQ(partial.offset, test.offset);
        EXPECT_EQ(std::filesystem::file_size(paths.partial_path), test.offset);
        EXPECT_EQ(partial.preserved_path.has_value(), test.quarantined);
        EXPECT_FALSE(std::filesystem::exists(paths.final_path));
        if (test.quarantined) {
            EXPECT_EQ(read_file(*partial.preserved_path), *test.complete) << "content kept";
            auto files = scan_courseware_cache(cache.root());
            ASSERT_TRUE(files);
            const auto quarantined = std::ranges::count_if(
                *files, [](const ScannedFile& file) { return file.quarantine; });
            EXPECT_EQ(quarantined, 1) << "the name fits the cache's quarantine rule";
        }
    }
}

TEST(DownloadSlot, AnUpperCaseDigestMatchesAndIsStoredLowerCase) {
    CacheFixture cache;
    auto request = cache.request(k_pub, k_ver, k_content);
    for (char& c : request.sha256) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto paths = *courseware_cache_paths(cache.root(), request);
    std::filesystem::create_directories(paths.folder);
    write_file(paths.final_path, k_content);
    ManualClock clock(1'700'000'123'456);
    auto slot = prepare_download_slot(request, paths.final_path, paths.partial_path, clock);
    ASSERT_TRUE(slot);
    const auto& entry = std::get<SlotReady>(*slot).entry;
    EXPECT_EQ(entry.sha256, cache.request(k_pub, k_ver, k_content).sha256);
    EXPECT_EQ(entry.downloaded_at, "1700000123");
}

TEST(DownloadSlot, AFinalFileIsAlwaysHashedEvenWhenRemembered) {
    CacheFixture cache;
    const auto request = cache.request(k_pub, k_ver, k_content);
    const auto paths = *courseware_cache_paths(cache.root(), request);
    ManualClock clock;
    std::filesystem::create_directories(paths.folder);
    write_file(paths.final_path, k_content);
    ASSERT_TRUE(std::holds_alternative<SlotReady>(
        *prepare_download_slot(request, paths.final_path, paths.partial_path, clock)));
    // Same size, same times restored: only a fresh hash can see the change.
    const auto before = std::filesystem::last_write_time(paths.final_path);
    write_file(paths.final_path, "the whole lessoX");
    std::filesystem::last_write_time(paths.final_path, before);
    auto slot = prepare_download_slot(request, paths.final_path, paths.partial_path, clock);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(std::holds_alternative<SlotPartial>(*slot));
}

TEST(DownloadSlot, UnsafeNamesEndThePreparationWithTheLayersText) {
    CacheFixture cache;
    const auto request = cache.request(k_pub, k_ver, k_content);
    const auto paths = *courseware_cache_paths(cache.root(), request);
    ManualClock clock;
    std::filesystem::create_directories(paths.folder);
    std::filesystem::create_directories(paths.partial_path);
    auto slot = prepare_download_slot(request, paths.final_path, paths.partial_path, clock);
    ASSERT_FALSE(slot);
    std::filesystem::remove(paths.partial_path);

    write_file(paths.final_path, k_content);
    std::filesystem::create_hard_link(paths.final_path, cache.temp().path() / "second");
    slot = prepare_download_slot(request, paths.final_path, paths.partial_path, clock);
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error().text, storage::k_text_hard_link);
    EXPECT_EQ(read_file(paths.final_path), k_content) << "left in place";

    EXPECT_EQ(prepare_download_slot(request, "lesson.pptx", "lesson.pptx.part", clock).error().text,
              storage::k_text_entry_path_invalid);
}

} // namespace
} // namespace orvane::courseware

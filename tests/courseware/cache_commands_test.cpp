/*
 * Runs the cache commands usage, list and prune, and the single-file deletion step, against a real
 * temporary cache with a manual clock fixed at k_now. The fixture writes partial ".part" files and
 * complete indexed versions with chosen modification times. Prune then decides each file from its
 * age, the size limit, protected and retained versions, retained downloads and active
 * registrations. Listing is checked against remembered hash verifications. Deletion is checked
 * against a file swapped in after the scan.
 */
#include "cache_fixture.h"
#include "courseware/cache_commands.h"
#include "courseware/cache_layout.h"
#include "storage/verification_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace orvane::courseware {
namespace {

using records::RetainedDownload;
using testing::CacheFixture;
using testing::index_of;
using testing::read_file;
using testing::uuid;
using testing::write_file;

// k_now is in seconds, while ManualClock is built from milliseconds, hence the multiplication by
// 1000 in the fixture constructor.
constexpr std::int64_t k_now = 1'800'000'000;
const Uuid k_pub = uuid("11111111-1111-4111-8111-111111111111");
const Uuid k_a = uuid("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const Uuid k_b = uuid("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const Uuid k_c = uuid("cccccccc-cccc-4ccc-8ccc-cccccccccccc");

// Access and modification times are both set to whole seconds, so each file's age against k_now is
// exact.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class CacheCommands : public ::testing::Test {
protected:
    // context takes cache.root(), lock, downloads and clock, all declared before it, so they are
    // fully built when it is initialised.
    CacheCommands() : clock(k_now * 1000), context{cache.root(), lock, downloads, clock, {}} {}

    // The partial sits in the publication's folder as "<version>.pptx.part" and ages age_seconds
    // before k_now; a negative age puts its modification time in the future.
    std::filesystem::path part(const Uuid& version, std::string_view content,
                               std::int64_t age_seconds) {
        const auto path =
            cache.root_path() / k_pub.to_string() / (version.to_string() + ".pptx.part");
        std::filesystem::create_directories(path.parent_path());
        write_file(path, content);
        set_mtime(path, k_now - age_seconds);
        return path;
    }

    // A complete, indexed version of `size` bytes written `age_seconds` ago.
    records::CacheEntry complete(const Uuid& version, std::size_t size, std::int64_t age_seconds) {
        // The fill byte depends on the first octet, so different versions get different bytes; for
        // k_a the octet is 0xaa = 170, 170 % 26 = 14, which gives 'o'.
        const std::string content(size, static_cast<char>('a' + version.octets()[0] % 26));
        auto entry = cache.cache_version(cache.request(k_pub, version, content), content);
        set_mtime(entry.local_path, k_now - age_seconds);
        // m_index collects every version added so far, so each call rewrites index.json with all
        // of them, not just the newest.
        m_index.entries.insert_or_assign(entry.version_id.to_string(), entry);
        cache.write_index(m_index);
        return entry;
    }

    // PruneArguments is filled in the order max_bytes, protected_versions, retained_versions,
    // retained_downloads, which the table below relies on.
    Result<PruneResult> prune(PruneArguments arguments) {
        return run_courseware_prune(context, arguments);
    }

    CacheFixture cache;
    ManualClock clock;
    IndexLock lock;
    ActiveDownloads downloads;
    CacheCommandContext context;
    records::CacheIndex m_index = index_of({});
};

TEST_F(CacheCommands, AnEmptyCacheAnswersZerosAndWritesNothing) {
    // With nothing on disk every count is zero, and a prune with a zero limit leaves the root
    // empty, so no index file is created.
    auto usage = run_courseware_usage(context);
    ASSERT_TRUE(usage);
    EXPECT_EQ(
        serialize_cache_usage(*usage),
        R"({"usedBytes":0,"partialBytes":0,"parts":[],"quarantineBytes":0,"quarantinePaths":[]})");
    auto list = run_courseware_list(context);
    ASSERT_TRUE(list);
    EXPECT_EQ(serialize_cache_list(*list), "[]");
    auto pruned = prune({.max_bytes = 0});
    ASSERT_TRUE(pruned) << pruned.error().text;
    EXPECT_EQ(serialize_prune_result(*pruned),
              R"({"removedEntries":0,"freedBytes":0,"usedBytes":0,"removedParts":0})");
    EXPECT_TRUE(std::filesystem::is_empty(cache.root_path()));
}

TEST_F(CacheCommands, PartialFilesFollowTheRetentionRules) {
    using Downloads = std::optional<std::vector<RetainedDownload>>;
    using Versions = std::optional<std::vector<Uuid>>;
    // How the cases trace through prune. With retained_downloads absent, an old partial is kept
    // even at limit 0. With an empty download list, 604,800 seconds, which is seven days, is old
    // enough to delete and one second less is not. A young 10-byte file is still deleted against a
    // limit of 5. A file dated 500 seconds ahead is kept. When retained downloads are given they
    // decide even over retained or protected versions. Without downloads, a retained or protected
    // version keeps the partial.
    const struct {
        const char* name;
        std::int64_t age;
        Versions retained_versions;
        Downloads retained_downloads;
        std::vector<Uuid> protected_versions;
        std::uint64_t max_bytes;
        bool deleted;
    } cases[] = {
        {"no retention information, months old", 10'000'000, {}, {}, {}, 0, false},
        {"retained download, months old",
         10'000'000,
         {},
         Downloads(std::vector<RetainedDownload>{{k_pub, k_a}}),
         {},
         0,
         false},
        {"empty downloads, exactly seven days",
         604'800,
         {},
         Downloads(std::vector<RetainedDownload>{}),
         {},
         1'000,
         true},
        {"empty downloads, a second younger",
         604'799,
         {},
         Downloads(std::vector<RetainedDownload>{}),
         {},
         1'000,
         false},
        {"young over the limit", 10, {}, Downloads(std::vector<RetainedDownload>{}), {}, 5, true},
        {"future mtime within the limit",
         -500,
         {},
         Downloads(std::vector<RetainedDownload>{}),
         {},
         1'000,
         false},
        {"downloads decide alone",
         10'000'000,
         Versions(std::vector<Uuid>{k_a}),
         Downloads(std::vector<RetainedDownload>{}),
         {k_a},
         1'000,
         true},
        {"retained version", 10'000'000, Versions(std::vector<Uuid>{k_a}), {}, {}, 0, false},
        {"protected version with versions given",
         10'000'000,
         Versions(std::vector<Uuid>{}),
         {},
         {k_a},
         0,
         false},
        {"old, versions given without it",
         604'800,
         Versions(std::vector<Uuid>{k_b}),
         {},
         {},
         1'000,
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case writes the same 10-byte partial for k_a, so a deletion frees exactly 10 bytes
        // and a kept file leaves 10 in use.
        const auto path = part(k_a, "0123456789", test.age);
        auto pruned = prune({test.max_bytes, test.protected_versions, test.retained_versions,
                             test.retained_downloads});
        ASSERT_TRUE(pruned) << pruned.error().text;
        EXPECT_EQ(std::filesystem::exists(path), !test.deleted);
        EXPECT_EQ(pruned->removed_parts, test.deleted ? 1U : 0U);
        EXPECT_EQ(pruned->freed_bytes, test.deleted ? 10U : 0U);
        EXPECT_EQ(pruned->used_bytes, test.deleted ? 0U : 10U);
        // The partial is removed after each case so the next case starts from an empty folder.
        std::filesystem::remove(path);
    }
}

TEST_F(CacheCommands, CompleteFilesGoOldestFirstOnlyWhileOverTheLimit) {
    // Three 100-byte versions with distinct ages make 300 bytes, with k_a the oldest.
    complete(k_a, 100, 300); // oldest
    complete(k_b, 100, 200);
    complete(k_c, 100, 100);
    auto pruned = prune({.max_bytes = 300});
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->removed_entries, 0U) << "used equal to the limit";
    // One byte under usage is enough to remove one file: the oldest goes and 200 bytes remain,
    // which is again within the limit, so removal stops there.
    pruned = prune({.max_bytes = 299});
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->removed_entries, 1U);
    EXPECT_EQ(pruned->used_bytes, 200U);
    auto list = run_courseware_list(context);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2U);
    EXPECT_EQ(list->front().version_id, k_b) << "the oldest went, and left the index";
    // The removed version is also gone from the rewritten index.json.
    EXPECT_EQ(read_file(cache.root_path() / "index.json").find(k_a.to_string()), std::string::npos);
}

TEST_F(CacheCommands, ProtectedUnindexedOrChangedCompleteFilesAreKept) {
    complete(k_a, 100, 300);
    const auto b = complete(k_b, 100, 200);
    const auto c = complete(k_c, 100, 100);
    // b's content changed (same size); c has no entry left; a is protected.
    write_file(b.local_path, std::string(100, 'z'));
    // c's file stays on disk, but with its entry removed it counts as unindexed.
    m_index.entries.erase(c.version_id.to_string());
    cache.write_index(m_index);
    // A zero limit puts every file over it, yet none is removed: a is protected, b no longer
    // matches its recorded hash, and c has no index entry. All 300 bytes stay in use.
    auto pruned = prune({.max_bytes = 0, .protected_versions = {k_a}});
    ASSERT_TRUE(pruned) << pruned.error().text;
    EXPECT_EQ(pruned->removed_entries, 0U);
    EXPECT_EQ(pruned->used_bytes, 300U);
}

TEST_F(CacheCommands, ListingALargeCacheHashesNothingTwiceYetRefusesAChangedFile) {
    // More versions than a school's cache held when the remembered checks were 1,024.
    constexpr std::size_t k_versions = 1'100;
    std::vector<records::CacheEntry> entries;
    for (std::size_t i = 0; i < k_versions; ++i) {
        char id[37];
        // The loop index becomes the first eight hex digits, so each of the 1,100 versions gets a
        // distinct id.
        std::snprintf(id, sizeof id, "%08zx-2222-4222-8222-000000000000", i);
        const std::string content = "version " + std::to_string(i + 100'000);
        entries.push_back(cache.cache_version(cache.request(k_pub, uuid(id), content), content));
        m_index.entries.emplace(entries.back().version_id.to_string(), entries.back());
    }
    cache.write_index(m_index);
    // Collects for each entry file the monotonic time of its remembered verification, or a
    // default-constructed time when there is no record.
    const auto checked_at = [&] {
        std::vector<Clock::Monotonic> at;
        for (const auto& entry : entries) {
            const auto record = storage::verification_state().record(entry.local_path);
            at.push_back(record ? record->verified_at : Clock::Monotonic{});
        }
        return at;
    };

    auto first = run_courseware_list(context);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_EQ(first->size(), k_versions);
    const auto hashed = checked_at();
    // A default time would mean a file was listed without a remembered check.
    EXPECT_EQ(std::ranges::count(hashed, Clock::Monotonic{}), 0) << "every check is remembered";
    auto second = run_courseware_list(context);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), k_versions);
    // Equal times on the second listing show that no file's record was refreshed.
    EXPECT_EQ(checked_at(), hashed) << "an unchanged file was hashed again";

    // Same size, other bytes, and the old modification time put back to the nanosecond: only
    // the change time, which no program can set, tells. A clock tick passes first so the rewrite
    // cannot share the check's time stamp.
    const auto& changed = entries[k_versions / 2];
    struct stat before {};
    ASSERT_EQ(::stat(changed.local_path.c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string other = read_file(changed.local_path);
    // The content ends in a digit, so flipping it between '0' and '1' keeps the size. For entry
    // 550 the text "version 100550" becomes "version 100551".
    other.back() = other.back() == '0' ? '1' : '0';
    write_file(changed.local_path, other);
    // The access and modification times from before the write are put back to the nanosecond.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.local_path.c_str(), times, 0), 0);
    auto third = run_courseware_list(context);
    ASSERT_TRUE(third);
    // The changed version is left out, and the other 1,099 are still listed.
    EXPECT_EQ(third->size(), k_versions - 1);
    EXPECT_EQ(std::ranges::count(*third, changed.version_id, &records::CacheEntry::version_id), 0)
        << "the changed file was listed";

    // A second name for a remembered file ends the listing, as it does for a file never seen.
    const std::filesystem::path linked = entries.front().local_path;
    // A hard link makes the file's link count two, and the listing fails with the hard-link text
    // instead of answering.
    std::filesystem::create_hard_link(linked, linked.parent_path() / "second-name");
    auto fourth = run_courseware_list(context);
    ASSERT_FALSE(fourth);
    EXPECT_EQ(fourth.error().text, storage::k_text_hard_link);
}

TEST_F(CacheCommands, QuarantineIsCountedButNeverPruned) {
    // The quarantine file is 50 bytes and the partial 5. Usage counts 55 in all, 5 of them partial
    // and 50 quarantined, and names only the quarantine path.
    const auto path = cache.root_path() / k_pub.to_string() /
                      ("quarantine-" + k_a.to_string() + "-" + k_b.to_string() + ".docx");
    std::filesystem::create_directories(path.parent_path());
    write_file(path, std::string(50, 'q'));
    part(k_c, "12345", 10);
    auto usage = run_courseware_usage(context);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->used_bytes, 55U);
    EXPECT_EQ(usage->partial_bytes, 5U);
    EXPECT_EQ(usage->quarantine_bytes, 50U);
    EXPECT_EQ(usage->quarantine_paths, std::vector<std::string>{path.string()});
    ASSERT_EQ(usage->parts.size(), 1U);
    EXPECT_EQ(usage->parts[0].extension, "pptx");
    // With the partial gone, only the quarantine file is left for the prune. Zero bytes freed at
    // limit 0 show that it was kept.
    std::filesystem::remove(cache.root_path() / k_pub.to_string() /
                            (k_c.to_string() + ".pptx.part"));
    auto pruned = prune({.max_bytes = 0, .retained_downloads = std::vector<RetainedDownload>{}});
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->freed_bytes, 0U);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(CacheCommands, ActiveDownloadsAreSkippedAndAPoisonedRegistryEndsThePruning) {
    const auto path = part(k_a, "0123456789", 10'000'000);
    complete(k_a, 100, 100);
    // While this guard is alive, k_a's partial and complete file are both skipped, despite the
    // zero limit and the empty retained-downloads list.
    auto registration = downloads.register_download(k_pub, k_a);
    ASSERT_TRUE(registration);
    auto pruned = prune({.max_bytes = 0, .retained_downloads = std::vector<RetainedDownload>{}});
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->freed_bytes, 0U) << "neither the partial nor the complete file";
    EXPECT_TRUE(std::filesystem::exists(path));

    // Poisoning the registry mutex makes prune fail outright with the download-state text, rather
    // than skipping files.
    try {
        auto guard = downloads.registry_mutex().lock();
        throw std::runtime_error("holder crashed");
    } catch (const std::runtime_error&) {
    }
    pruned = prune({.max_bytes = 0, .retained_downloads = std::vector<RetainedDownload>{}});
    ASSERT_FALSE(pruned);
    EXPECT_EQ(pruned.error().text, k_text_download_state_unavailable);
}

TEST_F(CacheCommands, AFileSwappedAfterTheScanStaysWithOneStandardErrorLine) {
    const auto path = part(k_a, "0123456789", 10'000'000);
    // The scan entry records the file as it was; the replacement has the same 10-byte size but
    // other bytes.
    auto scanned = scan_courseware_cache(cache.root());
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), 1U);
    // Another file of the same size put in its place after the scan.
    const auto replacement = path.string() + ".new";
    write_file(replacement, "9876543210");
    std::filesystem::rename(replacement, path);
    ::testing::internal::CaptureStderr();
    // The step answers skipped and writes one standard-error line made of the two texts. The
    // replacement is left as it is.
    auto deleted = delete_pruned_file(context, scanned->front());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, PruneDeletion::skipped);
    EXPECT_EQ(errors, std::string(k_text_prune_skipped) + k_text_file_changed_before_prune + "\n");
    EXPECT_EQ(read_file(path), "9876543210");

    // A fresh scan describes the file as it is now, so the same step deletes it.
    scanned = scan_courseware_cache(cache.root());
    ASSERT_TRUE(scanned);
    deleted = delete_pruned_file(context, scanned->front());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, PruneDeletion::deleted);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace orvane::courseware

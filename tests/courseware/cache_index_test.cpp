/*
 * Checks loading and saving of the cache index. A load falls back from index.json to
 * index.json.bak, drops entries that do not fit the cache, and can hash files in a verifying load.
 * The tests also cover loads remembered under an IndexLock, saves that survive being killed,
 * inserts locked across processes, lock poisoning, and locating an entry's file. Each test builds
 * its cache in a temporary folder through CacheFixture and writes index files directly whenever it
 * needs a damaged, planted or replaced one.
 */
#include "cache_fixture.h"
#include "courseware/blocking_step.h"
#include "courseware/cache_index.h"
#include "courseware/cache_scan.h"
#include "storage/protected_path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane::courseware {
namespace {

using records::CacheEntry;
using records::CacheIndex;
using testing::CacheFixture;
using testing::index_of;
using testing::read_file;
using testing::uuid;
using testing::write_file;

const Uuid k_pub = uuid("0b7f6a52-3c1d-4e8f-9a0b-1c2d3e4f5a6b");
const Uuid k_ver_a = uuid("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
const Uuid k_ver_b = uuid("6e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");

TEST(CourseWareIndex, AnEmptyCacheLoadsAnEmptyIndexAndSavesItsFourLines) {
    CacheFixture cache;
    // Loading a cache that holds no index at all is not an error: it answers an empty schema 1
    // index.
    auto index = load_courseware_index(cache.root(), VerifyFiles::yes);
    ASSERT_TRUE(index) << index.error().text;
    EXPECT_EQ(index->schema, 1);
    EXPECT_TRUE(index->entries.empty());
    EXPECT_TRUE(std::filesystem::is_empty(cache.root_path())) << "a load never writes";

    // The first save of an empty index writes four lines and leaves no backup behind.
    ASSERT_TRUE(save_courseware_index(cache.root(), *index));
    EXPECT_EQ(read_file(cache.root_path() / "index.json"),
              "{\n  \"schema\": 1,\n  \"entries\": {}\n}");
    EXPECT_FALSE(std::filesystem::exists(cache.root_path() / "index.json.bak"));
}

// Which file a load answers from: I = "index.json", B = "index.json.bak".
TEST(CourseWareIndex, LoadFallsBackToTheBackupOnlyForAnUnreadableIndex) {
    CacheFixture cache;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    const CacheEntry b = cache.cache_version(cache.request(k_pub, k_ver_b, "B"), "B");
    const std::string text_a = records::write_cache_index(index_of({a}));
    const std::string text_b = records::write_cache_index(index_of({b}));
    // Spaces after the closing brace grow the text to an exact byte count without changing what it
    // parses to.
    auto padded = [](std::string text, std::size_t size) {
        // White space after the value keeps the document valid at any length.
        text.resize(size, ' ');
        return text;
    };
    std::string schema_two = text_a;
    // "\"schema\": 1" is 11 characters: two quotes, six letters, a colon, a space and the digit.
    // Only the schema number changes.
    schema_two.replace(schema_two.find("\"schema\": 1"), 11, "\"schema\": 2");
    // 8 MiB is 8,388,608 bytes. An index of exactly that size is read; one byte more makes it
    // unreadable, and the backup answers instead. When neither file parses, the load still
    // succeeds with no entries.
    const struct {
        const char* name;
        std::optional<std::string> index;
        std::optional<std::string> backup;
        std::vector<Uuid> expected;
    } cases[] = {
        {"valid index wins over backup", text_a, text_b, {k_ver_a}},
        {"exactly 8 MiB is read", padded(text_a, 8'388'608), text_b, {k_ver_a}},
        {"8 MiB + 1 is unreadable", padded(text_a, 8'388'609), text_b, {k_ver_b}},
        {"no JSON", std::string("not json"), text_b, {k_ver_b}},
        {"schema 2", schema_two, text_b, {k_ver_b}},
        {"only the backup", std::nullopt, text_b, {k_ver_b}},
        {"both unreadable", std::string("[]"), std::string("{"), {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Both files are removed first, so each case sees only the files it names.
        std::filesystem::remove(cache.root_path() / "index.json");
        std::filesystem::remove(cache.root_path() / "index.json.bak");
        if (test.index) {
            write_file(cache.root_path() / "index.json", *test.index);
        }
        if (test.backup) {
            write_file(cache.root_path() / "index.json.bak", *test.backup);
        }
        // The files are not hashed here, so which file answered is told only by the version ids in
        // the result.
        auto index = load_courseware_index(cache.root(), VerifyFiles::no);
        ASSERT_TRUE(index) << index.error().text;
        std::vector<Uuid> versions;
        for (const auto& [key, entry] : index->entries) {
            versions.push_back(entry.version_id);
        }
        EXPECT_EQ(versions, test.expected);
    }
}

TEST(CourseWareIndex, ASaveAfterAFallbackReplacesTheIndexAndRemovesTheBackup) {
    CacheFixture cache;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    const CacheEntry b = cache.cache_version(cache.request(k_pub, k_ver_b, "B"), "B");
    // The load answers from the backup both when an unreadable schema 2 index sits beside it and
    // when the backup is alone.
    for (const bool with_bad_index : {true, false}) {
        SCOPED_TRACE(with_bad_index);
        std::filesystem::remove(cache.root_path() / "index.json");
        if (with_bad_index) {
            write_file(cache.root_path() / "index.json", "{\"schema\":2,\"entries\":{}}");
        }
        cache.write_index(index_of({a}), "index.json.bak");
        auto index = load_courseware_index(cache.root(), VerifyFiles::no);
        ASSERT_TRUE(index);
        ASSERT_EQ(index->entries.size(), 1U);
        index->entries.emplace(b.version_id.to_string(), b);
        // The save writes both entries to index.json and leaves neither the backup nor the
        // temporary file.
        ASSERT_TRUE(save_courseware_index(cache.root(), *index));
        EXPECT_EQ(read_file(cache.root_path() / "index.json"),
                  records::write_cache_index(index_of({a, b})));
        EXPECT_FALSE(std::filesystem::exists(cache.root_path() / "index.json.bak"));
        EXPECT_FALSE(std::filesystem::exists(cache.root_path() / "index.json.tmp"));
    }
}

TEST(CourseWareIndex, LoadDropsEntriesThatDoNotFitTheCache) {
    CacheFixture cache;
    const CacheEntry good = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    CacheEntry upper_key = cache.cache_version(cache.request(k_pub, k_ver_b, "B"), "B");
    // Three variants of a good entry follow. upper_ext has a capitalised extension and is kept.
    // text_type is a .txt file and is dropped. elsewhere points outside the cache root and is
    // dropped.
    CacheEntry upper_ext = good;
    upper_ext.version_id = uuid("7e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
    upper_ext.original_name = "Lesson.PPTX";
    upper_ext.local_path =
        cache.root() + "/" + k_pub.to_string() + "/" + upper_ext.version_id.to_string() + ".pptx";
    CacheEntry text_type = upper_ext;
    text_type.version_id = uuid("8e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
    text_type.original_name = "notes.txt";
    CacheEntry elsewhere = good;
    elsewhere.version_id = uuid("9e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
    elsewhere.local_path =
        cache.temp().path().string() + "/other/" + elsewhere.version_id.to_string() + ".pptx";
    std::filesystem::create_directories(cache.temp().path() / "other");
    write_file(elsewhere.local_path, "A");

    CacheIndex index = index_of({good, upper_ext, text_type, elsewhere});
    // The key is k_ver_b's id in capitals, so it differs from the entry's own version id string
    // and the entry is dropped.
    index.entries.emplace("6E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B", upper_key);
    cache.write_index(index);
    auto loaded = load_courseware_index(cache.root(), VerifyFiles::no);
    ASSERT_TRUE(loaded) << loaded.error().text;
    std::vector<std::string> keys;
    for (const auto& [key, entry] : loaded->entries) {
        keys.push_back(key);
    }
    // The entries come out in key order, and "5e6f…" sorts before "7e6f…".
    EXPECT_EQ(keys, (std::vector<std::string>{good.version_id.to_string(),
                                              upper_ext.version_id.to_string()}));
    // Separators and "." components do not matter when the path is compared.
    CacheEntry dotted = good;
    // A doubled separator and a "." component in the path still resolve to the same file, so the
    // entry is kept.
    dotted.local_path =
        cache.root() + "//" + k_pub.to_string() + "/./" + good.version_id.to_string() + ".pptx";
    cache.write_index(index_of({dotted}));
    loaded = load_courseware_index(cache.root(), VerifyFiles::no);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries.size(), 1U);
}

TEST(CourseWareIndex, AVerifyingLoadDropsMissingOrChangedFilesAndFailsOnUnsafeOnes) {
    CacheFixture cache;
    const auto request_a = cache.request(k_pub, k_ver_a, "AAAA");
    const CacheEntry a = cache.cache_version(request_a, "AAAA");
    const CacheEntry b = cache.cache_version(cache.request(k_pub, k_ver_b, "BBBB"), "BBBB");
    const Uuid other_pub = uuid("1b7f6a52-3c1d-4e8f-9a0b-1c2d3e4f5a6b");
    // c sits under another publication. c_keyed copies it under a new version id with a file of
    // its own, and only c_keyed goes into the index.
    const CacheEntry c = cache.cache_version(cache.request(other_pub, k_ver_a, "CC"), "CC");
    CacheEntry c_keyed = c;
    c_keyed.version_id = uuid("3e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
    c_keyed.local_path =
        cache.root() + "/" + other_pub.to_string() + "/" + c_keyed.version_id.to_string() + ".pptx";
    write_file(c_keyed.local_path, "CC");
    cache.write_index(index_of({a, b, c_keyed}));

    auto loaded = load_courseware_index(cache.root(), VerifyFiles::yes);
    ASSERT_TRUE(loaded) << loaded.error().text;
    // Before any change, all three files match their entries.
    EXPECT_EQ(loaded->entries.size(), 3U);

    // Both mismatches are dropped quietly, with no error, and only a is left.
    write_file(b.local_path, "BBBX");            // same size, other content
    std::filesystem::remove(c_keyed.local_path); // file gone
    loaded = load_courseware_index(cache.root(), VerifyFiles::yes);
    ASSERT_TRUE(loaded) << loaded.error().text;
    ASSERT_EQ(loaded->entries.size(), 1U);
    EXPECT_EQ(loaded->entries.begin()->second, a);
    // A whole missing publication folder is also dropped quietly, with no error.
    std::filesystem::remove_all(cache.root_path() / other_pub.to_string()); // folder gone
    loaded = load_courseware_index(cache.root(), VerifyFiles::yes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries.size(), 1U);

    // A hard-linked file is no mismatch to drop quietly: the load fails and says why.
    std::filesystem::create_hard_link(a.local_path, cache.temp().path() / "second-name");
    loaded = load_courseware_index(cache.root(), VerifyFiles::yes);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, storage::k_text_hard_link);
    // A non-verifying load does not look at a file's link count, so the hard link does not make it
    // fail.
    EXPECT_TRUE(load_courseware_index(cache.root(), VerifyFiles::no)) << "only checks paths";
}

TEST(CourseWareIndex, AVerifyingLoadOfManyPublicationsFitsInFewDescriptors) {
    // A classroom computer's desktop session commonly allows 1,024 descriptors; a school's cache
    // holds more publication folders than that would allow open at once.
    CacheFixture cache;
    // The 200 publications each get a folder of their own holding one version.
    constexpr std::size_t k_publications = 200;
    CacheIndex index = index_of({});
    for (std::size_t i = 0; i < k_publications; ++i) {
        char publication[37];
        char version[37];
        std::snprintf(publication, sizeof publication, "%08zx-1111-4111-8111-111111111111", i);
        std::snprintf(version, sizeof version, "%08zx-2222-4222-8222-222222222222", i);
        const std::string content = "v" + std::to_string(i);
        const CacheEntry entry =
            cache.cache_version(cache.request(uuid(publication), uuid(version), content), content);
        index.entries.emplace(entry.version_id.to_string(), entry);
    }
    cache.write_index(index);

    // The highest descriptor number open now marks the base, and the lowered limit leaves only 64
    // descriptors beyond it.
    int highest = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(fd.path().filename().string()));
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit few = before;
    // With 64 spare descriptors, the load and the scan cannot keep all 200 publication folders
    // open at once.
    few.rlim_cur = static_cast<rlim_t>(highest + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    auto loaded = load_courseware_index(cache.root(), VerifyFiles::yes);
    auto scanned = scan_courseware_cache(cache.root());
    // The limit is restored before any assertion, because a failing ASSERT returns at once and
    // would otherwise leave the limit lowered.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(loaded->entries, index.entries);
    ASSERT_TRUE(scanned) << scanned.error().text;
    EXPECT_EQ(scanned->size(), k_publications);
}

TEST(CourseWareIndex, ALoadUnderTheLockReadsAnIndexThatIsNoLongerTheFileItRead) {
    CacheFixture cache;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "AAAA"), "AAAA");
    const CacheEntry b = cache.cache_version(cache.request(k_pub, k_ver_b, "BBBB"), "BBBB");
    CacheEntry b_later = b; // the same length of text
    // "1700000001" has as many characters as "1700000000", so the rewritten index keeps its byte
    // size.
    b_later.downloaded_at = "1700000001";
    const auto index_path = cache.root_path() / "index.json";
    const struct {
        std::string name;
        std::function<void()> change;
        CacheIndex expected;
    } cases[] = {
        {"rewritten in place, same size, modification time put back",
         [&] {
             struct stat before {};
             ASSERT_EQ(::stat(index_path.c_str(), &before), 0);
             write_file(index_path, records::write_cache_index(index_of({a, b_later})));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, index_path.c_str(), times, 0), 0);
         },
         index_of({a, b_later})},
        {"replaced by another file",
         [&] {
             cache.write_index(index_of({a}), "index.json.new");
             std::filesystem::rename(cache.root_path() / "index.json.new", index_path);
         },
         index_of({a})},
        {"removed, a backup left",
         [&] {
             std::filesystem::remove(index_path);
             cache.write_index(index_of({b}), "index.json.bak");
         },
         index_of({b})},
    };
    for (const auto& c : cases) {
        IndexLock lock;
        std::filesystem::remove(cache.root_path() / "index.json.bak");
        cache.write_index(index_of({a, b}));
        // The index written just before is left for twice k_index_settle_time before the loads
        // under the lock.
        std::this_thread::sleep_for(k_index_settle_time * 2);
        // Two loads under the same lock, so the second may answer from what the lock remembers of
        // the first.
        for (int round = 0; round < 2; ++round) {
            auto loaded = load_courseware_index(lock, cache.root(), VerifyFiles::yes);
            ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().text;
            ASSERT_EQ(*loaded, index_of({a, b})) << c.name;
        }
        // After each change, the load under the same lock must answer the file's new content, not
        // the remembered {a, b}.
        c.change();
        auto loaded = load_courseware_index(lock, cache.root(), VerifyFiles::no);
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().text;
        EXPECT_EQ(*loaded, c.expected) << c.name;
    }

    // A remembered index is no remembered file: a changed file is still dropped.
    IndexLock lock;
    cache.write_index(index_of({a, b}));
    std::this_thread::sleep_for(k_index_settle_time * 2);
    ASSERT_EQ(load_courseware_index(lock, cache.root(), VerifyFiles::yes)->entries.size(), 2U);
    struct stat before {};
    ASSERT_EQ(::stat(a.local_path.c_str(), &before), 0);
    // a's content changes at the same size and its times are put back, yet the verifying load
    // still drops it.
    write_file(a.local_path, "AAAX");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.local_path.c_str(), times, 0), 0);
    auto loaded = load_courseware_index(lock, cache.root(), VerifyFiles::yes);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(*loaded, index_of({b}));
}

TEST(CourseWareIndex, ASaveWithAnUnreadableIndexAndABackupKeepsTheBackupAsLastGoodCopy) {
    CacheFixture cache;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    // "garbage" makes the index unreadable, so the backup holds the last good copy while the save
    // runs.
    write_file(cache.root_path() / "index.json", "garbage");
    cache.write_index(index_of({a}), "index.json.bak");
    // The saved index is in place and the backup gone after the save, whichever way it went.
    ASSERT_TRUE(save_courseware_index(cache.root(), index_of({})));
    EXPECT_EQ(read_file(cache.root_path() / "index.json"),
              "{\n  \"schema\": 1,\n  \"entries\": {}\n}");
    EXPECT_FALSE(std::filesystem::exists(cache.root_path() / "index.json.bak"));
}

TEST(CourseWareIndex, AFailedTemporaryWriteLeavesTheIndexInForce) {
    CacheFixture cache;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    cache.write_index(index_of({a}));
    std::filesystem::create_directories(cache.root_path() / "index.json.tmp"); // cannot be a file
    // The save fails, and the earlier one-entry index still loads unchanged.
    EXPECT_FALSE(save_courseware_index(cache.root(), index_of({})));
    auto loaded = load_courseware_index(cache.root(), VerifyFiles::no);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries.size(), 1U);
}

// A child saves new indexes one after another and is killed at random moments: every load
// afterwards answers the last index it finished or the one it was writing, never an empty
// or older one.
TEST(CourseWareIndex, AKilledSaverLeavesTheLastOrTheNextIndex) {
    CacheFixture cache;
    // Each generation stores the same entry with downloaded_at set to g, so a load tells which
    // save it came from.
    auto generation = [&](std::uint64_t g) {
        CacheIndex index = index_of({});
        CacheEntry entry = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
        entry.downloaded_at = std::to_string(g);
        index.entries.emplace(entry.version_id.to_string(), entry);
        return index;
    };
    ASSERT_TRUE(save_courseware_index(cache.root(), generation(0)));
    // The average of five saves scales the random delay before each kill.
    std::chrono::nanoseconds save_time{};
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(save_courseware_index(cache.root(), generation(0)));
        }
        save_time = (std::chrono::steady_clock::now() - start) / 5;
    }
    // A fixed seed makes the kill moments repeat from run to run.
    std::mt19937 random(4711);
    std::uint64_t last = 0;
    for (int round = 0; round < 40; ++round) {
        int done_pipe[2];
        ASSERT_EQ(::pipe(done_pipe), 0);
        // The child starts at the generation after the last one seen, so any load answers either
        // last or a value of at least start.
        const std::uint64_t start = last + 1;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done_pipe[0]);
            // After each finished save the child writes one byte to the pipe. If a save or a write
            // fails it exits with 3, and the parent then fails, since only a kill is expected.
            for (std::uint64_t g = start;; ++g) {
                if (!save_courseware_index(cache.root(), generation(g)) ||
                    ::write(done_pipe[1], "s", 1) != 1) {
                    ::_exit(3);
                }
            }
        }
        ::close(done_pipe[1]);
        const int wait_for = static_cast<int>(random() % 3);
        char done = 0;
        // Reading 0 to 2 bytes makes sure that many saves had finished before the kill.
        for (int i = 0; i < wait_for; ++i) {
            ASSERT_EQ(::read(done_pipe[0], &done, 1), 1);
        }
        // The delay is between 0 and just under two average saves; a draw of 1500 gives 1.5 save
        // times.
        std::this_thread::sleep_for(save_time * (random() % 2000) / 1000);
        ::kill(child, SIGKILL);
        ::close(done_pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed on its own: " << status;

        auto loaded = load_courseware_index(cache.root(), VerifyFiles::no);
        ASSERT_TRUE(loaded) << loaded.error().text;
        ASSERT_EQ(loaded->entries.size(), 1U) << "round " << round;
        const std::uint64_t g = std::stoull(loaded->entries.begin()->second.downloaded_at);
        // With last 5 and wait_for 2, saves 6 and 7 are known finished, so the load must answer at
        // least 7, which is last + wait_for.
        ASSERT_TRUE(g == last || g >= start) << "round " << round;
        ASSERT_GE(g, last + wait_for) << "round " << round; // finished saves are never lost
        last = g;
    }
}

TEST(CourseWareIndex, InsertReplacesTheVersionsEntryAndKeepsTheOthers) {
    CacheFixture cache;
    IndexLock lock;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    const CacheEntry b = cache.cache_version(cache.request(k_pub, k_ver_b, "B"), "B");
    ASSERT_TRUE(run_courseware_index_insert(lock, cache.root(), a));
    ASSERT_TRUE(run_courseware_index_insert(lock, cache.root(), b));
    CacheEntry newer = a;
    newer.downloaded_at = "1800000000";
    // Inserting again under a's version id replaces the earlier entry, and b's entry stays.
    ASSERT_TRUE(run_courseware_index_insert(lock, cache.root(), newer));
    auto loaded = load_courseware_index(cache.root(), VerifyFiles::yes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, index_of({newer, b}));
}

// Another copy of the program holding the index keeps an insert waiting: each process has a
// mutex of its own, so only the lock file stops two of them saving over each other's change.
TEST(CourseWareIndex, AnInsertWaitsForAnotherProcessHoldingTheIndex) {
    CacheFixture cache;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    // The parent takes the cross-process hold. Both the result and the holder it carries must be
    // set.
    auto held = IndexLock::hold_across_processes(cache.root());
    ASSERT_TRUE(held && *held);
    const pid_t child = ::fork();
    if (child == 0) {
        held->reset(); // the parent's copy alone holds the lock
        IndexLock own;
        ::_exit(run_courseware_index_insert(own, cache.root(), a) ? 0 : 1);
    }
    // After 300 ms the child must still be waiting, and no index may have been written.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the insert did not wait";
    EXPECT_FALSE(std::filesystem::exists(cache.root_path() / "index.json"));
    // Releasing the parent's hold lets the child's insert finish: it exits 0 and leaves an index
    // holding a alone.
    held->reset();
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto loaded = load_courseware_index(cache.root(), VerifyFiles::no);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, index_of({a}));
}

TEST(CourseWareIndex, AHolderThatThrowsPoisonsTheLockForTheRestOfItsLife) {
    CacheFixture cache;
    IndexLock lock;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    // The exception thrown while the guard is held comes back as a failure carrying the given
    // text, and it leaves the lock's mutex poisoned.
    auto thrown = run_blocking_step("操作中断。", [&]() -> Result<void> {
        auto guard = lock.mutex().lock();
        throw std::runtime_error("disk vanished");
    });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().text, "操作中断。");
    // Two inserts in a row both fail with the poisoned text, so the first failure does not clear
    // it, and no index is ever written.
    for (int i = 0; i < 2; ++i) {
        auto inserted = run_courseware_index_insert(lock, cache.root(), a);
        ASSERT_FALSE(inserted);
        EXPECT_EQ(inserted.error().text, k_text_index_lock_poisoned);
    }
    EXPECT_FALSE(std::filesystem::exists(cache.root_path() / "index.json"));
}

TEST(CourseWareIndex, LocateOpensTheEntrysFileInItsFolder) {
    CacheFixture cache;
    const CacheEntry a = cache.cache_version(cache.request(k_pub, k_ver_a, "A"), "A");
    // While the file exists, locate answers the entry's local path; once the file is removed, it
    // fails.
    auto located = locate_entry_file(cache.root(), a);
    ASSERT_TRUE(located) << located.error().text;
    EXPECT_EQ(*located, a.local_path);
    std::filesystem::remove(a.local_path);
    EXPECT_FALSE(locate_entry_file(cache.root(), a));
    CacheEntry pdf = a;
    pdf.original_name = "a.pdf";
    // The pdf entry's file is already gone, yet the answer is the unsupported-type text, so the
    // name's type is judged before the file is looked for.
    EXPECT_EQ(locate_entry_file(cache.root(), pdf).error().text, k_text_unsupported_type);
}

} // namespace
} // namespace orvane::courseware

// Listing and pruning the classroom computer's courseware cache at 1,000 and 10,000 indexed
// 1 KiB versions in 1,000 publication folders, and listing 1,100 versions of 256 KiB (just past
// the thousand checks a smaller memory of verified files held, where every list hashed the
// whole cache again), with an emergency catalog granting the newest
// version of every publication (a catalog holds one grant a publication), so that each command
// first runs the adoption of granted files (which finds them all indexed and adds nothing). The
// prune limit sits 1 KiB under the usage: each run deletes the oldest version, verifies it first
// and saves the index once; the version is put back between runs. The floor is a plain walk of the
// cache folder with a stat of every file.
//
// Printed: the best of several runs of each, and
//   list ratio / prune ratio        10,000 entries against 1,000 (goal: at most 12)
//   list floor ratio / prune floor ratio   10,000 entries against the walk of the same cache
//   list index ratio / prune index ratio   10,000 entries against reading their index alone
//   large list index ratio                 1,100 entries of 256 KiB against their index alone
// Goal: list and prune under 100 ms each at 10,000 entries on a warm cache.
#include "classroom/classroom_identity.h"
#include "classroom/credential_access.h"
#include "classroom/token_slots.h"
#include "courseware/active_downloads.h"
#include "courseware/cache_commands.h"
#include "courseware/cache_index.h"
#include "courseware/cache_layout.h"
#include "courseware/cache_recovery.h"
#include "courseware/emergency_catalog.h"
#include "platform/credential_store.h"
#include "platform/user_protect.h"
#include "records/cache_index.h"
#include "support/clock.h"
#include "support/hash.h"

#include "json/reader.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Processor time of the process, as the other benchmarks measure work that never waits: on a
// shared machine it is far steadier than elapsed time. (The index save of a prune waits for the
// disk; that wait is not counted.)
struct ProcessorClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ProcessorClock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};
using Steady = ProcessorClock;
using namespace orvane;

constexpr int k_runs = 5;
constexpr std::size_t k_publications = 1'000;
constexpr std::size_t k_file_size = 1'024;
constexpr std::size_t k_large_file_size = 256 * 1'024;
constexpr std::int64_t k_now = 1'800'000'000;
constexpr char k_class_id[] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr char k_binding_id[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "cache bench: %s\n", what.c_str());
    std::exit(1);
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
        fail("cannot write " + path.string());
    }
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        fail("cannot set the time of " + path.string());
    }
}

std::string numbered_uuid(std::size_t number, char group) {
    char text[37];
    std::snprintf(text, sizeof text, "%08zx-%c%c%c%c-4%c%c%c-8%c%c%c-000000000000", number, group,
                  group, group, group, group, group, group, group, group, group);
    return text;
}

// The credential store of the bench: secrets in a map.
class MapCredentialBackend final : public platform::CredentialBackend {
public:
    platform::CredentialResult<Bytes> read(const std::string& target) override {
        const auto found = m_secrets.find(target);
        if (found == m_secrets.end()) {
            return std::unexpected(
                platform::CredentialError{platform::CredentialFault::NotFound, "none"});
        }
        return found->second;
    }
    platform::CredentialResult<void> write(const std::string& target, const std::string&,
                                           ByteView secret) override {
        m_secrets[target] = Bytes(secret.begin(), secret.end());
        return {};
    }
    platform::CredentialResult<void> remove(const std::string& target) override {
        m_secrets.erase(target);
        return {};
    }

private:
    std::map<std::string, Bytes> m_secrets;
};

struct Version {
    fs::path path;
    std::string content;
};

// One application-data folder: a bound classroom identity, a catalog granting every cached
// version, the versions on disk and their index.
class CacheWorld {
public:
    explicit CacheWorld(std::size_t versions, std::size_t file_size = k_file_size)
        : m_file_size(file_size), m_folder(make_folder()),
          m_protect(m_folder / "key"), m_emergency{m_access, m_state, m_folder / "data", m_protect,
                                                   m_clock},
          m_recovery{m_emergency, m_lock, (m_folder / "data" / "courseware").string()},
          m_context{m_recovery.folder, m_lock, m_downloads, m_clock, [this] {
                        (void)courseware::apply_emergency_grants_to_cache(m_recovery);
                    }} {
        m_clock.set_unix_millis(k_now * 1000);
        fs::create_directories(m_recovery.folder);
        bind();
        records::CacheIndex index;
        index.schema = 1;
        std::string elements;
        for (std::size_t i = 0; i < versions; ++i) {
            const std::string publication = numbered_uuid(i % k_publications, '1');
            const std::string version = numbered_uuid(i, '2');
            std::string content(file_size, static_cast<char>('a' + i % 26));
            std::snprintf(content.data(), 16, "%015zu", i);
            records::DownloadRequest request;
            request.publication_id = *Uuid::parse(publication);
            request.version_id = *Uuid::parse(version);
            request.original_name = "课件.pptx";
            request.sha256 = sha256_hex(as_bytes(content));
            request.size_bytes = content.size();
            const auto paths = courseware::courseware_cache_paths(m_recovery.folder, request);
            if (!paths) {
                fail(paths.error().text);
            }
            fs::create_directories(paths->folder);
            write_text(paths->final_path, content);
            set_mtime(paths->final_path, k_now - 100'000 + static_cast<std::int64_t>(i));
            m_versions.push_back({paths->final_path, content});

            records::CacheEntry entry;
            entry.publication_id = request.publication_id;
            entry.version_id = request.version_id;
            entry.original_name = request.original_name;
            entry.sha256 = request.sha256;
            entry.size_bytes = request.size_bytes;
            entry.local_path = paths->final_path;
            entry.downloaded_at = std::to_string(k_now - 100'000);
            index.entries.emplace(version, entry);

            if (i + k_publications < versions) {
                continue; // the catalog grants one version a publication: its newest
            }
            elements += (elements.empty() ? "" : ",");
            elements += R"({"classId":")" + std::string(k_class_id) + R"(","id":")" + publication +
                        R"(","version":{"id":")" + version + R"(","sha256":")" + request.sha256 +
                        R"(","sizeBytes":)" + std::to_string(file_size) +
                        R"(,"originalName":"课件.pptx"}})";
        }
        m_index_text = records::write_cache_index(index);
        write_text(index_path(), m_index_text);
        const std::string body = R"({"snapshot":{"class":{"id":")" + std::string(k_class_id) +
                                 R"("},"courseware":[)" + elements + R"(]},"cursor":"7"})";
        auto parsed = json::parse_json_value_from_text(body);
        if (!parsed) {
            fail("catalog body is no JSON");
        }
        auto applied = courseware::apply_emergency_snapshot(m_emergency, *parsed, generation());
        if (!applied) {
            fail("catalog not applied: " + applied.error().text);
        }
    }
    CacheWorld(const CacheWorld&) = delete;
    CacheWorld& operator=(const CacheWorld&) = delete;
    ~CacheWorld() {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::size_t size() const { return m_versions.size(); }

    double list_seconds() {
        const auto start = Steady::now();
        auto entries = courseware::run_courseware_list(m_context);
        const auto end = Steady::now();
        if (!entries) {
            fail("list: " + entries.error().text);
        }
        if (entries->size() != m_versions.size()) {
            fail("list answered " + std::to_string(entries->size()) + " entries");
        }
        return std::chrono::duration<double>(end - start).count();
    }

    double prune_seconds() {
        const std::uint64_t used = m_file_size * m_versions.size();
        const auto start = Steady::now();
        auto pruned = courseware::run_courseware_prune(m_context, {.max_bytes = used - 1});
        const auto end = Steady::now();
        if (!pruned) {
            fail("prune: " + pruned.error().text);
        }
        if (pruned->removed_entries != 1 || fs::exists(m_versions.front().path)) {
            fail("prune removed " + std::to_string(pruned->removed_entries) +
                 " entries, not the oldest one");
        }
        // Put the oldest version back, as old as it was, for the next run.
        write_text(m_versions.front().path, m_versions.front().content);
        set_mtime(m_versions.front().path, k_now - 100'000);
        write_text(index_path(), m_index_text);
        return std::chrono::duration<double>(end - start).count();
    }

    // Reading "index.json" whole and parsing it, as every list and prune does first.
    double index_seconds() const {
        const auto start = Steady::now();
        std::ifstream in(index_path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        auto index = records::parse_cache_index(as_bytes(text));
        const auto end = Steady::now();
        if (!index || index->entries.size() != m_versions.size()) {
            fail("the index does not read back");
        }
        return std::chrono::duration<double>(end - start).count();
    }

    double floor_seconds() const {
        const auto start = Steady::now();
        std::size_t files = 0;
        struct stat status {};
        for (const auto& item : fs::recursive_directory_iterator(m_recovery.folder)) {
            if (::stat(item.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                ++files;
            }
        }
        const auto end = Steady::now();
        if (files != m_versions.size() + 1) { // the versions and the index
            fail("the walk found " + std::to_string(files) + " files");
        }
        return std::chrono::duration<double>(end - start).count();
    }

private:
    static fs::path make_folder() {
        std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("no temporary folder");
        }
        fs::create_directories(fs::path(pattern) / "data");
        return pattern;
    }

    fs::path index_path() const { return fs::path(m_recovery.folder) / "index.json"; }

    std::uint64_t generation() {
        auto held = m_access.lock();
        if (!held) {
            fail("credential lock");
        }
        return held->generation(classroom::TokenSlot::Classroom);
    }

    void bind() {
        std::string token(classroom::token_prefix(classroom::TokenSlot::Classroom));
        token.resize(32, 'k');
        auto saved = classroom::save_classroom_identity(
            m_access, token, generation(),
            records::ClassroomCredentialBinding{k_class_id, k_binding_id});
        if (!saved) {
            fail("classroom identity: " + saved.error().text);
        }
    }

    std::size_t m_file_size;
    fs::path m_folder;
    MapCredentialBackend m_backend;
    classroom::CredentialAccess m_access{m_backend};
    courseware::EmergencyState m_state;
    ManualClock m_clock;
    platform::UserProtect m_protect;
    courseware::EmergencyContext m_emergency;
    courseware::IndexLock m_lock;
    courseware::ActiveDownloads m_downloads;
    courseware::RecoveryContext m_recovery;
    courseware::CacheCommandContext m_context;
    std::vector<Version> m_versions;
    std::string m_index_text;
};

struct Figures {
    double list = 1e9;
    double prune = 1e9;
    double floor = 1e9;
    double index = 1e9;
};

// The first list of a run hashes every file; the best of the runs is a warm one.
Figures measure(CacheWorld& world, bool prune = true) {
    Figures best;
    for (int run = 0; run < k_runs; ++run) {
        best.floor = std::min(best.floor, world.floor_seconds());
        best.index = std::min(best.index, world.index_seconds());
        best.list = std::min(best.list, world.list_seconds());
        if (prune) {
            best.prune = std::min(best.prune, world.prune_seconds());
        }
    }
    return best;
}

void list_and_prune(benchmark::State& state) {
    Figures small;
    Figures large;
    Figures heavy;
    for (auto _ : state) {
        {
            CacheWorld world(1'100, k_large_file_size);
            heavy = measure(world, false);
        }
        {
            CacheWorld world(1'000);
            small = measure(world);
        }
        {
            CacheWorld world(10'000);
            large = measure(world);
        }
        state.SetIterationTime(large.list + large.prune);
    }
    const auto ms = [](double seconds) {
        return 1000 * seconds;
    };
    std::printf("1000 entries: list %.2f ms, prune %.2f ms, walk + stat %.2f ms\n", ms(small.list),
                ms(small.prune), ms(small.floor));
    std::printf("10000 entries: list %.2f ms, prune %.2f ms, walk + stat %.2f ms\n", ms(large.list),
                ms(large.prune), ms(large.floor));
    std::printf("1100 entries of 256 KiB: list %.2f ms, index alone %.2f ms\n", ms(heavy.list),
                ms(heavy.index));
    std::printf("10000 entries: index alone %.2f ms\n", ms(large.index));
    std::printf("list ratio %.3f\n", large.list / small.list);
    std::printf("prune ratio %.3f\n", large.prune / small.prune);
    std::printf("list floor ratio %.3f\n", large.list / large.floor);
    std::printf("prune floor ratio %.3f\n", large.prune / large.floor);
    std::printf("list index ratio %.3f\n", large.list / large.index);
    std::printf("prune index ratio %.3f\n", large.prune / large.index);
    std::printf("large list index ratio %.3f\n", heavy.list / heavy.index);
    state.counters["list_10k_ms"] = ms(large.list);
    state.counters["prune_10k_ms"] = ms(large.prune);
    state.counters["floor_10k_ms"] = ms(large.floor);
}

BENCHMARK(list_and_prune)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

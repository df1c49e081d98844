// What the crash safety of the protected store costs, against the floor of writing and
// flushing the same bytes twice with nothing else (timed in the same iteration, so the ratio
// compares like with like on this disk):
// - a sealed 32 MiB document: encrypt, journal commit, primary commit (each commit writes,
//   flushes, reads back, renames and flushes the folder);
// - a whole store write of a 32 MiB document whose previous version differs: the check, the
//   load through the journal, the comparison, the commit record and the two commits.
#include "platform/user_protect.h"
#include "ratio_report.h"
#include "storage/atomic_commit.h"
#include "storage/protected_root.h"
#include "storage/student_cache_files.h"
#include "storage/student_cache_write.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

fs::path make_work_folder() {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

void write_and_flush(const fs::path& path, orvane::ByteView bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::abort();
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            std::abort();
        }
        done += static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) {
        std::abort();
    }
    ::close(fd);
}

// The floor: the same number of bytes written and flushed twice.
Seconds time_floor(const fs::path& folder, orvane::ByteView bytes) {
    const auto start = Clock::now();
    write_and_flush(folder / "floor-1", bytes);
    write_and_flush(folder / "floor-2", bytes);
    return Clock::now() - start;
}

struct Totals {
    Seconds measured{};
    Seconds floor{};

    void report(benchmark::State& state) const {
        const double iterations = static_cast<double>(state.iterations());
        if (iterations > 0 && floor.count() > 0) {
            state.counters["ms"] = 1000 * measured.count() / iterations;
            state.counters["floor_ms"] = 1000 * floor.count() / iterations;
            state.counters["ratio"] = measured.count() / floor.count();
        }
    }
};

// A store document of about `target` bytes shaped like the interface's: many entries of
// texts, numbers and small nested values. `variant` changes every entry's values.
std::string store_document(std::size_t target, int variant) {
    std::string text = R"({"schema":1,"entries":{)";
    for (std::size_t i = 0; text.size() < target; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += fmt::format(
            R"("student-{:08}":{{"name":"学生 {} 第{}组","score":{}.{},"seat":{},)"
            R"("tags":["数学","grade-7",null,{}],"note":"课堂表现 \"良好\" {}","updatedAt":{}}})",
            i, i, i % 12, (i * 7 + variant) % 100, i % 10, i % 48, variant, i ^ 0x5a5a,
            1'700'000'000 + i + variant);
    }
    text += "}}";
    return text;
}

void commit_sealed_32_mib(benchmark::State& state) {
    const fs::path folder = make_work_folder();
    const orvane::platform::UserProtect user(folder / "key");
    const std::string document(orvane::platform::k_max_protect_input, '7');
    auto root = orvane::storage::open_protected_root(folder.string(),
                                                     orvane::storage::Creation::open_existing);
    if (!root) {
        state.SkipWithError(root.error().text.c_str());
        return;
    }
    Totals totals;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto sealed = orvane::storage::seal_checked_document(user, document);
        if (!sealed) {
            state.SkipWithError(sealed.error().text.c_str());
            break;
        }
        for (const char* name : {"student-cache.latest.dpapi", "student-cache.dpapi"}) {
            if (auto committed = orvane::storage::commit_cache_file(*root, name, *sealed);
                !committed) {
                state.SkipWithError(committed.error().text.c_str());
                break;
            }
        }
        const Seconds measured = Clock::now() - start;
        totals.measured += measured;
        totals.floor += time_floor(folder, *sealed);
        state.SetIterationTime(measured.count());
    }
    totals.report(state);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void store_write_32_mib(benchmark::State& state) {
    const fs::path folder = make_work_folder();
    const orvane::platform::UserProtect user(folder / "key");
    // Room for the commit record the write adds.
    const std::size_t target = orvane::storage::k_max_document_size - 4096;
    const std::string documents[2] = {store_document(target, 0), store_document(target, 1)};
    auto root = orvane::storage::open_protected_root(folder.string(),
                                                     orvane::storage::Creation::open_existing);
    if (!root) {
        state.SkipWithError(root.error().text.c_str());
        return;
    }
    if (auto first = orvane::storage::store_student_cache(*root, user, documents[0]); !first) {
        state.SkipWithError(first.error().text.c_str());
        return;
    }
    Totals totals;
    std::size_t next = 1;
    for (auto _ : state) {
        const std::string& document = documents[next];
        next = 1 - next;
        const auto start = Clock::now();
        if (auto stored = orvane::storage::store_student_cache(*root, user, document); !stored) {
            state.SkipWithError(stored.error().text.c_str());
            break;
        }
        const Seconds measured = Clock::now() - start;
        totals.measured += measured;
        // The floor writes as many bytes as the sealed files hold.
        const auto sealed_size = fs::file_size(folder / "student-cache.dpapi");
        const std::string same_size(sealed_size, 'x');
        totals.floor += time_floor(folder, orvane::as_bytes(same_size));
        state.SetIterationTime(measured.count());
    }
    totals.report(state);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

BENCHMARK(commit_sealed_32_mib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(store_write_32_mib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

int main(int argc, char** argv) {
    using orvane::bench::counter_ratio;
    return orvane::bench::run_with_ratios(
        argc, argv,
        {counter_ratio("seal and commit", "commit_sealed_32_mib", "ratio"),
         counter_ratio("store write", "store_write_32_mib", "ratio")});
}

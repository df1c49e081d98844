// What the crash safety of a commit costs: committing a 32 MiB sealed document (encrypt, write,
// flush, read back, rename, flush the folder) against the floor of writing and flushing the
// same number of bytes twice with nothing else. Both are timed in the same iteration, so the
// ratio compares like with like on this disk.
#include "platform/user_protect.h"
#include "storage/atomic_commit.h"
#include "storage/protected_root.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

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

void commit_sealed_32_mib(benchmark::State& state) {
    const fs::path folder = make_work_folder();
    const orvane::platform::UserProtect user(folder / "key");
    const orvane::Bytes document(orvane::platform::k_max_protect_input, '7');
    auto root = orvane::storage::open_protected_root(folder.string(),
                                                     orvane::storage::Creation::open_existing);
    if (!root) {
        state.SkipWithError(root.error().text.c_str());
        return;
    }
    Seconds commit_total{};
    Seconds floor_total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto blob = user.dpapi_transform(document, orvane::platform::ProtectDirection::encrypt);
        if (!blob) {
            state.SkipWithError(blob.error().text.c_str());
            break;
        }
        // The sealed file: header, then the blob, in one new buffer as the store builds it.
        constexpr std::string_view header = "ORVANEPRIV1";
        orvane::Bytes sealed;
        sealed.reserve(header.size() + blob->size());
        sealed.insert(sealed.end(), header.begin(), header.end());
        sealed.insert(sealed.end(), blob->begin(), blob->end());
        auto committed = orvane::storage::commit_cache_file(*root, "student-cache.dpapi", sealed);
        const auto committed_at = std::chrono::steady_clock::now();
        if (!committed) {
            state.SkipWithError(committed.error().text.c_str());
            break;
        }
        write_and_flush(folder / "floor-1", sealed);
        write_and_flush(folder / "floor-2", sealed);
        const auto floor_at = std::chrono::steady_clock::now();

        commit_total += committed_at - start;
        floor_total += floor_at - committed_at;
        state.SetIterationTime(Seconds(committed_at - start).count());
    }
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0) {
        state.counters["commit_ms"] = 1000 * commit_total.count() / iterations;
        state.counters["floor_ms"] = 1000 * floor_total.count() / iterations;
        state.counters["ratio"] = commit_total.count() / floor_total.count();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

BENCHMARK(commit_sealed_32_mib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

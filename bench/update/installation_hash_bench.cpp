// What verifying an installation file costs: hashing a 256 MiB file in 64 KiB blocks against
// `sha256sum` reading the same file. The file is read once before timing, so both run from the
// page cache.
#include "update/installation.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Times hash_installation_file against one sha256sum run on each pass. Only the hash time becomes
// the iteration time, while both totals feed the counters.
void hash_256_mib(benchmark::State& state) {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
    // Without a directory there is nothing to time, so it aborts.
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    const fs::path file = fs::path(pattern) / "Orvane";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // A 1 MiB block of 0x33 written 256 times gives 1<<20 * 256 = 268,435,456 bytes, the 256
        // MiB file.
        std::vector<char> block(1 << 20, 0x33);
        for (int i = 0; i < 256; ++i) {
            if (fd < 0 ||
                ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                std::abort();
            }
        }
        ::close(fd);
    }
    // The single quotes make the shell see the path as one word. The digest goes to /dev/null, so
    // only the exit status counts.
    const std::string floor_command = "sha256sum '" + file.string() + "' > /dev/null";
    if (std::system(floor_command.c_str()) != 0) {
        state.SkipWithError("sha256sum failed");
        return;
    }
    Seconds hash_total{};
    Seconds floor_total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto digest = orvane::update::hash_installation_file(file.string());
        const auto hashed_at = std::chrono::steady_clock::now();
        if (!digest) {
            // Google Benchmark needs the loop left after SkipWithError, hence the break.
            state.SkipWithError(digest.error().text.c_str());
            break;
        }
        if (std::system(floor_command.c_str()) != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
        const auto floor_at = std::chrono::steady_clock::now();
        hash_total += hashed_at - start;
        floor_total += floor_at - hashed_at;
        // With UseManualTime the reported time is this hash span alone, not the sha256sum run that
        // follows.
        state.SetIterationTime(Seconds(hashed_at - start).count());
    }
    // The guard keeps the averages from dividing by zero. Example: 400 ms hash against 500 ms
    // floor gives ratio 0.8.
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0) {
        state.counters["hash_ms"] = 1000 * hash_total.count() / iterations;
        state.counters["floor_ms"] = 1000 * floor_total.count() / iterations;
        state.counters["ratio"] = hash_total.count() / floor_total.count();
    }
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(pattern, ignored);
}

BENCHMARK(hash_256_mib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

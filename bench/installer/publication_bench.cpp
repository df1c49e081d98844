// What a publication costs: 100 MiB staged, flushed, read back and hashed, then swapped into
// place under the folder's lock, against the floor of `dd conv=fsync` writing the same bytes
// and `sha256sum` reading them back. Both run in the same iteration on the same disk.
#include "installer/publication.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Times each publish with steady_clock as manual time and runs the shell floor straight after it
// in the same iteration, keeping both totals for the counters at the end.
void publish_100_mib(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    const fs::path folder = pattern;
    // 100u << 20 is 104,857,600 bytes, the same count `head -c` feeds to dd, so both sides write
    // equally many bytes.
    const orvane::Bytes content(100u << 20, 0x5a);
    const std::string floor_command = "head -c 104857600 /dev/zero | dd of='" +
                                      (folder / "floor").string() +
                                      "' bs=1M conv=fsync status=none && sha256sum '" +
                                      (folder / "floor").string() + "' > /dev/null";
    Seconds publish_total{};
    Seconds floor_total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Every iteration publishes to the same name in the same folder, so from the second run on
        // it replaces the file the previous run left.
        auto published = orvane::installer::publish_file_atomically(
            folder.string(), (folder / "Orvane-Setup-1.12.0-x64.exe").string(), content,
            orvane::installer::FileMode::executable);
        const auto published_at = std::chrono::steady_clock::now();
        if (!published) {
            state.SkipWithError(published.error().text.c_str());
            break;
        }
        if (std::system(floor_command.c_str()) != 0) {
            state.SkipWithError("dd or sha256sum failed");
            break;
        }
        const auto floor_at = std::chrono::steady_clock::now();
        publish_total += published_at - start;
        floor_total += floor_at - published_at;
        // Only the publish time goes to the benchmark as the iteration time; the floor reaches the
        // output through the counters alone.
        state.SetIterationTime(Seconds(published_at - start).count());
    }
    const double iterations = static_cast<double>(state.iterations());
    // The guard keeps the averages from dividing by zero; ratio divides the totals, so 5 runs of
    // 900 ms against 5 of 600 ms give 1.5.
    if (iterations > 0) {
        state.counters["publish_ms"] = 1000 * publish_total.count() / iterations;
        state.counters["floor_ms"] = 1000 * floor_total.count() / iterations;
        state.counters["ratio"] = publish_total.count() / floor_total.count();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

BENCHMARK(publish_100_mib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

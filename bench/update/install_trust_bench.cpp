// What the trust check of a full installation tree costs: 50,000 entries checked (opened as
// themselves, type, links, owner, mode and ACL attributes judged) against the floor of `find`
// printing owner, mode and link count of the same tree. Both run in the same iteration.
#include "update/install_trust.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

fs::path make_tree() {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    const fs::path top = fs::path(pattern) / "Orvane";
    fs::create_directory(top);
    // 100 folders of 499 files: 50,000 entries with the folders.
    for (int folder = 0; folder < 100; ++folder) {
        const fs::path sub = top / std::to_string(folder);
        fs::create_directory(sub);
        for (int file = 0; file < 499; ++file) {
            const int fd =
                ::open((sub / std::to_string(file)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) {
                std::abort();
            }
            ::close(fd);
        }
    }
    return top;
}

void trust_check_50000_entries(benchmark::State& state) {
    const fs::path tree = make_tree();
    const std::string floor_command =
        "find -P '" + tree.string() + "' -printf '%U %m %n\\n' > /dev/null";
    Seconds check_total{};
    Seconds floor_total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto guard = orvane::update::verify_install_tree(tree.string(), false);
        const auto checked_at = std::chrono::steady_clock::now();
        if (!guard) {
            state.SkipWithError(guard.error().text.c_str());
            break;
        }
        if (std::system(floor_command.c_str()) != 0) {
            state.SkipWithError("find failed");
            break;
        }
        const auto floor_at = std::chrono::steady_clock::now();
        check_total += checked_at - start;
        floor_total += floor_at - checked_at;
        state.SetIterationTime(Seconds(checked_at - start).count());
    }
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0) {
        state.counters["check_ms"] = 1000 * check_total.count() / iterations;
        state.counters["floor_ms"] = 1000 * floor_total.count() / iterations;
        state.counters["ratio"] = check_total.count() / floor_total.count();
    }
    std::error_code ignored;
    fs::remove_all(tree.parent_path(), ignored);
}

BENCHMARK(trust_check_50000_entries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// Runs the Google Benchmark programs of one file and ends with one "<measure> ratio <x>" line
// per comparison, so a reader sees the figures at a glance after the tables.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvane::bench {

// What one benchmark reported: real and processor time per iteration (ms) and its counters.
struct Measured {
    double real_ms = 0;
    double cpu_ms = 0;
    std::map<std::string, double> counters;
};
using Results = std::map<std::string, Measured>;

// A ratio to print, computed from the results; a missing benchmark prints nothing.
struct Ratio {
    std::string measure;
    std::function<double(const Results&)> compute;
};

// Processor time of one benchmark over another, both by base name (before any "/" options).
// Processor time, not elapsed time: on a shared machine it is the steadier of the two for work
// that never waits.
inline Ratio time_ratio(std::string measure, std::string numerator, std::string denominator) {
    return {std::move(measure), [numerator, denominator](const Results& results) {
                const auto a = results.find(numerator);
                const auto b = results.find(denominator);
                if (a == results.end() || b == results.end() || b->second.cpu_ms <= 0) {
                    return -1.0;
                }
                return a->second.cpu_ms / b->second.cpu_ms;
            }};
}

// A counter one benchmark computed itself (a ratio against a floor timed in the same loop).
inline Ratio counter_ratio(std::string measure, std::string name, std::string counter) {
    return {std::move(measure), [name, counter](const Results& results) {
                const auto found = results.find(name);
                if (found == results.end()) {
                    return -1.0;
                }
                const auto value = found->second.counters.find(counter);
                return value == found->second.counters.end() ? -1.0 : value->second;
            }};
}

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) {
                continue;
            }
            std::string name = run.run_name.function_name;
            Measured& measured = m_results[name];
            const double to_ms = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            measured.real_ms = run.GetAdjustedRealTime() * to_ms;
            measured.cpu_ms = run.GetAdjustedCPUTime() * to_ms;
            for (const auto& [key, counter] : run.counters) {
                measured.counters[key] = counter.value;
            }
        }
    }
    const Results& results() const { return m_results; }

private:
    Results m_results;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Colours only on a terminal, as the library's own reporter does.
    CollectingReporter reporter(::isatty(STDOUT_FILENO) != 0
                                    ? benchmark::ConsoleReporter::OO_Defaults
                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const Ratio& ratio : ratios) {
        const double value = ratio.compute(reporter.results());
        if (value >= 0) {
            std::printf("%s ratio %.2f\n", ratio.measure.c_str(), value);
        }
    }
    return 0;
}

} // namespace orvane::bench

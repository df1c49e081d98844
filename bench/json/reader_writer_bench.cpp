// Throughput of the JSON reader and writer on a 32 MiB document shaped like the program's
// data (objects of texts, integers, floats and small nested values), next to RapidJSON (the
// speed anchor: full-precision numbers and UTF-8 validation, as our reader does) and
// nlohmann-json on the same bytes. Each parsed value is freed inside the timed loop.
#include "ratio_report.h"

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include <benchmark/benchmark.h>
#include <cstdint>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <vector>

namespace {

using namespace orvane;

// One record of the generated document; meta holds a free-form JSON value, so each item also
// carries nested objects and arrays.
struct Item {
    Uuid publication_id;
    Uuid version_id;
    std::string original_name;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string local_path;
    std::string downloaded_at;
    bool pinned = false;
    json::Value meta;
};

// Maps Item to its JSON keys; the document is written through this description and the record
// benchmarks read and write through it again, so a renamed key changes both the input bytes and
// the record round trip.
constexpr auto describe_record(json::Tag<Item>) {
    return json::record<Item>(
        "Item", json::Extra::Drop, json::field("publicationId", &Item::publication_id),
        json::field("versionId", &Item::version_id),
        json::field("originalName", &Item::original_name), json::field("sha256", &Item::sha256),
        json::field("sizeBytes", &Item::size_bytes), json::field("localPath", &Item::local_path),
        json::field("downloadedAt", &Item::downloaded_at), json::field("pinned", &Item::pinned),
        json::field("meta", &Item::meta));
}

// One xorshift step on a 64-bit state updated in place: each call both advances and returns it,
// and a state of zero would stay zero for ever.
std::uint64_t next(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Fills every octet from the low 8 bits of a fresh step, so the identifiers are reproducible from
// the seed.
Uuid random_uuid(std::uint64_t& state) {
    Uuid::Octets octets{};
    for (auto& octet : octets) {
        octet = static_cast<std::uint8_t>(next(state));
    }
    return Uuid(octets);
}

// A deterministic document of about 32 MiB: an array of item objects.
const std::string& document() {
    // Built once by the static initializer on first use, so the generation cost falls outside
    // every timed loop and all benchmarks see identical bytes.
    static const std::string text = [] {
        constexpr std::size_t k_target = 32u << 20;
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        std::vector<Item> items;
        std::string out;
        std::size_t estimate = 0;
        while (estimate < k_target) {
            Item item;
            item.publication_id = random_uuid(state);
            item.version_id = random_uuid(state);
            // The quotes and the Chinese text make the writer escape and the readers check
            // multi-byte UTF-8 in every name.
            item.original_name =
                fmt::format("第{}讲 课件 \"练习\" {}.pptx", next(state) % 40, next(state) % 100000);
            std::string digest;
            for (int i = 0; i < 4; ++i) {
                digest += fmt::format("{:016x}", next(state));
            }
            item.sha256 = digest;
            item.size_bytes = next(state) % 200'000'000;
            item.local_path = "courseware/" + item.publication_id.to_string() + "/" +
                              item.version_id.to_string() + ".pptx";
            item.downloaded_at = std::to_string(1'700'000'000 + next(state) % 50'000'000);
            item.pinned = next(state) % 2 == 0;
            // meta mixes a two-decimal float (1234 gives 12.34), an unsigned, a negative integer
            // and an array holding a null.
            item.meta = json::Value(json::Object{
                {"score", static_cast<double>(next(state) % 10000) / 100.0},
                {"pages", next(state) % 300},
                {"offset", -static_cast<std::int64_t>(next(state) % 1000)},
                {"tags", json::Array{"数学", "grade-7", nullptr}},
            });
            // Adds each item's compact size plus one for the comma or bracket beside it; the loop
            // stops at the first item that takes the sum to 32 MiB, so the document ends slightly
            // past the target.
            estimate += json::write_compact(item).size() + 1;
            items.push_back(std::move(item));
        }
        return json::write_compact(items);
    }();
    return text;
}

// Throughput counts one whole document per iteration; the MiB counter shows the size of one
// document, about 32 for this input.
void set_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_ParseGeneric_Orvane(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = json::parse_json_value_from_bytes(as_bytes(text));
        if (!value) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(value);
    }
    set_bytes(state, text.size());
}

void BM_ParseGeneric_Nlohmann(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    set_bytes(state, text.size());
}

// Without these flags RapidJSON would take its faster, less exact number conversion and skip
// encoding checks, doing less work than the reader it is compared with.
constexpr unsigned k_rapidjson_flags =
    rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

void BM_ParseGeneric_RapidJson(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        rapidjson::Document value;
        value.Parse<k_rapidjson_flags>(text.data(), text.size());
        if (value.HasParseError()) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(value);
    }
    set_bytes(state, text.size());
}

void BM_ReadRecords_Orvane(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // Reads straight into typed records instead of a generic value, measuring the record layer
        // on the same text.
        auto items = json::read_document<std::vector<Item>>(text);
        if (!items) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(items);
    }
    set_bytes(state, text.size());
}

void BM_WriteGeneric_Orvane(benchmark::State& state) {
    // The value is parsed once before the loop, so only serialization is timed; bytes keeps the
    // last output's size since every pass writes the same text.
    const auto value = *json::parse_json_value_from_text(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = json::to_compact(value);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, bytes);
}

void BM_WriteGeneric_Nlohmann(benchmark::State& state) {
    // dump() with no indent writes compact text, matching the compact writers of the other two
    // sides.
    const auto value = nlohmann::json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = value.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, bytes);
}

void BM_WriteGeneric_RapidJson(benchmark::State& state) {
    rapidjson::Document value;
    value.Parse<k_rapidjson_flags>(document().data(), document().size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        value.Accept(writer);
        bytes = out.GetSize();
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, bytes);
}

void BM_WriteRecords_Orvane(benchmark::State& state) {
    const auto items = *json::read_document<std::vector<Item>>(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = json::write_compact(items);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, bytes);
}

// MinTime(2.0) repeats each 32 MiB pass until at least two seconds have run, giving enough
// iterations for a steady mean.
BENCHMARK(BM_ParseGeneric_Orvane)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseGeneric_RapidJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseGeneric_Nlohmann)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadRecords_Orvane)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteGeneric_Orvane)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteGeneric_RapidJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteGeneric_Nlohmann)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteRecords_Orvane)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

// The ratio names must match the registered benchmark function names exactly; the two record
// benchmarks have no pair and print no ratio.
int main(int argc, char** argv) {
    using orvane::bench::time_ratio;
    return orvane::bench::run_with_ratios(
        argc, argv,
        {time_ratio("parse vs rapidjson", "BM_ParseGeneric_Orvane", "BM_ParseGeneric_RapidJson"),
         time_ratio("parse vs nlohmann", "BM_ParseGeneric_Orvane", "BM_ParseGeneric_Nlohmann"),
         time_ratio("write vs rapidjson", "BM_WriteGeneric_Orvane", "BM_WriteGeneric_RapidJson"),
         time_ratio("write vs nlohmann", "BM_WriteGeneric_Orvane", "BM_WriteGeneric_Nlohmann")});
}

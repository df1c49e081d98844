// The check run by the built program on the web interface it really embeds.
#include "support/hash.h"
#include "testing/run_process.h"

#include "json/reader.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    // Binary mode keeps every byte, line endings included, so sizes and digests match the files as
    // built.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the web build by its rooted path; std::map orders the paths by bytes.
std::map<std::string, std::string> web_build_files() {
    std::map<std::string, std::string> files;
    const fs::path root(ORVANE_WEB_DIST);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // Turns a file under the build folder into the rooted form the report uses, with
            // forward slashes: assets/main.js under the root becomes /assets/main.js.
            files.emplace("/" + entry.path().lexically_relative(root).generic_string(),
                          read_file(entry.path()));
        }
    }
    return files;
}

// The report's top-level keys in the order they were written.
std::vector<std::string> top_level_keys(std::string_view line) {
    json::Reader reader(line);
    std::vector<std::string> keys;
    bool first = true;
    bool more = true;
    std::string_view key;
    EXPECT_TRUE(reader.begin_object());
    // Each value is skipped, so only keys at the top level are collected, in the order they appear
    // in the line.
    while (reader.next_key(first, more, key) && more) {
        keys.emplace_back(key);
        EXPECT_TRUE(reader.skip_value());
    }
    EXPECT_TRUE(reader.finish_document());
    return keys;
}

TEST(EmbeddedCheckProcess, ReportsTheEmbeddedWebBuildFileForFile) {
    const auto result =
        testing::run_process(testing::orvane_executable(), {"--verify-embedded-frontend"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Runs the real executable. The report must be a single line ended by one newline, so that
    // byte is dropped and no other newline may remain.
    ASSERT_TRUE(result.out.ends_with("\n"));
    const std::string_view line(result.out.data(), result.out.size() - 1);
    ASSERT_EQ(line.find('\n'), std::string_view::npos);
    // Key order is part of the format, so the keys are compared as a sequence. The parsed value
    // checked below would not show their order.
    EXPECT_EQ(top_level_keys(line),
              (std::vector<std::string>{"schema", "protocol", "version", "mode", "frontendDistKind",
                                        "mainWindowUrl", "indexHtml", "htmlEntries", "assets"}));

    const auto report = json::parse_json_value_from_text(line);
    ASSERT_TRUE(report);
    const auto files = web_build_files();
    EXPECT_EQ(*report->find("schema"), json::Value(1));
    EXPECT_EQ(*report->find("protocol"), json::Value("ORVANE_EMBEDDED_FRONTEND_DIAGNOSTIC_V1"));
    EXPECT_EQ(*report->find("version"), json::Value("1.11.8"));
    // The embedded index page must equal the built file byte for byte.
    EXPECT_EQ(*report->find("indexHtml"), json::Value(files.at("/index.html")));
    EXPECT_EQ(*report->find("htmlEntries"),
              json::Value(json::Object{{"/index.html", files.at("/index.html")},
                                       {"/pet-desktop.html", files.at("/pet-desktop.html")}}));

    const json::Array* assets = report->find("assets")->if_array();
    ASSERT_NE(assets, nullptr);
    // One entry per file of the build, none left out and none added.
    ASSERT_EQ(assets->size(), files.size());
    auto file = files.begin();
    // Walks the map in step with the array. std::map orders paths by bytes, so this also requires
    // the report to list assets in byte order.
    for (const json::Value& asset : *assets) {
        SCOPED_TRACE(file->first);
        EXPECT_EQ(asset, json::Value(json::Object{
                             {"path", file->first},
                             {"sha256", sha256_hex(as_bytes(file->second))},
                             {"bytes", file->second.size()},
                         }));
        ++file;
    }
}

// Each command line holds more than the exact switch, or a variant of it. Each must exit 2 with
// nothing on the standard output.
TEST(EmbeddedCheckProcess, AnythingBesidesTheSwitchAloneExitsTwo) {
    const std::vector<std::vector<std::string>> command_lines = {
        {"--verify-embedded-frontend", "--classroom-background"},
        {"--verify-embedded-frontend=1"},
        {"--classroom-background", "--verify-embedded-frontendx"},
    };
    for (const auto& args : command_lines) {
        // The last argument tells the cases apart in a failure message.
        SCOPED_TRACE(args.back());
        const auto result = testing::run_process(testing::orvane_executable(), args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "ORVANE_EMBEDDED_FRONTEND_DIAGNOSTIC_V1: diagnostic requires its "
                              "single exact argument\n");
    }
}

} // namespace
} // namespace orvane::installer

/*
 * Tests pack_folder, which reads a build folder into a path-sorted table of compressed assets with
 * content types, raw sizes and SHA-256 digests. It also tests context::decompress_asset and
 * find_asset, which read such a table back. write_fixture lays fixture_files out in a temporary
 * folder, and as_embedded turns each packed entry into the lookup form. Further tests cover
 * refusal of damaged data and unknown extensions, the extension-to-type mapping, and
 * extend_script_policy adding script digests to script-src.
 */
#include "asset_pack.h"
#include "context/asset_lookup.h"
#include "support/base64.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace orvane::embed {
namespace {

using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Builds 5000 bytes from a multiply-and-mask over the index, so consecutive bytes keep changing.
std::string binary_sample() {
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>((i * 7919) & 0xff);
    return data;
}

// A small build folder with what a real one holds: nested folders, Chinese text, an empty
// file and bytes that do not compress.
std::map<std::string, std::string> fixture_files() {
    return {
        {"/index.html", "<!doctype html><title>Orvane</title><div id=\"root\"></div>"},
        {"/version.json", "{\"version\":\"1.11.8\",\"notes\":\"## 课件\"}"},
        {"/assets/main-AbC123.js", "console.log('教室');\n"},
        {"/assets/pet-rules-XyZ789.js", ""},
        {"/assets/main-AbC123.css", "body{color:#25362f}"},
        {"/brand/mark.png", binary_sample()},
    };
}

// Drops the leading slash so each key lands under the temporary folder, creating parent folders
// for nested paths such as /assets/.
void write_fixture(const TempDir& dir) {
    for (const auto& [path, content] : fixture_files()) {
        auto file = dir.path() / path.substr(1);
        std::filesystem::create_directories(file.parent_path());
        write_file(file, content);
    }
}

// Copies the four fields the lookup side reads; the raw digest is not carried over.
context::EmbeddedAsset as_embedded(const PackedAsset& packed) {
    return {packed.path, packed.content_type, packed.compressed, packed.raw_size};
}

TEST(AssetPack, EveryFileRoundTripsUnderItsPath) {
    TempDir dir;
    write_fixture(dir);
    auto packed = pack_folder(dir.path(), 5);
    ASSERT_TRUE(packed) << packed.error().text;
    auto expected = fixture_files();
    ASSERT_EQ(packed->size(), expected.size());
    // Each path must be strictly less than the next, which also rules out duplicate paths.
    for (std::size_t i = 0; i + 1 < packed->size(); ++i)
        EXPECT_LT((*packed)[i].path, (*packed)[i + 1].path);
    for (const auto& asset : *packed) {
        ASSERT_TRUE(expected.contains(asset.path)) << asset.path;
        auto raw = context::decompress_asset(as_embedded(asset));
        ASSERT_TRUE(raw) << asset.path;
        EXPECT_EQ(std::string(as_text(*raw)), expected[asset.path]) << asset.path;
        EXPECT_EQ(asset.raw_size, expected[asset.path].size());
        EXPECT_EQ(asset.raw_sha256, sha256(as_bytes(expected[asset.path])));
    }
    auto table = *packed;
    std::vector<context::EmbeddedAsset> lookup;
    for (const auto& asset : table)
        lookup.push_back(as_embedded(asset));
    ASSERT_NE(context::find_asset(lookup, "/assets/main-AbC123.css"), nullptr);
    EXPECT_EQ(context::find_asset(lookup, "/assets/main-AbC123.css")->content_type,
              "text/css; charset=utf-8");
    EXPECT_EQ(context::find_asset(lookup, "/assets/missing.css"), nullptr);
    // Lookup matches the exact path, so a path without its leading slash finds nothing.
    EXPECT_EQ(context::find_asset(lookup, "assets/main-AbC123.css"), nullptr);
}

// For every non-empty asset, claiming one extra raw byte or cutting the compressed data in half
// must make decompression fail; empty files are skipped.
TEST(AssetPack, DamagedDataIsRefused) {
    TempDir dir;
    write_fixture(dir);
    auto packed = pack_folder(dir.path(), 5);
    ASSERT_TRUE(packed);
    for (auto& asset : *packed) {
        if (asset.raw_size == 0)
            continue;
        auto wrong_size = as_embedded(asset);
        wrong_size.raw_size += 1;
        EXPECT_FALSE(context::decompress_asset(wrong_size)) << asset.path;
        auto cut = as_embedded(asset);
        cut.compressed = cut.compressed.first(cut.compressed.size() / 2);
        EXPECT_FALSE(context::decompress_asset(cut)) << asset.path;
    }
}

// One file with an unknown extension fails the whole pack, and the error names it; a folder that
// does not exist also fails.
TEST(AssetPack, UnknownFileTypesAreRefused) {
    TempDir dir;
    write_fixture(dir);
    write_file(dir / "notes.md", "# stray");
    auto packed = pack_folder(dir.path(), 5);
    ASSERT_FALSE(packed);
    EXPECT_NE(packed.error().text.find("notes.md"), std::string::npos);
    EXPECT_FALSE(pack_folder(dir / "missing", 5));
}

TEST(AssetPack, ContentTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The /a.CSS row shows extension matching ignores case.
    for (auto [path, type] :
         {Case{"/a.html", "text/html; charset=utf-8"},
          Case{"/assets/a-1.js", "text/javascript; charset=utf-8"},
          Case{"/a.CSS", "text/css; charset=utf-8"},
          Case{"/pets/manifest.json", "application/json"}, Case{"/favicon.png", "image/png"},
          Case{"/brand/code.jpg", "image/jpeg"}}) {
        auto found = content_type_for(path);
        ASSERT_TRUE(found) << path;
        EXPECT_EQ(*found, type) << path;
    }
}

// Both script files get a digest, including the empty one, in table path order. The digests are
// appended only to script-src, and the other directives stay unchanged.
TEST(ScriptPolicy, OneDigestPerScriptInScriptSrcOnly) {
    TempDir dir;
    write_fixture(dir);
    auto packed = pack_folder(dir.path(), 5);
    ASSERT_TRUE(packed);
    auto policy = extend_script_policy(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'", *packed);
    ASSERT_TRUE(policy) << policy.error().text;
    std::string main_digest = base64_encode(sha256(as_bytes("console.log('教室');\n")));
    std::string empty_digest = base64_encode(sha256(as_bytes("")));
    EXPECT_EQ(*policy, "default-src 'self'; script-src 'self' 'sha256-" + main_digest +
                           "' 'sha256-" + empty_digest + "'; style-src 'self' 'unsafe-inline'");
}

// A policy without a script-src directive is refused; script-src-elem does not count, and an empty
// policy is refused too.
TEST(ScriptPolicy, PolicyWithoutScriptSrcIsRefused) {
    EXPECT_FALSE(extend_script_policy("default-src 'self'; script-src-elem 'self'", {}));
    EXPECT_FALSE(extend_script_policy("", {}));
}

} // namespace
} // namespace orvane::embed

/*
 * Tests the manifest checker on generated JSON text. AssetText renders one entry in the shipped
 * layout with each part replaceable, manifest wraps entries with a version and optional extra
 * members, and each case breaks one rule and expects either acceptance or a specific error text.
 * Further tests check that entries keep document order, and that the embedded manifest matches the
 * .webp files in the build's image folder by count, size, hash and header.
 */
#include "pet/pet_asset_manifest.h"
#include "support/hash.h"
#include "testing/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvane::pet {
namespace {

// 64 zero-padded lowercase hex digits of n + 1, so every n gives a distinct valid hash; n = 0
// gives 63 zeros then "1".
std::string hash_of(int n) {
    return fmt::format("{:064x}", n + 1);
}

// One asset in the manifest's layout; each part can be replaced to break one rule.
struct AssetText {
    std::string sha256;
    std::string file;
    // bytes and mime hold raw JSON text, so a case can put a string, a fraction or null in their
    // place.
    std::string bytes = "1000";
    std::string mime = "\"image/webp\"";
    std::string extra; // appended member text, e.g. ",\n      \"x\": 1"

    // A valid entry names its file after its own hash with the lower-case .webp extension.
    static AssetText valid(int n) { return {hash_of(n), hash_of(n) + ".webp"}; }
    std::string render() const {
        return fmt::format("    {{\n      \"sha256\": \"{}\",\n      \"file\": \"{}\",\n"
                           "      \"bytes\": {},\n      \"mime\": {}{}\n    }}",
                           sha256, file, bytes, mime, extra);
    }
};

// version is raw JSON text, and extra is inserted after the assets array, before the closing
// brace.
std::string manifest(const std::vector<AssetText>& assets, std::string version = "1",
                     std::string extra = "") {
    std::string text = fmt::format("{{\n  \"version\": {},\n  \"assets\": [", version);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        text += (i == 0 ? "\n" : ",\n") + assets[i].render();
    }
    return text + "\n  ]" + extra + "\n}";
}

// The changed entry sits between two valid ones, so each rule is tested away from the array's
// ends.
std::string manifest_with(AssetText changed) {
    return manifest({AssetText::valid(0), std::move(changed), AssetText::valid(2)});
}

// count distinct valid entries that all share one bytes value, for the size and count bounds.
std::vector<AssetText> many(int count, std::string bytes) {
    std::vector<AssetText> assets;
    for (int i = 0; i < count; ++i) {
        assets.push_back(AssetText::valid(i));
        assets.back().bytes = bytes;
    }
    return assets;
}

struct RuleCase {
    const char* name;
    std::string document;
    const char* expected; // nullptr: accepted
};

// Value rules such as hash form, file name, mime value and size range give the entry text. Type
// and shape faults (negative, fractional or string bytes, null mime, extra, repeated or missing
// members) give the general invalid text. Sizes from 12 to 8388608 are accepted. 128 × 8388608 =
// 1073741824, exactly 1 GiB, passes, and 129 entries do not. Versions 0 and 2 and counts of 0 or
// 4097 give the version-or-count text, while 4096 entries pass.
TEST(PetAssetManifest, RulesAndTheirTexts) {
    auto upper_hash = AssetText::valid(1);
    upper_hash.sha256 = "A" + upper_hash.sha256.substr(1);
    upper_hash.file = upper_hash.sha256 + ".webp";
    auto short_hash = AssetText::valid(1);
    short_hash.sha256 = short_hash.sha256.substr(1);
    short_hash.file = short_hash.sha256 + ".webp";
    auto non_hex = AssetText::valid(1);
    non_hex.sha256[10] = 'g';
    non_hex.file = non_hex.sha256 + ".webp";
    auto upper_extension = AssetText::valid(1);
    upper_extension.file = upper_extension.sha256 + ".WEBP";
    auto other_file = AssetText::valid(1);
    other_file.file = hash_of(7) + ".webp";
    auto png = AssetText::valid(1);
    png.mime = "\"image/png\"";
    auto bytes = [](std::string value) {
        auto asset = AssetText::valid(1);
        asset.bytes = std::move(value);
        return asset;
    };
    auto extra_member = AssetText::valid(1);
    extra_member.extra = ",\n      \"name\": \"fox\"";
    auto repeated_member = AssetText::valid(1);
    repeated_member.extra = ",\n      \"bytes\": 1000";
    auto mime_not_text = AssetText::valid(1);
    mime_not_text.mime = "null";
    auto repeat = AssetText::valid(0);

    auto at_bound = many(128, "8388608");
    auto past_bound = many(129, "8388608");
    // The repeat of the first entry is also the one that passes 1 GiB: the size is reported.
    auto repeat_past_bound = many(128, "8388608");
    repeat_past_bound.push_back(repeat_past_bound.front());

    // Hand-written without a mime member, since AssetText always renders one.
    const std::string missing_mime = "{\"version\": 1, \"assets\": [{\"sha256\": \"" + hash_of(0) +
                                     "\", \"file\": \"" + hash_of(0) + ".webp\", \"bytes\": 20}]}";

    const RuleCase cases[] = {
        {"valid", manifest_with(AssetText::valid(1)), nullptr},
        {"upper-case hash", manifest_with(upper_hash), k_manifest_entry_invalid_text},
        {"63-digit hash", manifest_with(short_hash), k_manifest_entry_invalid_text},
        {"non-hex hash", manifest_with(non_hex), k_manifest_entry_invalid_text},
        {"extension in capitals", manifest_with(upper_extension), k_manifest_entry_invalid_text},
        {"file of another hash", manifest_with(other_file), k_manifest_entry_invalid_text},
        {"mime image/png", manifest_with(png), k_manifest_entry_invalid_text},
        {"bytes 11", manifest_with(bytes("11")), k_manifest_entry_invalid_text},
        {"bytes 12", manifest_with(bytes("12")), nullptr},
        {"bytes 8388608", manifest_with(bytes("8388608")), nullptr},
        {"bytes 8388609", manifest_with(bytes("8388609")), k_manifest_entry_invalid_text},
        {"bytes negative", manifest_with(bytes("-5")), k_manifest_invalid_text},
        {"bytes fractional", manifest_with(bytes("12.5")), k_manifest_invalid_text},
        {"bytes a string", manifest_with(bytes("\"20\"")), k_manifest_invalid_text},
        {"mime not text", manifest_with(mime_not_text), k_manifest_invalid_text},
        {"extra asset member", manifest_with(extra_member), k_manifest_invalid_text},
        {"repeated asset member", manifest_with(repeated_member), k_manifest_invalid_text},
        {"missing asset member", missing_mime, k_manifest_invalid_text},
        {"duplicate hash", manifest_with(repeat), k_manifest_duplicate_text},
        {"total exactly 1 GiB", manifest(at_bound), nullptr},
        {"total past 1 GiB", manifest(past_bound), k_manifest_total_too_large_text},
        {"repeat past 1 GiB", manifest(repeat_past_bound), k_manifest_total_too_large_text},
        {"extra top-level member", manifest({AssetText::valid(0)}, "1", ",\n  \"name\": 1"),
         k_manifest_invalid_text},
        {"version 2", manifest({AssetText::valid(0)}, "2"), k_manifest_version_or_count_text},
        {"version 0", manifest({AssetText::valid(0)}, "0"), k_manifest_version_or_count_text},
        {"version 256", manifest({AssetText::valid(0)}, "256"), k_manifest_invalid_text},
        {"version as text", manifest({AssetText::valid(0)}, "\"1\""), k_manifest_invalid_text},
        {"empty assets", manifest({}), k_manifest_version_or_count_text},
        {"4096 entries", manifest(many(4096, "12")), nullptr},
        {"4097 entries", manifest(many(4097, "12")), k_manifest_version_or_count_text},
        {"missing assets", "{\"version\": 1}", k_manifest_invalid_text},
        {"text after the value", manifest({AssetText::valid(0)}) + " x", k_manifest_invalid_text},
        {"blanks after the value", manifest({AssetText::valid(0)}) + " \n\t", nullptr},
        {"not JSON", "version: 1", k_manifest_invalid_text},
        // The index and each asset are objects; the array form of a record is not accepted.
        {"index as an array", "[1, [" + AssetText::valid(0).render() + "]]",
         k_manifest_invalid_text},
        {"asset as an array",
         fmt::format("{{\"version\": 1, \"assets\": [[\"{0}\", \"{0}.webp\", 1000, "
                     "\"image/webp\"]]}}",
                     hash_of(0)),
         k_manifest_invalid_text},
        {"empty", "", k_manifest_invalid_text},
        {"deep nesting", std::string(200, '[') + std::string(200, ']'), k_manifest_invalid_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_pet_asset_manifest(c.document);
        if (c.expected == nullptr) {
            EXPECT_TRUE(checked.has_value()) << checked.error().text;
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().text, c.expected);
        }
    }
}

// Entries come back in document order, not sorted by hash. bytes is parsed as an integer and mime
// is returned without its quotes.
TEST(PetAssetManifest, EntriesKeepDocumentOrder) {
    const auto checked =
        check_pet_asset_manifest(manifest({AssetText::valid(5), AssetText::valid(1)}));
    ASSERT_TRUE(checked.has_value());
    ASSERT_EQ(checked->size(), 2u);
    EXPECT_EQ((*checked)[0].sha256, hash_of(5));
    EXPECT_EQ((*checked)[1].file, hash_of(1) + ".webp");
    EXPECT_EQ((*checked)[1].bytes, 1000u);
    EXPECT_EQ((*checked)[1].mime, "image/webp");
}

// The embedded manifest must list every .webp file in the build's image folder and nothing else.
// Each file's size and SHA-256 must match its entry, and its header must have RIFF at offset 0 and
// WEBP at offset 8.
TEST(PetAssetManifest, EmbeddedManifestListsTheImagesOfThisBuild) {
    const auto checked = check_pet_asset_manifest(k_embedded_pet_asset_manifest);
    ASSERT_TRUE(checked.has_value()) << checked.error().text;
    ASSERT_FALSE(checked->empty());
    // Written like the shipped manifest: two-space indent, one member per line.
    EXPECT_TRUE(k_embedded_pet_asset_manifest.starts_with("{\n  \"version\": 1,\n  \"assets\": [\n"
                                                          "    {\n      \"sha256\": \""));
    const std::filesystem::path images = ORVANE_PET_IMAGES_DIR;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(images)) {
        files += entry.path().extension() == ".webp" ? 1 : 0;
    }
    EXPECT_EQ(files, checked->size());
    for (const auto& asset : *checked) {
        SCOPED_TRACE(asset.file);
        const std::string bytes = testing::read_file(images / asset.file);
        EXPECT_EQ(bytes.size(), asset.bytes);
        EXPECT_EQ(sha256_hex(as_bytes(bytes)), asset.sha256);
        // Twelve bytes cover both header checks below.
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 4), "WEBP");
    }
}

} // namespace
} // namespace orvane::pet

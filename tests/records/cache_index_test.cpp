/*
 * Tests for the cache index records: parse_cache_index reading the index text, write_cache_index
 * writing it indented, write_cache_index_in_slices handing out that same text piece by piece, and
 * json::write_compact for one entry. Each read goes through parse, which wraps the text as bytes.
 * entry_object and expected_entry describe one entry as text and as a value, so a read can be
 * compared field by field. The writing test reads its own output back, which ties the writer to
 * the reader.
 */
#include "records/cache_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

namespace orvane::records {
namespace {

// The fixed ids for the publication and version of each entry built here; the version also serves
// as the default key in index_with.
constexpr std::string_view k_publication = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view k_version = "11111111-2222-4333-8444-555555555555";

json::ReadResult<CacheIndex> parse(std::string_view text) {
    return parse_cache_index(as_bytes(text));
}

// Builds one entry in object form with its members in another order than the writer uses, so a
// successful read shows members are taken by name; extra goes in just before the closing brace,
// which lets a test add an unknown member or repeat one. Doubled braces are fmt escapes for
// literal braces.
std::string entry_object(std::string_view version = k_version, std::string_view extra = "") {
    return fmt::format(R"({{"sizeBytes":42,"versionId":"{}","publicationId":"{}",)"
                       R"("originalName":"第1讲.pptx","sha256":"ab","localPath":"p/x.pptx",)"
                       R"("downloadedAt":"1700000000"{}}})",
                       version, k_publication, extra);
}

// The value that entry_object's defaults, and the array form built in the second test, must both
// read to; the fields follow CacheEntry's order: publication, version, name, sha256, size, path,
// downloaded-at.
CacheEntry expected_entry() {
    return CacheEntry{*Uuid::parse(k_publication),
                      *Uuid::parse(k_version),
                      "第1讲.pptx",
                      "ab",
                      42,
                      "p/x.pptx",
                      "1700000000"};
}

TEST(CacheIndexRecords, ReadsTheIndexByItsRules) {
    // Each of these reads as schema 1 with no entries: the object form, the array form [schema,
    // entries], members in another order with an unknown member skipped, and whitespace after the
    // value.
    for (std::string_view empty :
         {R"({"schema":1,"entries":{}})", "[1,{}]", R"({"entries":{},"schema":1,"note":[true]})",
          "{\"schema\":1,\"entries\":{}}\n \n"}) {
        SCOPED_TRACE(empty);
        const auto read = parse(empty);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, (CacheIndex{1, {}}));
    }
    // Any schema that fits the range is accepted on reading, not only 1; 256 is refused below only
    // for overflowing an unsigned 8-bit number.
    EXPECT_EQ(parse(R"({"schema":2,"entries":{}})")->schema, 2);
    // Each refused text, the fault kind expected and a piece its error text must contain; an empty
    // mention always matches, because find of an empty string returns 0.
    const struct {
        std::string_view text;
        json::Fault fault;
        std::string_view mention;
    } refused[] = {
        {R"({"schema":1,"entries":[]})", json::Fault::InvalidType, "expected a map"},
        {R"({"schema":1})", json::Fault::MissingField, "entries"},
        {R"({"entries":{}})", json::Fault::MissingField, "schema"},
        {"{}", json::Fault::MissingField, "schema"},
        {R"({"schema":1,"entries":{},"entries":{}})", json::Fault::DuplicateField, "entries"},
        {R"({"schema":256,"entries":{}})", json::Fault::InvalidValue, "unsigned 8-bit"},
        {R"({"schema":"1","entries":{}})", json::Fault::InvalidType, "unsigned 8-bit"},
        {R"({"schema":1.0,"entries":{}})", json::Fault::InvalidType, "unsigned 8-bit"},
        {R"([1,{},3])", json::Fault::TextAfterValue, ""},
        {R"({"schema":1,"entries":{}}x)", json::Fault::TextAfterValue, ""},
    };
    // A whole float such as 1.0 is refused as the wrong type, not narrowed to an integer, and a
    // repeated "entries" at the top level is refused as a duplicate.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const auto read = parse(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().fault, c.fault);
        EXPECT_NE(read.error().text().find(c.mention), std::string::npos) << read.error().text();
    }
}

// index_with puts one entry under a key in an index of schema 1. The object form here carries an
// unknown downloadId member, which the reader skips.
TEST(CacheIndexRecords, ReadsEntriesInEitherFormAndRefusesTheIndexForOneBadEntry) {
    const auto index_with = [](std::string_view entry, std::string_view key = k_version) {
        return fmt::format(R"({{"schema":1,"entries":{{"{}":{}}}}})", key, entry);
    };
    const auto as_object = parse(index_with(entry_object(k_version, R"(,"downloadId":"x")")));
    ASSERT_TRUE(as_object) << as_object.error().text();
    EXPECT_EQ(as_object->entries.at(std::string(k_version)), expected_entry());
    // The array form gives the fields by position in CacheEntry's order; its version uses the
    // braced UUID form and still reads equal to expected_entry.
    const std::string array_entry =
        fmt::format(R"(["{}","{}","第1讲.pptx","ab",42,"p/x.pptx","1700000000"])", k_publication,
                    "{11111111-2222-4333-8444-555555555555}");
    const auto as_array = parse(index_with(array_entry));
    ASSERT_TRUE(as_array) << as_array.error().text();
    EXPECT_EQ(as_array->entries.at(std::string(k_version)), expected_entry());
    // The reader does not compare a key with the entry under it.
    EXPECT_TRUE(parse(index_with(entry_object(), "other-key")));
    // Two members under one key: the second one is kept.
    const auto twice =
        parse(fmt::format(R"({{"schema":1,"entries":{{"k":{},"k":{}}}}})", entry_object(),
                          entry_object("urn:uuid:" + std::string(k_publication))));
    // The second member's version is written as urn:uuid plus the publication id, so finding the
    // publication id as version_id proves the later of two same-named members wins, unlike a
    // repeated "entries" at the top level.
    ASSERT_TRUE(twice) << twice.error().text();
    ASSERT_EQ(twice->entries.size(), 1u);
    EXPECT_EQ(twice->entries.at("k").version_id, *Uuid::parse(k_publication));

    // The array form needs exactly seven elements; six and eight are both refused.
    const std::string six = fmt::format(R"(["{}","{}","n","ab",42,"p"])", k_publication, k_version);
    const std::string eight =
        fmt::format(R"(["{}","{}","n","ab",42,"p","d","z"])", k_publication, k_version);
    const std::string no_downloaded_at =
        fmt::format(R"({{"publicationId":"{}","versionId":"{}","originalName":"n",)"
                    R"("sha256":"ab","sizeBytes":1,"localPath":"p"}})",
                    k_publication, k_version);
    // One bad entry refuses the whole index: too few or too many elements, no downloadedAt, a
    // version one hex digit short, a non-hex digit, and sizeBytes given twice inside one entry
    // object.
    for (const std::string& bad_entry :
         {six, eight, no_downloaded_at, entry_object("11111111-2222-4333-8444-55555555555"),
          entry_object("11111111-2222-4333-8444-55555555555g"),
          entry_object(k_version, R"(,"sizeBytes":1)")}) {
        SCOPED_TRACE(bad_entry);
        EXPECT_FALSE(parse(index_with(bad_entry)));
    }
    const auto missing = parse(index_with(no_downloaded_at));
    // The error for a missing field names that field.
    EXPECT_NE(missing.error().text().find("downloadedAt"), std::string::npos);
    // The size must be an unsigned 64-bit integer: the largest value 2^64-1 is accepted, while -1,
    // 1.5 and 1e3 are refused, the last even though it equals a whole 1000.
    for (std::string_view size : {"18446744073709551615", "-1", "1.5", "1e3"}) {
        SCOPED_TRACE(size);
        const std::string entry =
            fmt::format(R"(["{}","{}","n","ab",{},"p","d"])", k_publication, k_version, size);
        EXPECT_EQ(parse(index_with(entry)).has_value(), size == "18446744073709551615");
    }
}

TEST(CacheIndexRecords, WritesTheIndexIndentedAndEntriesCompactly) {
    CacheIndex index{1, {}};
    // An empty index is written with two-space indents and its empty entries map as {} on one
    // line.
    EXPECT_EQ(write_cache_index(index), "{\n  \"schema\": 1,\n  \"entries\": {}\n}");
    CacheEntry entry = expected_entry();
    // The version is parsed with an uppercase A but written in lowercase, both as the map key and
    // as versionId.
    entry.version_id = *Uuid::parse("11111111-2222-4333-8444-55555555555A");
    index.entries.emplace(entry.version_id.to_string(), entry);
    const std::string written = write_cache_index(index);
    EXPECT_EQ(written, "{\n"
                       "  \"schema\": 1,\n"
                       "  \"entries\": {\n"
                       "    \"11111111-2222-4333-8444-55555555555a\": {\n"
                       "      \"publicationId\": \"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\n"
                       "      \"versionId\": \"11111111-2222-4333-8444-55555555555a\",\n"
                       "      \"originalName\": \"第1讲.pptx\",\n"
                       "      \"sha256\": \"ab\",\n"
                       "      \"sizeBytes\": 42,\n"
                       "      \"localPath\": \"p/x.pptx\",\n"
                       "      \"downloadedAt\": \"1700000000\"\n"
                       "    }\n"
                       "  }\n"
                       "}");
    // The written text reads back to an equal index.
    EXPECT_EQ(*parse(written), index);
    // Entries come out in byte order of their keys.
    index.entries.emplace("0-first", entry);
    // "0-first" sorts first because the byte '0' comes before '1'.
    const std::string two = write_cache_index(index);
    EXPECT_LT(two.find("0-first"), two.find("11111111-"));
    // In slices, the same text, whatever their size; a refused slice ends the writing.
    for (const std::size_t slice : {std::size_t{1}, std::size_t{200}, two.size()}) {
        std::string joined;
        std::size_t slices = 0;
        // With two entries, a slice size of 1 byte or 200 bytes both give three calls, so a piece
        // is not cut at the slice size; a slice as long as the whole text gives one call.
        EXPECT_TRUE(write_cache_index_in_slices(index, slice, [&](std::string_view text) {
            joined += text;
            ++slices;
            return true;
        }));
        EXPECT_EQ(joined, two) << slice;
        EXPECT_EQ(slices, slice == two.size() ? 1U : 3U) << slice; // each entry, then the end
    }
    std::size_t offered = 0;
    // A callback that refuses its first piece stops the writing at once: it is offered exactly one
    // piece and the function returns false.
    EXPECT_FALSE(write_cache_index_in_slices(index, 1, [&](std::string_view) {
        ++offered;
        return false;
    }));
    EXPECT_EQ(offered, 1U);
    // The compact form has no whitespace and keeps the same member order as the indented form.
    EXPECT_EQ(
        json::write_compact(entry),
        R"({"publicationId":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
        R"("versionId":"11111111-2222-4333-8444-55555555555a","originalName":"第1讲.pptx",)"
        R"("sha256":"ab","sizeBytes":42,"localPath":"p/x.pptx","downloadedAt":"1700000000"})");
}

} // namespace
} // namespace orvane::records

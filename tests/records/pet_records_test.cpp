/*
 * Checks the saved window position record and the pet asset-list reader. A position is an object
 * with its keys in any order and extras skipped, or a two-element array. Its values must be 32-bit
 * signed integers, and it is written x first. Input longer than k_saved_position_limit is refused
 * before parsing. The asset list is read from a json::Reader in the middle of a document, and each
 * failure reports a specific Fault.
 */
#include "records/pet_records.h"

#include <gtest/gtest.h>
#include <string>

namespace orvane::records {
namespace {

json::ReadResult<SavedPosition> parse(std::string_view text) {
    return parse_saved_position(as_bytes(text));
}

TEST(PetRecords, SavedPositionReadsBothFormsAndWritesXFirst) {
    // y comes before x and the extra width is ignored.
    const auto swapped = parse(R"({"y":-5,"x":12,"width":300})");
    ASSERT_TRUE(swapped);
    EXPECT_EQ(*swapped, (SavedPosition{12, -5}));
    EXPECT_EQ(write_saved_position(*swapped), R"({"x":12,"y":-5})");
    EXPECT_EQ(*parse("[-32000, -32000]"), (SavedPosition{-32000, -32000}));
    // The minimum is spelled -2147483647 - 1 because 2147483648 does not fit in int before
    // negation. Both int32 bounds are accepted, and one past the maximum is refused.
    EXPECT_EQ(*parse(R"({"x":-2147483648,"y":2147483647})"),
              (SavedPosition{-2147483647 - 1, 2147483647}));
    for (std::string_view refused :
         {R"({"x":1,"x":2,"y":3})", R"({"x":2147483648,"y":0})", R"({"x":10.5,"y":0})",
          R"({"x":1})", R"([1])", R"([1,2,3])", R"({"x":"1","y":2})", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(parse(refused));
    }
}

TEST(PetRecords, SavedPositionFileIsBoundedBeforeItIsRead) {
    // Padding with spaces up to exactly the limit still parses. One more byte fails with
    // InputTooLarge even though trailing whitespace is otherwise allowed, so the size check comes
    // first.
    std::string padded = R"({"x":1,"y":2})";
    padded.resize(k_saved_position_limit, ' ');
    EXPECT_TRUE(parse(padded));
    padded.push_back(' ');
    const auto refused = parse(padded);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, json::Fault::InputTooLarge);
}

TEST(PetRecords, AssetListReadsAtTheReaderPosition) {
    const std::string text =
        R"({"assets": [ {"sha256":"h","file":"a.webp","bytes":3,)"
        R"("mime":"image/webp"}, {"sha256":"h2","file":"b.webp","bytes":4,"mime":"image/png"} ], "z":1})";
    // The reader is stepped by hand into the object up to the assets value, because
    // read_pet_asset_list starts at the array itself.
    json::Reader reader(text);
    ASSERT_TRUE(reader.begin_object());
    // first and more carry state between next_key calls, and they are reused after the list to
    // reach "z".
    bool first = true;
    bool more = false;
    std::string_view key;
    ASSERT_TRUE(reader.next_key(first, more, key));
    ASSERT_EQ(key, "assets");
    std::vector<Asset> assets;
    ASSERT_TRUE(read_pet_asset_list(reader, assets)) << reader.take_failure().text();
    EXPECT_EQ(assets, (std::vector<Asset>{{"h", "a.webp", 3, "image/webp"},
                                          {"h2", "b.webp", 4, "image/png"}}));
    // The reader stands after the array: the document goes on.
    ASSERT_TRUE(reader.next_key(first, more, key));
    EXPECT_EQ(key, "z");

    // Expected faults: empty input where a value belongs, an object instead of an array, a fifth
    // key, a negative or fractional or quoted size, a trailing comma, and an unclosed array.
    const struct {
        std::string_view text;
        json::Fault fault;
    } refused[] = {
        {"", json::Fault::EndWhereValueExpected},
        {"{}", json::Fault::InvalidType},
        {R"([{"sha256":"h","file":"f","bytes":1,"mime":"m","fifth":0}])",
         json::Fault::UnknownField},
        {R"([{"sha256":"h","file":"f","bytes":-1,"mime":"m"}])", json::Fault::InvalidValue},
        {R"([{"sha256":"h","file":"f","bytes":1.5,"mime":"m"}])", json::Fault::InvalidType},
        {R"([{"sha256":"h","file":"f","bytes":"1","mime":"m"}])", json::Fault::InvalidType},
        {R"([{"sha256":"h","file":"f","bytes":1,"mime":"m"},])", json::Fault::MisplacedComma},
        {R"([{"sha256":"h","file":"f","bytes":1,"mime":"m"})", json::Fault::EndInArray},
        // An asset is a JSON object; the array form of a record is refused.
        {R"([["h","f",1,"m"]])", json::Fault::InvalidType},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        json::Reader bad(c.text);
        std::vector<Asset> none;
        ASSERT_FALSE(read_pet_asset_list(bad, none));
        EXPECT_EQ(bad.take_failure().fault, c.fault);
    }
    // An empty array succeeds and empties the vector, so the output replaces earlier contents
    // rather than adding to them.
    json::Reader empty("[]");
    std::vector<Asset> no_assets{{"x", "y", 1, "z"}};
    EXPECT_TRUE(read_pet_asset_list(empty, no_assets));
    EXPECT_TRUE(no_assets.empty());
}

} // namespace
} // namespace orvane::records

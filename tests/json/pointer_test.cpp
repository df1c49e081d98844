/*
 * Tests json_uuid_field, which follows a pointer string into a parsed Value and reads the string
 * found there as a UUID. Accepted texts are 32 hex digits, the hyphenated form, that form in
 * braces, or that form after a lowercase urn:uuid: prefix, with the digits in any letter case.
 * Every other text, and every path that reaches no string, fails with k_emergency_catalog_invalid.
 */
#include "json/pointer.h"
#include "json/reader.h"
#include <gtest/gtest.h>
#include <string>

namespace orvane::json {
namespace {

constexpr Uuid::Octets k_ascending{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// A parse failure fails the test but still returns an empty Value, so the loop goes on to the next
// case.
Value document(std::string_view text) {
    auto value = parse_json_value_from_text(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// Puts the text as a string under the key id, so the pointer /id reaches it.
Value with_id(std::string_view text) {
    return Value(Object{{"id", Value(text)}});
}

TEST(JsonUuidField, ReadsEachShapeInTextOrder) {
    const char* texts[] = {
        "00112233445566778899aabbccddeeff",
        "00112233445566778899AABBCCDDEEFF",
        "00112233445566778899AaBbcCDdeEFf",
        "00112233-4455-6677-8899-aabbccddeeff",
        "00112233-4455-6677-8899-AABBCCDDEEFF",
        "00112233-4455-6677-8899-aaBBccDDeeFF",
        "{00112233-4455-6677-8899-aabbccddeeff}",
        "{00112233-4455-6677-8899-AABBCCDDEEFF}",
        "{00112233-4455-6677-8899-AabBCcdDEefF}",
        "urn:uuid:00112233-4455-6677-8899-aabbccddeeff",
        "urn:uuid:00112233-4455-6677-8899-AABBCCDDEEFF",
        "urn:uuid:00112233-4455-6677-8899-aAbBcCdDeEfF",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto uuid = json_uuid_field(with_id(text), "/id");
        ASSERT_TRUE(uuid);
        EXPECT_EQ(uuid->octets(), k_ascending);
    }
    auto nil = json_uuid_field(with_id("00000000000000000000000000000000"), "/id");
    ASSERT_TRUE(nil);
    EXPECT_EQ(nil->octets(), Uuid::Octets{});
}

TEST(JsonUuidField, RefusesEveryOtherTextWithTheOneCode) {
    // Refused: an uppercase or mixed-case prefix, braces around the undashed form, surrounding
    // spaces, hyphens out of place, a non-hex digit, other brackets, one digit short, and empty
    // text.
    const char* texts[] = {
        "URN:UUID:00112233-4455-6677-8899-aabbccddeeff",
        "Urn:uuid:00112233-4455-6677-8899-aabbccddeeff",
        "{00112233445566778899aabbccddeeff}",
        " 00112233-4455-6677-8899-aabbccddeeff",
        "00112233-4455-6677-8899-aabbccddeeff ",
        "00112233445566778899aabbccddeef ",
        "0011223-34455-6677-8899-aabbccddeeff",
        "00112233-4455-6677-88994aabbccdd-eff",
        "00112233-4455-6677-8899-aabbccddeefg",
        "00112233x4455-6677-8899-aabbccddeeff",
        "(00112233-4455-6677-8899-aabbccddeeff)",
        "00112233445566778899aabbccddeef",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto uuid = json_uuid_field(with_id(text), "/id");
        ASSERT_FALSE(uuid);
        EXPECT_EQ(uuid.error().text, k_emergency_catalog_invalid);
    }
}

TEST(JsonUuidField, FollowsThePointerAndFindsNothingElsewhere) {
    // The quotes are part of id, so splicing it into a document makes a JSON string.
    constexpr char id[] = "\"00112233-4455-6677-8899-aabbccddeeff\"";
    const std::string good = std::string("{\"version\":{\"id\":") + id + "}}";
    // Pointer rules shown here: / alone names the empty key, ~1 stands for / and ~0 for ~, so /~01
    // names the key ~1 and not /. An array index must be plain decimal inside the array: 00, -,
    // +0, one past the end and an index too large for 64 bits are refused. A pointer must start
    // with /, keys match case exactly, a trailing / asks for an empty key, and a number, null or
    // array at the end fails.
    const struct {
        std::string doc;
        std::string pointer;
        bool found;
    } cases[] = {
        {good, "/version/id", true},
        {"{\"id\":" + std::string(id) + "}", "/id", true},
        {id, "", true},
        {"{\"\":" + std::string(id) + "}", "/", true},
        {"{\"items\":[1," + std::string(id) + "]}", "/items/1", true},
        {"{\"items\":[" + std::string(id) + "]}", "/items/0", true},
        {"{\"a/b\":" + std::string(id) + "}", "/a~1b", true},
        {"{\"~1\":" + std::string(id) + ",\"/\":1}", "/~01", true},
        {"{\"~\":" + std::string(id) + "}", "/~0", true},
        {good, "version/id", false},
        {good, "/Version/id", false},
        {good, "/version/id/", false},
        {good, "/version", false},
        {"{}", "/version/id", false},
        {"{\"version\":\"00112233-4455-6677-8899-aabbccddeeff\"}", "/version/id", false},
        {"{\"version\":[" + std::string(id) + "]}", "/version/id", false},
        {"{\"version\":[" + std::string(id) + "]}", "/version/00", false},
        {"{\"version\":[" + std::string(id) + "]}", "/version/-", false},
        {"{\"version\":[" + std::string(id) + "]}", "/version/+0", false},
        {"{\"version\":[" + std::string(id) + "]}", "/version/1", false},
        {"{\"version\":[" + std::string(id) + "]}", "/version/18446744073709551616", false},
        {"{\"id\":7}", "/id", false},
        {"{\"id\":null}", "/id", false},
        {"{\"id\":[" + std::string(id) + "]}", "/id", false},
        {"{\"/\":" + std::string(id) + "}", "/~01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc + " at " + c.pointer);
        const Value root = document(c.doc);
        auto uuid = json_uuid_field(root, c.pointer);
        ASSERT_EQ(uuid.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(uuid->octets(), k_ascending);
        } else {
            EXPECT_EQ(uuid.error().text, k_emergency_catalog_invalid);
        }
    }
}

} // namespace
} // namespace orvane::json

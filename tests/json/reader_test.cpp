/*
 * Tests the generic JSON reader and, through to_compact, the compact writer. Space, tab, CR and LF
 * around the single value are skipped, and each refusal carries a Fault and, where shown, a line
 * and column. Parsed objects keep one member per key, the last one read, and are written with keys
 * in byte order. Numbers take one of three kinds, nesting stops at 127 containers, and byte input
 * is checked as UTF-8.
 */
#include "json/reader.h"
#include "json/writer.h"
#include <gtest/gtest.h>
#include <string>

namespace orvane::json {
namespace {

// Depth 3 gives [[[]]], three arrays each inside the last.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJsonValue, ReadsDocumentsAndWritesThemBackCompactly) {
    const struct {
        std::string_view input;
        std::string_view written;
    } cases[] = {
        {"null", "null"},
        {" \t\r\n true \n", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-1", "-1"},
        {"[1, 2 ,3]", "[1,2,3]"},
        {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"{\"a\":1,\"b\":[],\"a\":{\"z\":null,\"y\":{}}}",
         "{\"a\":{\"y\":{},\"z\":null},\"b\":[]}"},
        // Byte order of UTF-8 keys: "Z" < "a" < "é" (0xC3 0xA9).
        {"{\"\xC3\xA9\":1,\"a\":2,\"Z\":3}", "{\"Z\":3,\"a\":2,\"\xC3\xA9\":1}"},
        {"\"\\u00e9\\/\\\"\\\\\\b\\f\\n\\r\\t\"", "\"\xC3\xA9/\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\u0000\\u001F\\u007f\"", "\"\\u0000\\u001f\x7F\""},
        {"\"\xE4\xB8\xAD\xE6\x96\x87\"", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
        {"[\"\x7F\"]", "[\"\x7F\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto value = parse_json_value_from_text(c.input);
        ASSERT_TRUE(value) << value.error().text();
        EXPECT_EQ(to_compact(*value), c.written);
    }
}

TEST(ParseJsonValue, RefusesFaultyDocumentsWithTheirFault) {
    // A token that cannot start any value gives NoValue, so True and NaN differ from nul or tru,
    // which begin a literal and then go wrong. A leading minus commits to a number, so -Infinity
    // is InvalidNumber, while 0x10 reads 0 and stops at x. Surrogate escapes that do not form a
    // pair give UnpairedSurrogate, and string bytes that are not well-formed UTF-8 give
    // InvalidCodePoint.
    const struct {
        std::string_view input;
        Fault fault;
    } cases[] = {
        {"", Fault::EndWhereValueExpected},
        {" \n\t ", Fault::EndWhereValueExpected},
        {"\xEF\xBB\xBFnull", Fault::NoValue},
        {"\fnull", Fault::NoValue},
        {"\xC2\xA0null", Fault::NoValue},
        {"null x", Fault::TextAfterValue},
        {"1 2", Fault::TextAfterValue},
        {"{} {}", Fault::TextAfterValue},
        {"nul", Fault::MisspeltLiteral},
        {"nulL", Fault::MisspeltLiteral},
        {"True", Fault::NoValue},
        {"tru", Fault::MisspeltLiteral},
        {"[1,2", Fault::EndInArray},
        {"[1 2]", Fault::MissingCommaOrBracket},
        {"[1,]", Fault::MisplacedComma},
        {"[,1]", Fault::NoValue},
        {"{\"a\":1,}", Fault::MisplacedComma},
        {"{\"a\" 1}", Fault::MissingColon},
        {"{\"a\":1 \"b\":2}", Fault::MissingCommaOrBracket},
        {"{\"a\":1", Fault::EndInObject},
        {"{1:2}", Fault::KeyNotString},
        {"{a:1}", Fault::KeyNotString},
        {"[1}", Fault::MissingCommaOrBracket},
        {"\"abc", Fault::EndInString},
        {"\"a\\qb\"", Fault::InvalidEscape},
        {"\"\\u12G4\"", Fault::InvalidEscape},
        {"\"\\u12", Fault::EndInString},
        {"\"a\nb\"", Fault::ControlCharacter},
        {"\"a\tb\"", Fault::ControlCharacter},
        {"\"\\uD800\"", Fault::UnpairedSurrogate},
        {"\"\\uDC00\"", Fault::UnpairedSurrogate},
        {"\"\\uD800\\u0041\"", Fault::UnpairedSurrogate},
        {"\"\\uD800x\"", Fault::UnpairedSurrogate},
        {"\"\xFF\"", Fault::InvalidCodePoint},
        {"\"\xC0\xAF\"", Fault::InvalidCodePoint},
        {"\"\xED\xA0\x80\"", Fault::InvalidCodePoint},
        {"\"\xF4\x90\x80\x80\"", Fault::InvalidCodePoint},
        {"\"\xE4\xB8\"", Fault::InvalidCodePoint},
        {"+1", Fault::NoValue},
        {".5", Fault::NoValue},
        {"01", Fault::InvalidNumber},
        {"-01", Fault::InvalidNumber},
        {"-", Fault::InvalidNumber},
        {"1.", Fault::InvalidNumber},
        {"1.e5", Fault::InvalidNumber},
        {"1e", Fault::InvalidNumber},
        {"1e+", Fault::InvalidNumber},
        {"0x10", Fault::TextAfterValue},
        {"NaN", Fault::NoValue},
        {"Infinity", Fault::NoValue},
        {"-Infinity", Fault::InvalidNumber},
        {"1e309", Fault::NumberOutOfRange},
        {"-1e309", Fault::NumberOutOfRange},
        {"1.8e308", Fault::NumberOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto value = parse_json_value_from_text(c.input);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().fault, c.fault) << value.error().text();
    }
}

TEST(ParseJsonValue, HoldsNumbersByTheIntegerAndFloatModel) {
    using enum Number::Kind;
    const struct {
        std::string_view input;
        Number::Kind kind;
        std::string_view written;
    } cases[] = {
        {"0", Unsigned, "0"},
        {"18446744073709551615", Unsigned, "18446744073709551615"},
        {"18446744073709551616", Float, "1.8446744073709552e19"},
        {"-1", Signed, "-1"},
        {"-9223372036854775808", Signed, "-9223372036854775808"},
        {"-9223372036854775809", Float, "-9.223372036854776e18"},
        {"-0", Float, "-0.0"},
        {"1.0", Float, "1.0"},
        {"1e3", Float, "1000.0"},
        {"1E+3", Float, "1000.0"},
        {"2.5e-3", Float, "0.0025"},
        {"1e16", Float, "1e16"},
        {"0.00001", Float, "0.00001"},
        {"0.000001", Float, "1e-6"},
        {"1e-400", Float, "0.0"},
        {"-1e-400", Float, "-0.0"},
        {"1.7976931348623157e308", Float, "1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto value = parse_json_value_from_text(c.input);
        ASSERT_TRUE(value) << value.error().text();
        ASSERT_TRUE(value->is_number());
        EXPECT_EQ(value->if_number()->kind(), c.kind);
        EXPECT_EQ(to_compact(*value), c.written);
    }
    // -0.0 compares equal to 0.0, so the sign is checked on its own.
    const auto negative_zero = parse_json_value_from_text("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(negative_zero->if_number()->as_float()));
}

// 127 nested containers are accepted and 128 refused, counting arrays and objects alike: the 127
// objects wrapped in one array make 128.
TEST(ParseJsonValue, NestsAtMost127ArraysOrObjects) {
    EXPECT_TRUE(parse_json_value_from_text(nested_arrays(127)));
    const auto refused = parse_json_value_from_text(nested_arrays(128));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, Fault::NestingLimit);

    std::string objects;
    for (int i = 0; i < 127; ++i) {
        objects += "{\"k\":";
    }
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse_json_value_from_text(objects));
    const auto mixed = parse_json_value_from_text("[" + objects + "]");
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().fault, Fault::NestingLimit);
    // Levels are given back when a container closes: siblings do not add up.
    EXPECT_TRUE(
        parse_json_value_from_text("[" + nested_arrays(126) + "," + nested_arrays(126) + "]"));
}

// Byte input is checked as UTF-8 in keys as well as in values.
TEST(ParseJsonValue, ChecksUtf8OfByteDocuments) {
    const std::string valid = "{\"k\":\"\xF0\x9F\x98\x80\"}";
    const auto read = parse_json_value_from_bytes(as_bytes(valid));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->find("k")->if_string(), "\xF0\x9F\x98\x80");
    const std::string invalid_key = "{\"\x80\":1}";
    const auto refused = parse_json_value_from_bytes(as_bytes(invalid_key));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, Fault::InvalidCodePoint);
}

TEST(ParseJsonValue, FailureTextNamesLineAndColumn) {
    // The x sits on the third line after two spaces, the quoted b, the colon and a space, so its
    // 1-based column is 8.
    const auto refused = parse_json_value_from_text("{\n  \"a\": 1,\n  \"b\": x\n}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, Fault::NoValue);
    ASSERT_TRUE(refused.error().position);
    EXPECT_EQ(*refused.error().position, (Position{3, 8}));
    EXPECT_EQ(refused.error().text(), "expected a value at line 3 column 8");
}

TEST(ParseJsonValue, KeepsStringsWithEmbeddedNul) {
    // The escape yields a real NUL byte, so the expected string is built with an explicit length
    // of 3.
    const auto value = parse_json_value_from_text("\"a\\u0000b\"");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value->if_string(), std::string("a\0b", 3));
}

} // namespace
} // namespace orvane::json

/*
 * Tests the JSON writer: floats in the shortest digits that read back exactly, switching to
 * exponent form outside a plain range; non-finite floats written as null; string escaping limited
 * to quote, backslash and control bytes; object members in sorted key order; two-space
 * indentation; and appending to a buffer that already holds text. Each float case is also parsed
 * back through the reader, so the written text and the round trip are checked together.
 */
#include "json/reader.h"
#include "json/writer.h"
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace orvane::json {
namespace {

// The cases mark where the form switches: 0.00001 stays plain but 0.000001 becomes 1e-6, and
// 9999999999999998.0 stays plain but 1e16 does not. Integral values in plain form carry a trailing
// ".0". The last cases cover the smallest subnormal and the largest finite double.
TEST(JsonWriter, WritesFloatsAsShortestDigitsInPlainOrExponentForm) {
    const struct {
        double value;
        std::string_view written;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-2.0, "-2.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {-1.5e-7, "-1.5e-7"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {1234567890123456.8, "1234567890123456.8"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(to_compact(Value(c.value)), c.written);
        // Whatever is written reads back as the same float.
        const auto back = parse_json_value_from_text(c.written);
        ASSERT_TRUE(back);
        // Exact double equality treats -0.0 and 0.0 as equal, so the next line checks the sign bit
        // separately to prove "-0.0" keeps its sign.
        EXPECT_EQ(back->if_number()->as_float(), c.value);
        EXPECT_EQ(std::signbit(back->if_number()->as_float()), std::signbit(c.value));
    }
}

TEST(JsonWriter, NonFiniteFloatsBecomeNull) {
    // Constructing a Value from NaN or infinity already yields null. The Writer then does the same
    // for raw write_float calls inside an array, and a finite element after them is still written
    // normally.
    EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_null());
    EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
    std::string out;
    Writer writer(out);
    writer.begin_array();
    writer.write_float(std::numeric_limits<double>::quiet_NaN());
    writer.write_float(-std::numeric_limits<double>::infinity());
    writer.write_float(2.5);
    writer.end_array();
    EXPECT_EQ(out, "[null,null,2.5]");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c) {
        all_controls.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(to_compact(Value(all_controls)),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
              "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
              "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
    // Slash, DEL (0x7F) and multi-byte UTF-8 sequences pass through unchanged; only the quote and
    // backslash are escaped.
    EXPECT_EQ(to_compact(Value("\"\\/\x7F\xC3\xA9\xE4\xB8\xAD")),
              "\"\\\"\\\\/\x7F\xC3\xA9\xE4\xB8\xAD\"");
}

// The second insert_or_assign of "version" replaces "1" with 2. Keys are ordered by byte value, so
// uppercase "Zeta" sorts before "alpha".
TEST(JsonWriter, WritesGenericObjectsInKeyOrder) {
    Object object;
    object.insert_or_assign("version", "1");
    object.insert_or_assign("Zeta", nullptr);
    object.insert_or_assign("alpha", Array{1, -2, true, Object{}});
    object.insert_or_assign("version", 2u);
    EXPECT_EQ(to_compact(Value(object)), "{\"Zeta\":null,\"alpha\":[1,-2,true,{}],\"version\":2}");
}

// Each nesting level adds two spaces and members are sorted here too. Empty containers stay on one
// line as {} and [], and a top-level scalar gets no newline at all.
TEST(JsonWriter, IndentsTwoSpacesPerLevel) {
    const Value value(Object{
        {"schema", 1},
        {"entries", Object{{"k", Object{{"a", "x"}, {"b", Array{}}}}}},
        {"list", Array{1, Object{}}},
    });
    EXPECT_EQ(to_indented(value), "{\n"
                                  "  \"entries\": {\n"
                                  "    \"k\": {\n"
                                  "      \"a\": \"x\",\n"
                                  "      \"b\": []\n"
                                  "    }\n"
                                  "  },\n"
                                  "  \"list\": [\n"
                                  "    1,\n"
                                  "    {}\n"
                                  "  ],\n"
                                  "  \"schema\": 1\n"
                                  "}");
    EXPECT_EQ(to_indented(Value(Object{})), "{}");
    EXPECT_EQ(to_indented(Value("s")), "\"s\"");
}

// append_compact writes after the buffer's existing contents instead of replacing them.
TEST(JsonWriter, AppendsToWhatTheBufferHolds) {
    std::string out = "prefix:";
    append_compact(out, Value(Array{nullptr}));
    EXPECT_EQ(out, "prefix:[null]");
}

} // namespace
} // namespace orvane::json

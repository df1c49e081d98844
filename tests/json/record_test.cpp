/*
 * Tests the record layer: each type gets a describe_record overload, chosen by its Tag, that names
 * the record, says whether unknown keys are dropped or refused, and lists fields in order with
 * their keys and members. read_document parses text straight into the type, read_from_value
 * converts a Value already parsed, and write_compact and write_indented write the fields in
 * declared order. A record reads from an object with keys in any order or from an array in field
 * order, whose trailing k_defaulted fields may be left out. Cases pin the Fault and its
 * particulars, show both read paths refusing alike, and round-trip written text.
 */
#include "json/record.h"
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::json::testing_records {

// Two required strings with Extra::Drop, so an unknown key and its value are skipped.
struct Pair {
    std::string first;
    std::string second;
    friend bool operator==(const Pair&, const Pair&) = default;
};

// Field order here fixes the array positions and the order of writing.
constexpr auto describe_record(Tag<Pair>) {
    return record<Pair>("Pair", Extra::Drop, field("first", &Pair::first),
                        field("second", &Pair::second));
}

// Like Pair but with Extra::Refuse, for the unknown-key test.
struct Strict {
    std::string a;
    std::uint64_t b = 0;
    friend bool operator==(const Strict&, const Strict&) = default;
};

constexpr auto describe_record(Tag<Strict>) {
    return record<Strict>("Strict", Extra::Refuse, field("a", &Strict::a), field("b", &Strict::b));
}

// One field of each type, with the tail of the array form optional.
struct Sample {
    std::string text;
    std::uint8_t small = 0;
    std::int32_t signed_value = 0;
    Uuid id;
    Pair pair;
    std::optional<std::string> note;
    bool flag = false;
    // A JSON null for extra reads as nullopt, not as a Value holding null, as the object case in
    // the defaults test shows.
    std::optional<Value> extra;
    friend bool operator==(const Sample&, const Sample&) = default;
};

// The three k_defaulted fields come last, so an array may stop after pair, its fifth element,
// though the length message still counts all 8 fields.
constexpr auto describe_record(Tag<Sample>) {
    return record<Sample>(
        "Sample", Extra::Drop, field("text", &Sample::text), field("small", &Sample::small),
        field("signed", &Sample::signed_value), field("id", &Sample::id),
        field("pair", &Sample::pair), field("note", &Sample::note, k_defaulted),
        field("flag", &Sample::flag, k_defaulted), field("extra", &Sample::extra, k_defaulted));
}

// A field holding any Value, a sequence of Pair and a map keyed by string; the last two may be
// absent.
struct Holder {
    Value value;
    std::vector<Pair> pairs;
    std::map<std::string, Pair> keyed;
    friend bool operator==(const Holder&, const Holder&) = default;
};

constexpr auto describe_record(Tag<Holder>) {
    return record<Holder>("Holder", Extra::Drop, field("value", &Holder::value),
                          field("pairs", &Holder::pairs, k_defaulted),
                          field("keyed", &Holder::keyed, k_defaulted));
}

} // namespace orvane::json::testing_records

namespace orvane::json {
namespace {

using namespace testing_records;

// Lowercase hyphenated form, which is also the form UUIDs are written back in.
constexpr std::string_view k_uuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(RecordRead, AcceptsTheObjectAndArrayForms) {
    // Object members may come in any order and the unknown note key is dropped with its nested
    // value; the array form takes the fields by position.
    const struct {
        std::string_view input;
        Pair read;
    } cases[] = {
        {R"({"first":"h","second":"r"})", {"h", "r"}},
        {R"({"second":"r","first":"h"})", {"h", "r"}},
        {R"( {"first":"h","note":[1,{"x":null}],"second":"r"} )", {"h", "r"}},
        {R"(["h","r"])", {"h", "r"}},
        {R"({"first":"","second":""})", {"", ""}},
        // A key spelled with escapes matches once decoded; case differs means another key.
        {R"({"fi\u0072st":"h","second":"r","First":"x"})", {"h", "r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto read = read_document<Pair>(c.input);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, c.read);
    }
}

TEST(RecordRead, RefusesByTheRecordRules) {
    // read_document stops after an array's last field, so a third element is TextAfterValue rather
    // than a length fault. A repeated key is refused even with the same value, and the type of its
    // first value is checked before the repeat is seen. Syntax faults inside a dropped value still
    // refuse the document.
    const struct {
        std::string_view input;
        Fault fault;
        std::string_view text;
    } cases[] = {
        {R"(["h"])", Fault::InvalidLength, "invalid length: 1, expected 2 elements"},
        {R"(["h","r","x"])", Fault::TextAfterValue, "text after the value"},
        {R"(["h","r",])", Fault::MisplacedComma, "misplaced comma"},
        {R"({"first":"h","first":"h","second":"r"})", Fault::DuplicateField,
         "duplicate field: `first`"},
        {R"({"first":null,"first":"h","second":"r"})", Fault::InvalidType,
         "invalid type: null, expected a string"},
        {R"({"first":"h"})", Fault::MissingField, "missing field: `second`"},
        {R"({"First":"h","second":"r"})", Fault::MissingField, "missing field: `first`"},
        {R"({"first":5,"second":"r"})", Fault::InvalidType,
         "invalid type: integer `5`, expected a string"},
        {R"("h")", Fault::InvalidType, "invalid type: string \"h\", expected record Pair"},
        {R"(true)", Fault::InvalidType, "invalid type: boolean `true`, expected record Pair"},
        {R"({"first":"h","second":"r"} x)", Fault::TextAfterValue, "text after the value"},
        {R"({"first":"h","second":"r"}{})", Fault::TextAfterValue, "text after the value"},
        {"", Fault::EndWhereValueExpected, "end of input where a value is expected"},
        {R"({"first":"h","x":[1,],"second":"r"})", Fault::MisplacedComma, "misplaced comma"},
        {R"({"first":"h","second":"r")", Fault::EndInObject, "end of input inside an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto read = read_document<Pair>(c.input);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().fault, c.fault);
        EXPECT_TRUE(read.error().text().starts_with(c.text)) << read.error().text();
        // Every refusal read from text carries a position.
        EXPECT_TRUE(read.error().position);
    }
}

TEST(RecordRead, RefusesUnknownKeysOnlyWhereTheRecordSaysSo) {
    // The value of zz is not valid JSON, yet the fault is UnknownField: the key is refused before
    // its value is read, and the message lists the expected keys.
    const auto refused = read_document<Strict>(R"({"a":"x","zz":[[[","b":1})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, Fault::UnknownField);
    EXPECT_TRUE(refused.error().text().starts_with("unknown field: `zz`, expected one of `a`, `b`"))
        << refused.error().text();
    const auto from_value =
        read_from_value<Strict>(*parse_json_value_from_text(R"({"a":"x","b":1,"c":0})"));
    ASSERT_FALSE(from_value);
    EXPECT_EQ(from_value.error().fault, Fault::UnknownField);
    // Converted from a Value, the refusal carries no position.
    EXPECT_FALSE(from_value.error().position);
    // Extra::Refuse concerns object keys, so the array form still reads.
    EXPECT_TRUE(read_document<Strict>(R"(["x",1])"));
}

TEST(RecordRead, FillsDefaultsAndLetsTheArrayEndWhereAllowed) {
    // The five required fields in order, with the UUID in its hyphenated form.
    const std::string prefix = fmt::format(R"("t",7,-3,"{}",["a","b"])", k_uuid);
    const Sample base{"t",          7,     -3,          *Uuid::parse(k_uuid), {"a", "b"},
                      std::nullopt, false, std::nullopt};
    // Array variants stop after the required fields, after note, after flag, or run through extra;
    // the object form gives extra as null and leaves note and flag out, falling back to base.
    const struct {
        std::string input;
        Sample read;
    } cases[] = {
        {"[" + prefix + "]", base},
        {"[" + prefix + ",null]", base},
        {"[" + prefix + ",\"n\",true]",
         [&] {
             auto s = base;
             s.note = "n";
             s.flag = true;
             return s;
         }()},
        {"[" + prefix + ",null,false,{\"k\":[1]}]",
         [&] {
             auto s = base;
             s.extra = Value(Object{{"k", Array{1}}});
             return s;
         }()},
        {fmt::format(R"({{"pair":{{"second":"b","first":"a"}},"id":"{}","signed":-3,"small":7,)"
                     R"("text":"t","extra":null}})",
                     k_uuid),
         base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto read = read_document<Sample>(c.input);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, c.read);
    }
    // Three elements are short of the five required, and the message counts all 8 fields as
    // expected.
    const auto short_array = read_document<Sample>(R"(["t",7,-3])");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().fault, Fault::InvalidLength);
    EXPECT_TRUE(short_array.error().text().starts_with("invalid length: 3, expected 8 elements"));
    // Nine elements, one past the last field, give TextAfterValue, not InvalidLength.
    const auto long_array = read_document<Sample>("[" + prefix + ",null,false,null,1]");
    ASSERT_FALSE(long_array);
    EXPECT_EQ(long_array.error().fault, Fault::TextAfterValue);
}

TEST(RecordRead, ChecksFieldTypes) {
    // Builds a seven-element array, leaving out extra, with small, signed, id and flag spliced in.
    const auto sample = [](std::string_view small, std::string_view signed_value,
                           std::string_view id, std::string_view flag = "false") {
        return fmt::format(R"(["t",{},{},{},["a","b"],null,{}])", small, signed_value, id, flag);
    };
    const std::string id = fmt::format("\"{}\"", k_uuid);
    // A number of the right kind but out of range is InvalidValue; a Float, even an integral one
    // such as 1.0, 1e3 or -0, is InvalidType for an integer field. Bounds shown: 0 to 255 for
    // small, -2147483648 to 2147483647 for signed.
    const struct {
        std::string input;
        Fault fault; // InvalidType etc.; NoValue marks an accepted input
        std::string_view particulars;
    } cases[] = {
        {sample("255", "0", id), Fault::NoValue, ""},
        {sample("256", "0", id), Fault::InvalidValue,
         "integer `256`, expected an unsigned 8-bit integer"},
        {sample("-1", "0", id), Fault::InvalidValue,
         "integer `-1`, expected an unsigned 8-bit integer"},
        {sample("1.0", "0", id), Fault::InvalidType,
         "floating point `1.0`, expected an unsigned 8-bit integer"},
        {sample("1e3", "0", id), Fault::InvalidType,
         "floating point `1000.0`, expected an unsigned 8-bit integer"},
        {sample("-0", "0", id), Fault::InvalidType,
         "floating point `-0.0`, expected an unsigned 8-bit integer"},
        {sample("\"7\"", "0", id), Fault::InvalidType,
         "string \"7\", expected an unsigned 8-bit integer"},
        {sample("0", "-2147483648", id), Fault::NoValue, ""},
        {sample("0", "2147483647", id), Fault::NoValue, ""},
        {sample("0", "2147483648", id), Fault::InvalidValue,
         "integer `2147483648`, expected a signed 32-bit integer"},
        {sample("0", "-2147483649", id), Fault::InvalidValue,
         "integer `-2147483649`, expected a signed 32-bit integer"},
        {sample("0", "10.5", id), Fault::InvalidType,
         "floating point `10.5`, expected a signed 32-bit integer"},
        {sample("0", "0", "7"), Fault::InvalidType, "integer `7`, expected a UUID string"},
        {sample("0", "0", "\"x\""), Fault::InvalidUuid,
         "invalid length: expected 32, 36, 38 or 45 characters, found 1"},
        {sample("0", "0", id, "null"), Fault::InvalidType, "null, expected a boolean"},
        {sample("0", "0", id, "\"true\""), Fault::InvalidType,
         "string \"true\", expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto read = read_document<Sample>(c.input);
        if (c.fault == Fault::NoValue) {
            EXPECT_TRUE(read) << read.error().text();
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().fault, c.fault);
        EXPECT_EQ(read.error().particulars, c.particulars);
        // The same value inside a generic value is refused the same way.
        const auto value = parse_json_value_from_text(c.input);
        ASSERT_TRUE(value);
        const auto from_value = read_from_value<Sample>(*value);
        ASSERT_FALSE(from_value);
        EXPECT_EQ(from_value.error().fault, c.fault);
        EXPECT_EQ(from_value.error().particulars, c.particulars);
    }
}

TEST(RecordRead, UnsignedWidthsTakeTheirWholeRange) {
    // Read through a sequence so each width is checked on its own.
    EXPECT_EQ(*read_document<std::vector<std::uint64_t>>("[0,18446744073709551615]"),
              (std::vector<std::uint64_t>{0, 18446744073709551615u}));
    // 18446744073709551616 parses as Float and is refused like the other Floats, as are a negative
    // integer and a string.
    for (std::string_view refused :
         {"[18446744073709551616]", "[1.0]", "[1e3]", "[-0]", "[-1]", "[\"7\"]"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(read_document<std::vector<std::uint64_t>>(refused));
    }
    // 4294967295 is the largest value shown accepted for a uint32 field, and one more is refused.
    EXPECT_TRUE(read_document<std::vector<std::uint32_t>>("[4294967295]"));
    EXPECT_FALSE(read_document<std::vector<std::uint32_t>>("[4294967296]"));
}

TEST(RecordRead, ReadsUuidTextInItsFourForms) {
    // Each accepted form reads to the same UUID and writes back as lowercase hyphenated; the
    // refused forms, empty text among them, all give InvalidUuid with non-empty particulars.
    const Uuid expected = *Uuid::parse(k_uuid);
    for (std::string_view form :
         {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
          "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}",
          "urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}) {
        SCOPED_TRACE(form);
        const auto read = read_document<Uuid>(fmt::format("\"{}\"", form));
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, expected);
        EXPECT_EQ(write_compact(*read), fmt::format("\"{}\"", k_uuid));
    }
    for (std::string_view refused :
         {"URN:UUID:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "0a1b2c3d4-e5f-4a6b-8c7d-9e0f1a2b3c4d",
          "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g",
          "(0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d)", ""}) {
        SCOPED_TRACE(refused);
        const auto read = read_document<Uuid>(fmt::format("\"{}\"", refused));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().fault, Fault::InvalidUuid);
        EXPECT_FALSE(read.error().particulars.empty());
    }
}

TEST(RecordRead, JsonValueFieldsUseTheNestingBudgetAndDroppedValuesDoNot) {
    // The record's own object takes one level: 126 more are allowed, 127 are not.
    EXPECT_TRUE(read_document<Holder>("{\"value\":" + nested_arrays(126) + "}"));
    const auto deep = read_document<Holder>("{\"value\":" + nested_arrays(127) + "}");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().fault, Fault::NestingLimit);
    // A dropped value is only checked, however deep, without recursion.
    const std::size_t depth = 10'000'000;
    // Ten million nested arrays around an object, under a key Holder does not know, so the reader
    // drops it.
    std::string dropped = "{\"value\":1,\"x\":" + std::string(depth, '[') + "{\"k\":\"v\"}" +
                          std::string(depth, ']') + "}";
    EXPECT_TRUE(read_document<Holder>(dropped));
    // Index size-1 is the record's closing brace and size-2 the outermost array's closing bracket;
    // swapping the latter for a brace leaves the arrays unbalanced.
    dropped[dropped.size() - 2] = '}';
    const auto unbalanced = read_document<Holder>(dropped);
    ASSERT_FALSE(unbalanced);
    EXPECT_EQ(unbalanced.error().fault, Fault::MissingCommaOrBracket);
}

TEST(RecordRead, DroppedStringsAreOnlyScanned) {
    // Invalid UTF-8 and a lone surrogate escape pass in a dropped value, not in a field.
    EXPECT_TRUE(read_document<Pair>("{\"first\":\"h\",\"x\":\"\xFF\\uD800\",\"second\":\"r\"}"));
    // The same invalid byte in a kept field is refused as InvalidCodePoint.
    const auto field = read_document<Pair>("{\"first\":\"\xFF\",\"second\":\"r\"}");
    ASSERT_FALSE(field);
    EXPECT_EQ(field.error().fault, Fault::InvalidCodePoint);
    for (std::string_view refused :
         {"{\"first\":\"h\",\"x\":\"\\q\",\"second\":\"r\"}",
          "{\"first\":\"h\",\"x\":\"\\u12\",\"second\":\"r\"}",
          "{\"first\":\"h\",\"x\":\"a\nb\",\"second\":\"r\"}", "{\"first\":\"h\",\"x\":\"abc"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(read_document<Pair>(refused));
    }
    // Dropped numbers are matched against the grammar only.
    EXPECT_TRUE(read_document<Pair>(R"({"first":"h","x":1e999,"second":"r"})"));
    // A leading zero breaks the number grammar even in a dropped value.
    EXPECT_FALSE(read_document<Pair>(R"({"first":"h","x":01,"second":"r"})"));
}

TEST(RecordRead, SequencesAndKeyedMaps) {
    // Sequence elements may be in array or object form; in keyed the repeated k2 keeps its last
    // value, and the map is written sorted by key with each Pair as an object.
    const auto read =
        read_document<Holder>(R"({"value":null,"pairs":[["a","b"],{"first":"c","second":"d"}],)"
                              R"("keyed":{"k2":["x","y"],"k1":["p","q"],"k2":["z","w"]}})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->pairs, (std::vector<Pair>{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(read->keyed, (std::map<std::string, Pair>{{"k1", {"p", "q"}}, {"k2", {"z", "w"}}}));
    EXPECT_EQ(write_compact(*read),
              R"({"value":null,"pairs":[{"first":"a","second":"b"},{"first":"c","second":"d"}],)"
              R"("keyed":{"k1":{"first":"p","second":"q"},"k2":{"first":"z","second":"w"}}})");
    // Particulars name the kind found before the kind expected.
    const auto not_sequence = read_document<Holder>(R"({"value":1,"pairs":{}})");
    ASSERT_FALSE(not_sequence);
    EXPECT_EQ(not_sequence.error().particulars, "map, expected a sequence");
    const auto not_map = read_document<Holder>(R"({"value":1,"keyed":[]})");
    ASSERT_FALSE(not_map);
    EXPECT_EQ(not_map.error().particulars, "sequence, expected a map");
    // A faulty element refuses the whole record with the element's own fault.
    const auto bad_element = read_document<Holder>(R"({"value":1,"pairs":[["a","b"],["c"]]})");
    ASSERT_FALSE(bad_element);
    EXPECT_EQ(bad_element.error().fault, Fault::InvalidLength);
}

TEST(RecordRead, FromAGenericValue) {
    const auto value = [](std::string_view text) {
        return *parse_json_value_from_text(text);
    };
    EXPECT_EQ(*read_from_value<Pair>(value(R"(["h","r"])")), (Pair{"h", "r"}));
    EXPECT_EQ(*read_from_value<Pair>(value(R"({"second":"r","first":"h","z":[1]})")),
              (Pair{"h", "r"}));
    // A repeated key kept its last occurrence in the generic value.
    EXPECT_EQ(*read_from_value<Pair>(value(R"({"first":1,"first":"h","second":"r"})")),
              (Pair{"h", "r"}));
    // Unlike read_document, an array too long is InvalidLength here, with a message that gives no
    // exact count.
    const auto longer = read_from_value<Pair>(value(R"(["h","r","x"])"));
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().fault, Fault::InvalidLength);
    EXPECT_EQ(longer.error().text(), "invalid length: 3, expected fewer elements in array");
    const auto shorter = read_from_value<Pair>(value(R"(["h"])"));
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error().text(), "invalid length: 1, expected 2 elements");
    // Members are visited in key order: of two faulty members the smaller key is reported.
    const auto faulty = read_from_value<Pair>(value(R"({"second":1,"first":2})"));
    ASSERT_FALSE(faulty);
    EXPECT_EQ(faulty.error().text(), "invalid type: integer `2`, expected a string");
    const auto missing = read_from_value<Pair>(value(R"({"second":"r"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "missing field: `first`");
    const auto kind = read_from_value<Pair>(value(R"("h")"));
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().text(), "invalid type: string \"h\", expected record Pair");
}

TEST(RecordWrite, WritesFieldsInDeclaredOrderCompactOrIndented) {
    // note is nullopt and is written as null; extra's keys come out sorted while record fields
    // keep declared order, and the newline in text is escaped.
    const Sample sample{"t\n",      7,
                        -3,         *Uuid::parse(k_uuid),
                        {"a", "b"}, std::nullopt,
                        true,       Value(Object{{"z", 1}, {"a", 2.5}})};
    EXPECT_EQ(write_compact(sample),
              fmt::format(R"({{"text":"t\n","small":7,"signed":-3,"id":"{}",)"
                          R"("pair":{{"first":"a","second":"b"}},"note":null,"flag":true,)"
                          R"("extra":{{"a":2.5,"z":1}}}})",
                          k_uuid));
    // The indented form uses two spaces per level and a space after each colon.
    EXPECT_EQ(write_indented(Pair{"a", "b"}), "{\n  \"first\": \"a\",\n  \"second\": \"b\"\n}");
    // Reading the compact text back gives a Sample equal to the one written.
    const auto back = read_document<Sample>(write_compact(sample));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample);
}

} // namespace
} // namespace orvane::json

/*
 * Checks the emergency catalog reader and writer against the catalog's rules. The top level
 * accepts an object or a five-element array and refuses unknown keys with an error that names the
 * expected ones, yet the nested binding tolerates extra members. The helpers build catalog and
 * grant text with fmt so that each case changes one field. Grants are strict about keys and arity
 * and keep their input order. The writer emits compact JSON in declared field order, which reads
 * back equal.
 */
#include "records/emergency_catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

namespace orvane::records {
namespace {

constexpr std::string_view k_publication = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view k_version = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view k_binding = R"({"class_id":"c","binding_id":"b"})";

// Hands the text over as bytes, since parse_emergency_catalog takes a byte input.
json::ReadResult<Catalog> parse(std::string_view text) {
    return parse_emergency_catalog(as_bytes(text));
}

// The doubled braces in the format string are literal JSON braces. extra is spliced in after
// grants, so it must begin with a comma to add a member.
std::string catalog(std::string_view grants, std::string_view binding = k_binding,
                    std::string_view cursor = "7", std::string_view extra = "") {
    return fmt::format(R"({{"schema":1,"binding":{},"cursor":{},"checked_at":60,"grants":{}{}}})",
                       binding, cursor, grants, extra);
}

// size is inserted unquoted so that callers can pass number text such as 1e3 or -1. extra is
// appended after originalName.
std::string grant(std::string_view extra = "", std::string_view size = "10") {
    return fmt::format(R"({{"publicationId":"{}","versionId":"{}","sha256":"h","sizeBytes":{},)"
                       R"("originalName":"n.pptx"{}}})",
                       k_publication, k_version, size, extra);
}

TEST(EmergencyCatalogRecords, ReadsTheCatalogByItsRules) {
    // Fields in order: schema, binding, cursor, checked_at, grants.
    const Catalog empty{1, {"c", "b"}, 7, 60, {}};
    EXPECT_EQ(*parse(catalog("[]")), empty);
    EXPECT_EQ(*parse(R"([1,["c","b"],7,60,[]])"), empty);
    // A binding with an extra member still matches, so unknown keys are tolerated inside the
    // binding while the top level refuses them.
    EXPECT_EQ(*parse(catalog("[]", R"({"class_id":"c","binding_id":"b","x":1})")), empty);
    // Schema 2 is read and kept; nothing here limits schema to 1.
    EXPECT_EQ(
        parse(R"({"schema":2,"binding":["c","b"],"cursor":7,"checked_at":60,"grants":[]})")->schema,
        2);
    // The cursor holds the full unsigned 64-bit maximum.
    EXPECT_EQ(parse(catalog("[]", k_binding, "18446744073709551615"))->cursor,
              18446744073709551615u);

    // An unknown top-level key fails with UnknownField, and the message lists the expected fields
    // in declared order.
    const auto unknown = parse(catalog("[]", k_binding, "7", R"(,"x":1)"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().fault, json::Fault::UnknownField);
    EXPECT_TRUE(unknown.error().text().starts_with(
        "unknown field: `x`, expected one of `schema`, `binding`, `cursor`, `checked_at`, "
        "`grants`"))
        << unknown.error().text();

    // Refused: a quoted cursor, a negative cursor, grants as an object (empty or not), a
    // fractional checked_at, missing grants, a six-element array, and trailing text. Trailing
    // whitespace is still accepted.
    for (const std::string& text :
         {catalog("[]", k_binding, "\"7\""), catalog("[]", k_binding, "-1"), catalog("{}"),
          catalog(R"({"a":1})"),
          std::string(R"({"schema":1,"binding":["c","b"],"cursor":7,"checked_at":1.5,)"
                      R"("grants":[]})"),
          std::string(R"({"schema":1,"binding":["c","b"],"cursor":7,"checked_at":60})"),
          std::string(R"([1,["c","b"],7,60,[],[]])"), catalog("[]") + "x"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
    EXPECT_TRUE(parse(catalog("[]") + " \n"));
}

TEST(EmergencyCatalogRecords, GrantsRefuseExtraKeysAndKeepTheirOrder) {
    // The same grant in object form and in array form decodes to equal values, and the list keeps
    // both in input order.
    const Grant one{*Uuid::parse(k_publication), *Uuid::parse(k_version), "h", 10, "n.pptx"};
    const std::string array_grant =
        fmt::format(R"(["{}","{}","h",10,"n.pptx"])", k_publication, k_version);
    const auto read = parse(catalog(fmt::format("[{},{}]", grant(), array_grant)));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->grants, (std::vector<Grant>{one, one}));

    // Array grants need exactly five elements, and sizeBytes must be a plain non-negative integer.
    // Each bad grant follows a valid one, so a single bad element fails the whole catalog.
    const std::string four = fmt::format(R"(["{}","{}","h",10])", k_publication, k_version);
    const std::string six = fmt::format(R"(["{}","{}","h",10,"n",1])", k_publication, k_version);
    for (const std::string& bad :
         {grant(R"(,"extra":1)"), four, six, grant("", "1e3"), grant("", "-1")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse(catalog("[" + grant() + "," + bad + "]")));
    }
}

TEST(EmergencyCatalogRecords, WrittenFormIsCompactInDeclaredOrder) {
    // The version id is given without hyphens, yet the expected text has the hyphenated k_version.
    // Uuid::parse therefore accepts the plain 32-digit form, and the writer emits the dashed one.
    const Catalog catalog{1,
                          {"c", "b"},
                          7,
                          60,
                          {{*Uuid::parse(k_publication),
                            *Uuid::parse("11111111222243338444555555555555"), "h", 10, "n"}}};
    const std::string written = write_emergency_catalog(catalog);
    EXPECT_EQ(written,
              fmt::format(R"({{"schema":1,"binding":{{"class_id":"c","binding_id":"b"}},)"
                          R"("cursor":7,"checked_at":60,"grants":[{{"publicationId":"{}",)"
                          R"("versionId":"{}","sha256":"h","sizeBytes":10,"originalName":"n"}}]}})",
                          k_publication, k_version));
    EXPECT_EQ(*parse(written), catalog);
}

} // namespace
} // namespace orvane::records

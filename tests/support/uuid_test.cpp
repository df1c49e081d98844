/*
 * Checks Uuid text parsing and writing, version 5 derivation and version 4 generation. The parse
 * table holds five spellings of one value: bare hex, hyphenated, upper case, braced, and with a
 * "urn:uuid:" prefix. It also holds near misses that must all fail, among them an upper-case
 * prefix, and braces or the prefix around the bare form.
 */
#include "support/uuid.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// The one written form: every accepted spelling must print as this and equal oid_namespace().
constexpr char k_canonical[] = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";

TEST(Uuid, ReadsTheFourFormsAndWritesOne) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"6ba7b8129dad11d180b400c04fd430c8", true},
        {"6ba7b812-9dad-11d1-80b4-00c04fd430c8", true},
        {"6BA7B812-9DAD-11D1-80B4-00C04FD430C8", true},
        {"{6ba7b812-9dad-11d1-80b4-00c04fd430c8}", true},
        {"urn:uuid:6ba7b812-9dad-11d1-80b4-00c04fd430c8", true},
        {"", false},
        {"6ba7b812-9dad-11d1-80b4-00c04fd430c", false},
        {"6ba7b812-9dad-11d1-80b4-00c04fd430c8 ", false},
        {"6ba7b8129-dad-11d1-80b4-00c04fd430c8", false},
        {"6ba7b812-9dad-11d1-80b4-00c04fd430cg", false},
        {"(6ba7b812-9dad-11d1-80b4-00c04fd430c8)", false},
        {"{6ba7b812-9dad-11d1-80b4-00c04fd430c8", false},
        {"URN:UUID:6ba7b812-9dad-11d1-80b4-00c04fd430c8", false},
        {"urn:uuid:6ba7b8129dad11d180b400c04fd430c8", false},
        {"{6ba7b8129dad11d180b400c04fd430c8}", false},
        {"+ba7b812-9dad-11d1-80b4-00c04fd430c8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Uuid::parse(c.text);
        // An assert rather than an expect, so a valid case that fails to parse stops here instead
        // of dereferencing an empty result below.
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(parsed->to_string(), k_canonical);
            EXPECT_EQ(*parsed, Uuid::oid_namespace());
        }
    }
}

TEST(Uuid, Version5MatchesIndependentVectors) {
    const auto dns = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(dns);
    EXPECT_EQ(Uuid::new_v5(*dns, "python.org").to_string(), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_EQ(Uuid::new_v5(Uuid::oid_namespace(), "app.orvane.quorvel/device").to_string(),
              "de164601-f5d0-59b2-b65a-0e3974f54441");
}

TEST(Uuid, Version4IsRandomWithVersionAndVariantBits) {
    const Uuid a = Uuid::new_v4();
    const Uuid b = Uuid::new_v4();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.version(), 4);
    EXPECT_TRUE(a.is_rfc4122_variant());
    EXPECT_EQ(a.to_simple().size(), 32u);
    // Writing a fresh value and parsing it back must give the same value.
    EXPECT_EQ(Uuid::parse(a.to_string()), a);
}

} // namespace
} // namespace orvane

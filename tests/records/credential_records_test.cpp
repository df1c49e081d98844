/*
 * Checks the credential record parsers and serializers. Each record is read either from a JSON
 * object keyed by field name or from a positional array. The tests fix which variants are accepted
 * and which are refused, and they fix the exact compact text each serializer writes. Nested
 * records, such as the binding inside an emergency authority, follow the same two-form rules at
 * every level.
 */
#include "records/credential_records.h"

#include <gtest/gtest.h>

namespace orvane::records {
namespace {

// Reduces a parse result to whether it holds a value, so one helper serves every parse function
// passed in.
template <class Parse>
bool reads(Parse parse, std::string_view text) {
    return parse(text).has_value();
}

TEST(CredentialRecords, PendingTeacherRefreshForms) {
    const PendingTeacherRefresh expected{"h", "r"};
    const char* accepted[] = {
        R"({"token_hash":"h","request_id":"r","note":[1,{"x":null}]})",
        R"(["h","r"])",
        R"({"request_id":"r","token_\u0068ash":"h"})",
        " {\"token_hash\":\"h\",\"request_id\":\"r\"} \r\n\t",
    };
    for (const char* text : accepted) {
        const auto record = parse_pending_teacher_refresh(text);
        ASSERT_TRUE(record) << text;
        EXPECT_EQ(*record, expected) << text;
    }
    // Empty strings are valid field values: the parser checks that a field is present and is a
    // string, not what it contains.
    EXPECT_TRUE(reads(parse_pending_teacher_refresh, R"({"token_hash":"","request_id":""})"));

    // Arrays need exactly two elements, with no trailing comma. Object keys are case-sensitive and
    // may not repeat, and null or a number does not stand in for a string. A second value or stray
    // text after the record is refused, as is input holding no value at all.
    const char* refused[] = {
        R"(["h"])",
        R"(["h","r","x"])",
        R"(["h","r",])",
        R"({"token_hash":"h","token_hash":"h","request_id":"r"})",
        R"({"token_hash":"h"})",
        R"({"Token_hash":"h","request_id":"r"})",
        R"({"token_hash":null,"request_id":"r"})",
        R"({"token_hash":5,"request_id":"r"})",
        R"({"token_hash":"h","request_id":"r"}{})",
        R"({"token_hash":"h","request_id":"r"} x)",
        "",
        "  \n",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(reads(parse_pending_teacher_refresh, text)) << text;
    }
}

// An unknown member nested 200 arrays deep is skipped without failing the record.
TEST(CredentialRecords, DeeplyNestedExtraMemberIsDropped) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(reads(parse_pending_teacher_refresh,
                      R"({"x":)" + deep + R"(,"token_hash":"h","request_id":"r"})"));
}

// The last three fields are optional. When they are absent from the short array or the object,
// they stay empty.
TEST(CredentialRecords, TeacherSessionBindingOptionals) {
    const auto short_form = parse_teacher_session_binding(R"(["a","s"])");
    ASSERT_TRUE(short_form);
    EXPECT_EQ(*short_form, (TeacherSessionBinding{"a", "s", {}, {}, {}}));
    const auto object_form =
        parse_teacher_session_binding(R"({"account_id":"a","session_id":"s"})");
    ASSERT_TRUE(object_form);
    EXPECT_EQ(*object_form, *short_form);
    // A null in the array leaves that slot empty while later positions still fill, so the fourth
    // element "t" lands in teacher_id.
    const auto partial = parse_teacher_session_binding(R"(["a","s",null,"t"])");
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, (TeacherSessionBinding{"a", "s", {}, "t", {}}));
    EXPECT_FALSE(reads(parse_teacher_session_binding, R"(["a"])"));

    // The serializer writes all five keys in declared order, with null for each empty optional.
    // Its output is always the object form, even for a record read from an array.
    EXPECT_EQ(serialize_teacher_session_binding(*partial),
              R"({"account_id":"a","session_id":"s","legacy_credential_hash":null,)"
              R"("teacher_id":"t","refresh_token_hash":null})");
}

TEST(CredentialRecords, NestedBindings) {
    const auto authority =
        parse_emergency_authority(R"({"binding":{"class_id":"c","binding_id":"b"}})");
    ASSERT_TRUE(authority);
    EXPECT_EQ(*authority, (EmergencyAuthority{{"c", "b"}, std::nullopt}));
    // In array form the binding is itself an array. The digest may be left out of the object form,
    // but it needs its own slot, here null, in the array form.
    const auto array_form = parse_emergency_authority(R"([["c","b"],null])");
    ASSERT_TRUE(array_form);
    EXPECT_EQ(*array_form, *authority);
    EXPECT_EQ(serialize_emergency_authority(*authority),
              R"({"binding":{"class_id":"c","binding_id":"b"},"digest":null})");
    EXPECT_EQ(serialize_emergency_authority({{"c", "b"}, "d"}),
              R"({"binding":{"class_id":"c","binding_id":"b"},"digest":"d"})");

    // Refused: an array without the digest slot, a binding missing binding_id, and a binding given
    // as a bare string.
    const char* refused[] = {
        R"([["c","b"]])",
        R"({"binding":{"class_id":"c"},"digest":"d"})",
        R"({"binding":"c","digest":"d"})",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(reads(parse_emergency_authority, text)) << text;
    }

    const ClassroomCredentialMetadata metadata{{"c", "b"}, "h"};
    // Round trip: what serialize_classroom_credential_binding writes,
    // parse_classroom_credential_metadata reads back unchanged. A duplicate key inside the nested
    // binding is refused, just as at the top level.
    const std::string written = serialize_classroom_credential_binding(metadata);
    EXPECT_EQ(written, R"({"binding":{"class_id":"c","binding_id":"b"},"token_hash":"h"})");
    EXPECT_EQ(parse_classroom_credential_metadata(written).value(), metadata);
    EXPECT_FALSE(
        reads(parse_classroom_credential_metadata,
              R"({"binding":{"class_id":"c","class_id":"c","binding_id":"b"},"token_hash":"h"})"));

    // The release record is written with the keys token and key, and it reads back from a
    // two-element array.
    const PendingClassroomRelease release{"tok", "key"};
    EXPECT_EQ(serialize_pending_classroom_release(release), R"({"token":"tok","key":"key"})");
    EXPECT_EQ(parse_pending_classroom_release(R"(["tok","key"])").value(), release);
}

} // namespace
} // namespace orvane::records

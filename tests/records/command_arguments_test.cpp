/*
 * Tests for decode_argument, which takes one named argument out of a command's JSON call body and
 * turns it into a C++ value, and for the helpers that build its error texts. Each call body comes
 * from body(). A failure text reads either "command <command> missing required key <key>" or
 * "invalid args `<key>` for command `<command>`: <reason>", and the tests check the start or the
 * end of those texts. The records ClassroomApiRequest, IdentityRequest, DownloadRequest and
 * RetainedDownload decode from an object by field name or from an array by position.
 */
#include "records/command_arguments.h"
#include "records/command_records.h"

#include "json/reader.h"
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvane::records {
namespace {

constexpr std::string_view k_id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view k_other_id = "11111111-2222-4333-8444-555555555555";

// On text that is not JSON, the test fails here but goes on with a default json::Value, which,
// like any body that is not an object, gives a missing-argument error.
json::Value body(std::string_view text) {
    auto value = json::parse_json_value_from_text(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

TEST(CommandArguments, ShellTextsNameTheCommandAndTheKey) {
    // A key that is absent gets the missing-key text; a key with the wrong kind of value gets the
    // invalid-args text, whose reason names the JSON value found and what was expected.
    const auto missing = decode_argument<std::string>(body(R"({"sessionId":"s"})"),
                                                      "start_classroom_realtime", "cursor");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "command start_classroom_realtime missing required key cursor");

    const auto invalid =
        decode_argument<bool>(body(R"({"enabled":"true"})"), "set_autostart", "enabled");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().text, "invalid args `enabled` for command `set_autostart`: invalid "
                                    "type: string \"true\", expected a boolean");

    // Only the start of the UUID error is fixed; what follows "invalid UUID: " is the parser's own
    // reason.
    const auto not_uuid = decode_argument<Uuid>(body(R"({"publicationId":"abc"})"),
                                                "pause_courseware_download", "publicationId");
    ASSERT_FALSE(not_uuid);
    EXPECT_TRUE(not_uuid.error().text.starts_with(
        "invalid args `publicationId` for command `pause_courseware_download`: invalid UUID: "))
        << not_uuid.error().text;

    // Commands whose body is raw bytes have no JSON arguments, and raw_body_argument_text gives
    // the text for asking for one; the other two helpers are only checked to name their command.
    EXPECT_EQ(raw_body_argument_text("write_student_cache", "data"),
              "invalid args `data` for command `write_student_cache`: the call body is raw "
              "bytes, not JSON");
    EXPECT_NE(unmanaged_state_text("pet_read", "DesktopState").find("pet_read"), std::string::npos);
    EXPECT_NE(not_a_webview_text("pet_step").find("pet_step"), std::string::npos);
}

TEST(CommandArguments, DecodesEachArgumentKind) {
    const json::Value call = body(fmt::format(
        R"({{"text":"a\u00e9","yes":true,"max":18446744073709551615,"dx":-2147483648,)"
        R"("id":"{0}","any":null,"ids":["{0}","{1}","{0}"],"empty":[],"nothing":null}})",
        k_id, k_other_id));
    const Uuid id = *Uuid::parse(k_id);
    const Uuid other = *Uuid::parse(k_other_id);
    EXPECT_EQ(*decode_argument<std::string>(call, "c", "text"), "a\xC3\xA9");
    EXPECT_EQ(*decode_argument<bool>(call, "c", "yes"), true);
    EXPECT_EQ(*decode_argument<std::uint64_t>(call, "c", "max"), 18446744073709551615u);
    // Written as -2147483647 - 1 so the expected value stays an int.
    EXPECT_EQ(*decode_argument<std::int32_t>(call, "c", "dx"), -2147483647 - 1);
    EXPECT_EQ(*decode_argument<Uuid>(call, "c", "id"), id);
    EXPECT_TRUE(decode_argument<json::Value>(call, "c", "any")->is_null());
    EXPECT_EQ(*decode_argument<std::vector<Uuid>>(call, "c", "ids"),
              (std::vector<Uuid>{id, other, id}));
    // An empty array gives an empty vector, not nullopt; an optional is nullopt only when its
    // value is null or its key is absent.
    EXPECT_EQ(*decode_argument<std::optional<std::vector<Uuid>>>(call, "c", "empty"),
              std::vector<Uuid>{});
    for (std::string_view key : {"nothing", "absent"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(*decode_argument<std::optional<std::vector<Uuid>>>(call, "c", key), std::nullopt);
        EXPECT_EQ(*decode_argument<std::optional<json::Value>>(call, "c", key), std::nullopt);
    }
    // Any JSON value must be present, even as null; optional values need not.
    EXPECT_FALSE(decode_argument<json::Value>(call, "c", "absent"));
    // A body that is no object has no arguments at all.
    EXPECT_EQ(decode_argument<std::string>(body("[\"x\"]"), "c", "text").error().text,
              missing_argument_text("c", "text"));
    // A default json::Value is treated like a body that is not an object.
    EXPECT_EQ(decode_argument<std::string>(json::Value(), "c", "text").error().text,
              missing_argument_text("c", "text"));
}

TEST(CommandArguments, RefusesValuesOfTheWrongKindOrRange) {
    const struct {
        std::string_view call;
        // For u64, a negative integer is an invalid value, while 1.5, 1e3 (shown as 1000.0) and
        // 2^64, one past the largest, are all read as floating point and refused as the wrong
        // type; strings and null are refused too.
        std::string_view tail; // what the invalid-argument text ends with
    } u64_cases[] = {
        {R"({"v":-1})", "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
        {R"({"v":1.5})", "invalid type: floating point `1.5`, expected an unsigned 64-bit integer"},
        {R"({"v":1e3})",
         "invalid type: floating point `1000.0`, expected an unsigned 64-bit integer"},
        {R"({"v":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, "
                                          "expected an unsigned 64-bit integer"},
        {R"({"v":"10"})", "invalid type: string \"10\", expected an unsigned 64-bit integer"},
        {R"({"v":null})", "invalid type: null, expected an unsigned 64-bit integer"},
    };
    for (const auto& c : u64_cases) {
        SCOPED_TRACE(c.call);
        const auto decoded = decode_argument<std::uint64_t>(body(c.call), "prune", "v");
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().text.ends_with(c.tail)) << decoded.error().text;
    }
    // The int32 decoder refuses one past its largest value and a whole float; the string decoder
    // refuses a number.
    EXPECT_FALSE(decode_argument<std::int32_t>(body(R"({"dx":2147483648})"), "pet_step", "dx"));
    EXPECT_FALSE(decode_argument<std::int32_t>(body(R"({"dx":1.0})"), "pet_step", "dx"));
    EXPECT_FALSE(decode_argument<std::string>(body(R"({"path":7})"), "open_courseware", "path"));
    // One bad element fails the whole vector, and the error tells why.
    const auto ids = decode_argument<std::vector<Uuid>>(
        body(fmt::format(R"({{"ids":["{}","nope"]}})", k_id)), "prune", "ids");
    ASSERT_FALSE(ids);
    EXPECT_NE(ids.error().text.find("invalid UUID"), std::string::npos);
    // An optional vector becomes nullopt only for null or absence; any other value that is not an
    // array is still refused.
    const auto not_array =
        decode_argument<std::optional<std::vector<Uuid>>>(body(R"({"ids":"x"})"), "prune", "ids");
    ASSERT_FALSE(not_array);
    EXPECT_TRUE(not_array.error().text.ends_with("expected a sequence"));
}

TEST(CommandArguments, ClassroomApiRequest) {
    // The request both forms below read to when the body and idempotency key are left out: no body
    // and an empty key.
    const ClassroomApiRequest me{"GET", "/classroom/me", std::nullopt, ""};
    // The cases show the object form with the body absent or null, the array form with two to four
    // elements (method, path, body, key), a repeated "request" where the later wins and unknown
    // members are skipped, and a null idempotencyKey being refused, although a null body is
    // allowed.
    const struct {
        std::string_view call;
        std::optional<ClassroomApiRequest> read;
        std::string_view tail;
    } cases[] = {
        {R"({"request":{"method":"GET","path":"/classroom/me"}})", me, ""},
        {R"({"request":{"method":"GET","path":"/classroom/me","body":null}})", me, ""},
        {R"({"request":["GET","/classroom/me"]})", me, ""},
        {R"({"request":["GET","/classroom/me",{"a":1},"k"]})",
         ClassroomApiRequest{"GET", "/classroom/me", json::Value(json::Object{{"a", 1}}), "k"}, ""},
        {R"({"request":{"method":"GET","path":"/x"},"request":{"method":"POST","path":"/y",)"
         R"("idempotencyKey":"k","extra":[[{"z":1}]]}})",
         ClassroomApiRequest{"POST", "/y", std::nullopt, "k"}, ""},
        {R"({"request":{"method":"GET","path":"/classroom/me","idempotencyKey":null}})",
         std::nullopt, "invalid type: null, expected a string"},
        {R"({"request":{"path":"/classroom/me"}})", std::nullopt, "missing field: `method`"},
        {R"({"request":{"method":"GET"}})", std::nullopt, "missing field: `path`"},
        {R"({"request":{"method":5,"path":"/"}})", std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {R"({"request":["GET"]})", std::nullopt, "invalid length: 1, expected 4 elements"},
        {R"({"request":["GET","/",null,"k","x"]})", std::nullopt,
         "invalid length: 5, expected fewer elements in array"},
        {R"({"request":"GET /"})", std::nullopt,
         "invalid type: string \"GET /\", expected record ClassroomApiRequest"},
    };
    // Accepted cases compare the whole record; refused ones check the shared prefix and then each
    // case's own tail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const auto decoded =
            decode_argument<ClassroomApiRequest>(body(c.call), "classroom_api_request", "request");
        if (c.read) {
            ASSERT_TRUE(decoded) << decoded.error().text;
            EXPECT_EQ(*decoded, *c.read);
            continue;
        }
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().text.starts_with(
            "invalid args `request` for command `classroom_api_request`: "));
        EXPECT_TRUE(decoded.error().text.ends_with(c.tail)) << decoded.error().text;
    }
}

TEST(CommandArguments, IdentityRequestNeedsItsBodyEvenAsNull) {
    // The body of an IdentityRequest must be present, though null is allowed; the idempotency key
    // defaults to empty.
    const auto with_null = decode_argument<IdentityRequest>(
        body(R"({"request":{"flow":"teacher-login","body":null}})"), "establish_device_identity",
        "request");
    ASSERT_TRUE(with_null);
    EXPECT_TRUE(with_null->body.is_null());
    EXPECT_EQ(with_null->idempotency_key, "");
    const auto without = decode_argument<IdentityRequest>(
        body(R"({"request":{"flow":"teacher-login"}})"), "establish_device_identity", "request");
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().text.ends_with("missing field: `body`"));
    // The array form is flow, body, key; a one-element array without the body is refused.
    EXPECT_EQ(
        decode_argument<IdentityRequest>(body(R"({"request":["f",{"a":[]},"k"]})"), "e", "request")
            ->idempotency_key,
        "k");
    EXPECT_FALSE(decode_argument<IdentityRequest>(body(R"({"request":["f"]})"), "e", "request"));
}

TEST(CommandArguments, DownloadRequestAndRetainedDownloads) {
    const Uuid id = *Uuid::parse(k_id);
    // The publication id is accepted in uppercase, braced and urn forms, each giving the same
    // Uuid; download_id stays empty when left out.
    for (std::string_view form :
         {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}",
          "urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}) {
        SCOPED_TRACE(form);
        const auto decoded = decode_argument<DownloadRequest>(
            body(fmt::format(R"({{"request":{{"publicationId":"{}","versionId":"{}",)"
                             R"("originalName":"a.pptx","sha256":"h","sizeBytes":0}}}})",
                             form, k_other_id)),
            "download_courseware", "request");
        ASSERT_TRUE(decoded) << decoded.error().text;
        EXPECT_EQ(decoded->publication_id, id);
        EXPECT_EQ(decoded->download_id, std::nullopt);
    }
    // array_form gives the fields by position: publication, version, name, sha256, size, then
    // tail, which can add a download id as a sixth element.
    const auto array_form = [&](std::string_view size, std::string_view tail) {
        return body(
            fmt::format(R"({{"request":["{}","{}","a.pptx","h",{}{}]}})", k_id, k_id, size, tail));
    };
    EXPECT_EQ(
        decode_argument<DownloadRequest>(array_form("18446744073709551615", ""), "d", "request")
            ->size_bytes,
        18446744073709551615u);
    EXPECT_EQ(decode_argument<DownloadRequest>(array_form("1", fmt::format(",\"{}\"", k_other_id)),
                                               "d", "request")
                  ->download_id,
              Uuid::parse(k_other_id));
    // The size refuses a negative value, a whole float and a numeric string.
    for (std::string_view size : {"-1", "1.0", "\"10\""}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(decode_argument<DownloadRequest>(array_form(size, ""), "d", "request"));
    }
    // An array of four elements is too short; the error speaks of 6 elements, the full length with
    // the download id.
    const auto four = decode_argument<DownloadRequest>(
        body(fmt::format(R"({{"request":["{}","{}","a.pptx","h"]}})", k_id, k_id)), "d", "request");
    ASSERT_FALSE(four);
    EXPECT_TRUE(four.error().text.ends_with("invalid length: 4, expected 6 elements"));

    using Retained = std::optional<std::vector<RetainedDownload>>;
    // Retained downloads come as objects, where unknown members are skipped, or as two-element
    // arrays [publication, version]; both forms here read to the same value.
    const auto retained = decode_argument<Retained>(
        body(fmt::format(R"({{"retainedDownloads":[{{"publicationId":"{0}","versionId":"{1}",)"
                         R"("extra":1}},["{0}","{1}"]]}})",
                         k_id, k_other_id)),
        "prune_courseware_cache", "retainedDownloads");
    ASSERT_TRUE(retained) << retained.error().text;
    const RetainedDownload one{id, *Uuid::parse(k_other_id)};
    EXPECT_EQ(*retained, (std::vector<RetainedDownload>{one, one}));
    EXPECT_EQ(
        *decode_argument<Retained>(body(R"({"retainedDownloads":null})"), "p", "retainedDownloads"),
        std::nullopt);
    // An absent key gives nullopt, just as null does.
    EXPECT_EQ(*decode_argument<Retained>(body("{}"), "p", "retainedDownloads"), std::nullopt);
    const auto text =
        decode_argument<Retained>(body(R"({"retainedDownloads":"x"})"), "p", "retainedDownloads");
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().text.ends_with("expected a sequence"));
    // An array entry with only the publication id is refused.
    EXPECT_FALSE(decode_argument<Retained>(
        body(fmt::format(R"({{"retainedDownloads":[["{}"]]}})", k_id)), "p", "retainedDownloads"));
}

} // namespace
} // namespace orvane::records

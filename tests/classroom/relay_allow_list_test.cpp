/*
 * Tests the relay's allow list for classroom API calls. A method name is parsed into ApiMethod
 * first, and only then is the (method, path) pair checked against a fixed table of routes. Paths
 * that break the shape rules get the path-invalid code, while well-formed paths that match no row
 * get the endpoint-invalid code. The outcome helper chains both checks and flattens either error
 * to its text, so each table row can simply expect "ok" or a code. The last two tests cover the
 * release-binding request body and idempotency key, and how release replies and optional binding
 * pairs are read.
 */
#include "classroom/credential_texts.h"
#include "classroom/idempotency_key.h"
#include "classroom/relay_allow_list.h"

#include <gtest/gtest.h>
#include <string>

namespace orvane::classroom {
namespace {

// The one id used in every id-bearing row; the rows show it accepted plain, in braces, after a
// urn:uuid: prefix, and as hyphenless lower case.
constexpr char k_id[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// A method error returns early, so the route check only ever sees a parsed ApiMethod; success
// becomes the literal "ok", which no error text is expected to equal.
std::string outcome(std::string_view method, std::string_view path) {
    auto checked = check_api_method(method);
    if (!checked) {
        return checked.error().text;
    }
    auto route = check_classroom_api_route(*checked, path);
    return route ? "ok" : route.error().text;
}

// Letter case is folded, but nothing is trimmed. Leading or trailing spaces, unlisted verbs such
// as HEAD, empty text, a multibyte UTF-8 letter and one extra letter all give the method-invalid
// code.
TEST(RelayAllowList, MethodsAreNormalisedAsciiOnly) {
    EXPECT_EQ(check_api_method("get"), ApiMethod::Get);
    EXPECT_EQ(check_api_method("Patch"), ApiMethod::Patch);
    EXPECT_EQ(check_api_method("dElEtE"), ApiMethod::Delete);
    for (const char* bad : {" GET", "GET ", "HEAD", "OPTIONS", "", "G\xC3\x89T", "GETT"}) {
        EXPECT_EQ(check_api_method(bad).error().text, k_code_method_invalid) << bad;
    }
}

// Each row is tried with all five methods and passes only with its own, except /classroom/me,
// which is listed for both GET and PATCH.
TEST(RelayAllowList, EveryRowIsAdmittedWithItsMethodOnly) {
    const std::string id = k_id;
    const std::pair<const char*, std::string> rows[] = {
        {"GET", "/classroom/me"},
        {"GET", "/classroom/sync"},
        {"GET", "/classroom/pets"},
        {"GET", "/classroom/calls"},
        {"GET", "/classroom/roster"},
        {"GET", "/classroom/teachers"},
        {"GET", "/classroom/learning-tasks"},
        {"GET", "/classroom/sync/head"},
        {"GET", "/classroom/events/wait"},
        {"GET", "/classroom/calls/history"},
        {"POST", "/classroom/presence"},
        {"POST", "/classroom/recovery-code/view"},
        {"POST", "/classroom/admin/verify"},
        {"POST", "/classroom/pets/adopt"},
        {"POST", "/classroom/publications/" + id + "/download-attempts"},
        {"PUT", "/classroom/join-password"},
        {"PUT", "/classroom/learning-tasks/" + id + "/receipt"},
        {"PUT", "/classroom/publications/{" + id + "}/receipt"},
        {"PUT", "/classroom/calls/urn:uuid:" + id + "/receipt"},
        {"PATCH", "/classroom/me"},
        {"DELETE", "/classroom/teachers/6f9619ff8b86d011b42d00c04fc964ff"},
        {"POST", "/classroom/me/release-binding"},
    };
    for (const auto& [method, path] : rows) {
        for (const char* other : {"GET", "PUT", "POST", "PATCH", "DELETE"}) {
            // Example: the row {"GET", "/classroom/me"} tried with PATCH is listed through the
            // second clause, while {"POST", "/classroom/presence"} tried with GET is not listed
            // and must give endpoint-invalid.
            const bool listed = std::string(other) == method ||
                                (path == "/classroom/me" && std::string(other) == "PATCH") ||
                                (path == "/classroom/me" && std::string(other) == "GET");
            EXPECT_EQ(outcome(other, path), listed ? "ok" : k_code_endpoint_invalid)
                << other << " " << path;
        }
    }
    // Query text is not matched against the table and is not split into segments, so ".." and
    // percent escapes after "?" pass on a GET route.
    EXPECT_EQ(outcome("GET", "/classroom/events/wait?cursor=12&wait=50"), "ok");
    EXPECT_EQ(outcome("GET", "/classroom/sync?a=..&b=%41"), "ok");
}

TEST(RelayAllowList, NearMissesAreRefused) {
    const std::string id = k_id;
    const std::string path_invalid = k_code_path_invalid;
    const std::string endpoint_invalid = k_code_endpoint_invalid;
    // The prefix "/classroom/" is 11 characters, so 11 + 2037 = 2048 still passes the shape check
    // and fails only the lookup, while 2049 is a shape error. Shape errors also cover a
    // capitalised prefix, a doubled leading slash, a missing slash after classroom, fragments,
    // encoded slash, backslash or dot segments, URL text in the query, and control bytes,
    // including the two-byte sequence C2 85. C2 A0 and an upper-case segment pass the shape check
    // and fail only the lookup.
    const std::pair<std::string, std::string> cases[] = {
        {"/Classroom/me", path_invalid},
        {"/classroom/ME", endpoint_invalid},
        {"/classroom/me/", endpoint_invalid},
        {"/classroom//me", endpoint_invalid},
        {"//classroom/me", path_invalid},
        {"/classroom/me/extra", endpoint_invalid},
        {"/classroom/", endpoint_invalid},
        {"/classroom", path_invalid},
        {"/classroom/" + std::string(2037, 'a'), endpoint_invalid},
        {"/classroom/" + std::string(2038, 'a'), path_invalid},
        {"/classroom/teachers/42", endpoint_invalid},
        {"/classroom/teachers/" + id + "x", endpoint_invalid},
        {"/classroom/sync?x=a#b", path_invalid},
        {"/classroom/me%2Fsync", path_invalid},
        {"/classroom/%2e%2e/admin", path_invalid},
        {"/classroom/me%5Csync", path_invalid},
        {"/classroom/me\\sync", path_invalid},
        {"/classroom/sync?next=https://evil", path_invalid},
        {"/classroom/../classroom/me", path_invalid},
        {"/classroom/./me", path_invalid},
        {"/classroom/me\t", path_invalid},
        {"/classroom/me\n", path_invalid},
        {std::string("/classroom/me\0", 14), path_invalid},
        {"/classroom/me\x7F", path_invalid},
        {"/classroom/me\xC2\x85", path_invalid},
        {"/classroom/me\xC2\xA0", endpoint_invalid},
        {"/classroom/destroy", endpoint_invalid},
        {"/classroom/me/release-binding?x=1", endpoint_invalid},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(outcome("GET", path), expected) << path;
    }
    // Segments match exactly, so a suffix on "adopt" fails; release-binding refuses a query even
    // under its own POST method, unlike GET routes such as sync.
    EXPECT_EQ(outcome("POST", "/classroom/pets/adoptx"), endpoint_invalid);
    EXPECT_EQ(outcome("POST", "/classroom/me/release-binding?x=1"), endpoint_invalid);
}

// A release request needs a UUID key, bare or in braces, and an object holding exactly two
// members: confirmation set to "RELEASE" (case matters) and a non-empty string adminPassword of at
// most 256 characters. An empty or non-UUID key gives the key code, even when the body is valid;
// every other refusal gives the body code.
TEST(RelayAllowList, ReleaseBodyAndKey) {
    // Fixes method and path to the release route, so only the key and the body vary between cases.
    const auto request = [](std::string key, std::optional<json::Value> body) {
        records::ClassroomApiRequest r;
        r.method = "POST";
        r.path = k_release_path;
        r.idempotency_key = std::move(key);
        r.body = std::move(body);
        return r;
    };
    const auto body = [](json::Value confirmation, json::Value password) {
        return json::Value(json::Object{{"confirmation", std::move(confirmation)},
                                        {"adminPassword", std::move(password)}});
    };
    const std::string key = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_TRUE(validate_api_body(request(key, body("RELEASE", std::string(256, 'p')))));
    EXPECT_TRUE(validate_api_body(request("{" + key + "}", body("RELEASE", "p"))));

    const std::pair<records::ClassroomApiRequest, std::string> refused[] = {
        {request("", body("RELEASE", "p")), k_code_idempotency_key_invalid},
        {request("key-1", body("RELEASE", "p")), k_code_idempotency_key_invalid},
        {request(key, std::nullopt), k_code_body_invalid},
        {request(key, body("release", "p")), k_code_body_invalid},
        {request(key, body("RELEASE", "")), k_code_body_invalid},
        {request(key, body("RELEASE", std::string(257, 'p'))), k_code_body_invalid},
        {request(key, body("RELEASE", 7)), k_code_body_invalid},
        {request(key, json::Value(json::Array{"RELEASE", "p"})), k_code_body_invalid},
        {request(key, json::Value(json::Object{
                          {"confirmation", "RELEASE"}, {"adminPassword", "p"}, {"extra", true}})),
         k_code_body_invalid},
    };
    for (const auto& [r, expected] : refused) {
        EXPECT_EQ(validate_api_body(r).error().text, expected);
    }
}

// is_release_confirmed needs status exactly 200, a status of "released", and classId and bindingId
// in id form; a 201, a bindingId of "7" or missing ids all fail.
TEST(RelayAllowList, ReleaseRepliesAndBindings) {
    const auto reply = [](int status, json::Value body) {
        return ClassroomApiResponse{static_cast<std::uint16_t>(status), std::move(body), "", ""};
    };
    const json::Value released =
        json::Object{{"status", "released"}, {"classId", k_id}, {"bindingId", k_id}};
    EXPECT_TRUE(is_release_confirmed(reply(200, released)));
    EXPECT_FALSE(is_release_confirmed(reply(201, released)));
    EXPECT_FALSE(is_release_confirmed(
        reply(200, json::Object{{"status", "released"}, {"classId", k_id}, {"bindingId", "7"}})));
    EXPECT_FALSE(is_release_confirmed(reply(200, json::Object{{"status", "released"}})));

    const auto error = [](const char* code) {
        return json::Value(json::Object{{"error", json::Object{{"code", code}}}});
    };
    // The flag decides how 404 NOT_FOUND is read: it counts as a refusal only when the flag is
    // false. 403 ADMIN_PASSWORD_INCORRECT counts when the flag is true. The code must sit in an
    // error object under "code", and a bare string or a 500 is not a refusal.
    EXPECT_TRUE(is_release_refused(reply(404, error("NOT_FOUND")), false));
    EXPECT_FALSE(is_release_refused(reply(404, error("NOT_FOUND")), true));
    EXPECT_TRUE(is_release_refused(reply(403, error("ADMIN_PASSWORD_INCORRECT")), true));
    EXPECT_FALSE(is_release_refused(reply(403, error("NOT_FOUND")), false));
    EXPECT_FALSE(is_release_refused(reply(500, error("NOT_FOUND")), false));
    EXPECT_FALSE(is_release_refused(reply(404, json::Object{{"error", "NOT_FOUND"}}), false));

    // Both ids absent gives a successful empty binding. Both present as ids gives a binding whose
    // class_id is kept verbatim, braces included. One id missing or malformed gives the
    // response-invalid code.
    EXPECT_EQ(make_optional_classroom_binding(std::nullopt, std::nullopt).value(), std::nullopt);
    EXPECT_EQ(make_optional_classroom_binding(std::string("{") + k_id + "}", std::string(k_id))
                  .value()
                  ->class_id,
              std::string("{") + k_id + "}");
    EXPECT_EQ(make_optional_classroom_binding(std::string(k_id), std::nullopt).error().text,
              k_code_response_invalid);
    EXPECT_EQ(make_optional_classroom_binding(std::string(k_id), std::string("x")).error().text,
              k_code_response_invalid);
}

} // namespace
} // namespace orvane::classroom

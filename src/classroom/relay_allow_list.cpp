/*
 * Decides whether a relayed classroom request may go out, and reads what the service's release
 * replies mean. A route check applies the path hygiene rules first. It then accepts the release
 * path by exact text. Any other path has its query and leading slash dropped, is split on '/', and
 * is compared with a fixed table of method and segment rows, where "(UUID)" stands for any segment
 * that Uuid::parse accepts. The release body is checked separately by validate_api_body. The reply
 * readers never fail: a missing member, or one of the wrong type, counts as absent.
 */
#include "classroom/relay_allow_list.h"

#include "classroom/credential_texts.h"
#include "classroom/idempotency_key.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orvane::classroom {
namespace {

// Eleven is the length of "/classroom/" itself, so any path shorter than that prefix is refused
// before the prefix is tested.
constexpr std::size_t k_min_path = 11;
// A path above 2048 bytes is refused before any splitting or scanning.
constexpr std::size_t k_max_path = 2048;
// Counted in bytes, not characters, for the adminPassword text of the release body.
constexpr std::size_t k_max_admin_password = 256;
// Marks a row position that takes any segment Uuid::parse accepts instead of fixed text.
constexpr std::string_view k_uuid_segment = "(UUID)";

// A path matches a row only when its segment count equals the length of the row's non-empty
// prefix, so "/classroom/me/x" does not match the "classroom", "me" row.
struct Route {
    ApiMethod method;
    std::array<std::string_view, 4> segments; // empty ends the row
};

// Row order only decides which row is tested first; every match gives the same empty success. The
// release path is not here and is handled before this table is consulted.
constexpr Route k_routes[] = {
    {ApiMethod::Get, {"classroom", "me"}},
    {ApiMethod::Get, {"classroom", "sync"}},
    {ApiMethod::Get, {"classroom", "pets"}},
    {ApiMethod::Get, {"classroom", "calls"}},
    {ApiMethod::Get, {"classroom", "roster"}},
    {ApiMethod::Get, {"classroom", "teachers"}},
    {ApiMethod::Get, {"classroom", "learning-tasks"}},
    {ApiMethod::Get, {"classroom", "sync", "head"}},
    {ApiMethod::Get, {"classroom", "events", "wait"}},
    {ApiMethod::Get, {"classroom", "calls", "history"}},
    {ApiMethod::Post, {"classroom", "presence"}},
    {ApiMethod::Post, {"classroom", "recovery-code", "view"}},
    {ApiMethod::Post, {"classroom", "admin", "verify"}},
    {ApiMethod::Post, {"classroom", "pets", "adopt"}},
    {ApiMethod::Post, {"classroom", "publications", k_uuid_segment, "download-attempts"}},
    {ApiMethod::Put, {"classroom", "join-password"}},
    {ApiMethod::Put, {"classroom", "learning-tasks", k_uuid_segment, "receipt"}},
    {ApiMethod::Put, {"classroom", "publications", k_uuid_segment, "receipt"}},
    {ApiMethod::Put, {"classroom", "calls", k_uuid_segment, "receipt"}},
    {ApiMethod::Patch, {"classroom", "me"}},
    {ApiMethod::Delete, {"classroom", "teachers", k_uuid_segment}},
};

// Splits on every '/' and keeps empty parts: "a//b" gives "a", "", "b", and "a/" gives "a", "", so
// a trailing slash makes the path miss every row. An empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto slash = text.find('/');
        parts.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(slash + 1);
    }
}

// Returns the whole path when there is no '?'. The query is never compared with the table, though
// the hygiene rules still scan it.
std::string_view before_query(std::string_view path) {
    return path.substr(0, path.find('?'));
}

bool is_uuid_text(std::string_view text) {
    return Uuid::parse(text).has_value();
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes each in UTF-8).
bool has_control_character(std::string_view path) {
    // Scans bytes without decoding. In UTF-8 every C1 control is 0xC2 followed by 0x80–0x9F, so
    // the byte pair alone finds it: "/classroom/a\xC2\x85" returns true at the pair.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(path[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < path.size()) {
            const auto next = static_cast<std::uint8_t>(path[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    // Runs only when no control byte was found. A lone 0xC2 as the last byte, which the pair test
    // skips, is still refused here as invalid UTF-8.
    return !is_valid_utf8(path);
}

// Applies to the raw path, query included. Any single failing rule refuses the whole path.
bool passes_hygiene(std::string_view path) {
    if (path.size() < k_min_path || path.size() > k_max_path) {
        return false;
    }
    if (!path.starts_with("/classroom/") || path.find("://") != std::string_view::npos ||
        path.find('\\') != std::string_view::npos || path.find('#') != std::string_view::npos) {
        return false;
    }
    // A "." or ".." segment before the query refuses the path, as in "/classroom/../me".
    for (const std::string_view segment : split(before_query(path))) {
        if (segment == "." || segment == "..") {
            return false;
        }
    }
    // Percent-encoded '.', '/' and '\' are refused in either letter case because the search runs
    // on a lower-cased copy: "%2E" is found as "%2e". The query is covered too.
    const std::string lower = ascii_lower(path);
    for (const std::string_view encoded : {"%2e", "%2f", "%5c"}) {
        if (lower.find(encoded) != std::string::npos) {
            return false;
        }
    }
    return !has_control_character(path);
}

bool matches(const Route& route, ApiMethod method, const std::vector<std::string_view>& segments) {
    if (route.method != method) {
        return false;
    }
    std::size_t length = 0;
    // The row length is the count of segments up to the first empty position, at most four.
    while (length < route.segments.size() && !route.segments[length].empty()) {
        ++length;
    }
    if (segments.size() != length) {
        return false;
    }
    // Fixed segments first: a UUID is only tested where the rest of the row already fits.
    for (std::size_t i = 0; i < length; ++i) {
        if (route.segments[i] != k_uuid_segment && route.segments[i] != segments[i]) {
            return false;
        }
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (route.segments[i] == k_uuid_segment && !is_uuid_text(segments[i])) {
            return false;
        }
    }
    return true;
}

// Yields the "code" string inside the body's "error" member. It yields nothing when "error" is
// missing, or when its "code" is missing or not a string.
std::optional<std::string> error_code(const json::Value& body) {
    const json::Value* error = body_member(body, "error");
    if (error == nullptr) {
        return std::nullopt;
    }
    return body_text(*error, "code");
}

} // namespace

// Delete breaks out of the switch and reaches the final return, so every enum value yields a name
// without a default label.
std::string_view method_name(ApiMethod method) {
    switch (method) {
    case ApiMethod::Get:
        return "GET";
    case ApiMethod::Put:
        return "PUT";
    case ApiMethod::Post:
        return "POST";
    case ApiMethod::Patch:
        return "PATCH";
    case ApiMethod::Delete:
        break;
    }
    return "DELETE";
}

Result<ApiMethod> check_api_method(std::string_view method) {
    // Each candidate name comes from method_name, so the two functions cannot disagree: "patch" is
    // upper-cased to "PATCH" and gives ApiMethod::Patch.
    const std::string upper = ascii_upper(method);
    for (const ApiMethod known :
         {ApiMethod::Get, ApiMethod::Put, ApiMethod::Post, ApiMethod::Patch, ApiMethod::Delete}) {
        if (upper == method_name(known)) {
            return known;
        }
    }
    return fail(k_code_method_invalid);
}

Result<void> check_classroom_api_route(ApiMethod method, std::string_view path) {
    // Hygiene runs first, so even the release path must pass it.
    if (!passes_hygiene(path)) {
        return fail(k_code_path_invalid);
    }
    // The release path is compared as whole text. With a query or a trailing slash it goes to the
    // table instead, where no row matches and it is refused. It is accepted for POST only.
    if (path == k_release_path) {
        if (method != ApiMethod::Post) {
            return fail(k_code_endpoint_invalid);
        }
        return {};
    }
    std::string_view route_part = before_query(path);
    // After hygiene the path starts with "/classroom/", so this drops exactly one slash, and the
    // first segment is always "classroom".
    while (route_part.starts_with('/')) {
        route_part.remove_prefix(1);
    }
    // For example, "/classroom/calls/<uuid>/receipt?x=1" gives "classroom", "calls", "<uuid>",
    // "receipt", which match the PUT row only when the method is PUT.
    const auto segments = split(route_part);
    for (const Route& route : k_routes) {
        if (matches(route, method, segments)) {
            return {};
        }
    }
    return fail(k_code_endpoint_invalid);
}

Result<void> validate_api_body(const records::ClassroomApiRequest& request) {
    // Any text Uuid::parse accepts passes as the key; no version or spelling is required.
    if (!is_uuid_text(request.idempotency_key)) {
        return fail(k_code_idempotency_key_invalid);
    }
    const json::Object* body = request.body ? request.body->if_object() : nullptr;
    // Exactly two members, so once both named members check out, no third one can come along. An
    // absent body and a non-object body fail the same way.
    if (body == nullptr || body->size() != 2) {
        return fail(k_code_body_invalid);
    }
    const auto confirmation = body_text(*request.body, "confirmation");
    const auto password = body_text(*request.body, "adminPassword");
    // The length is in bytes: 256 bytes pass and 257 fail. An empty password fails like a missing
    // one.
    if (confirmation != "RELEASE" || !password || password->empty() ||
        password->size() > k_max_admin_password) {
        return fail(k_code_body_invalid);
    }
    return {};
}

bool is_release_confirmed(const ClassroomApiResponse& reply) {
    // A release is confirmed only by status 200, a "status" of "released", and both identifiers
    // present as UUID texts. A 200 reply without a "bindingId", for example, is unconfirmed.
    if (reply.status != 200 || body_text(reply.body, "status") != "released") {
        return false;
    }
    const auto class_id = body_text(reply.body, "classId");
    const auto binding_id = body_text(reply.body, "bindingId");
    return class_id && binding_id && is_uuid_text(*class_id) && is_uuid_text(*binding_id);
}

bool is_release_refused(const ClassroomApiResponse& reply, bool reused) {
    // Without an error code there is no refusal. A 404 "NOT_FOUND" counts only when this attempt
    // made the pending record; a 403 "ADMIN_PASSWORD_INCORRECT" counts either way. Any other pair
    // gives false.
    const auto code = error_code(reply.body);
    if (!code) {
        return false;
    }
    return (reply.status == 404 && *code == "NOT_FOUND" && !reused) ||
           (reply.status == 403 && *code == "ADMIN_PASSWORD_INCORRECT");
}

Result<records::ClassroomCredentialBinding> make_classroom_binding(std::string_view class_id,
                                                                   std::string_view binding_id) {
    if (!is_uuid_text(class_id) || !is_uuid_text(binding_id)) {
        return fail(k_code_response_invalid);
    }
    return records::ClassroomCredentialBinding{std::string(class_id), std::string(binding_id)};
}

Result<std::optional<records::ClassroomCredentialBinding>>
make_optional_classroom_binding(const std::optional<std::string>& class_id,
                                const std::optional<std::string>& binding_id) {
    if (!class_id && !binding_id) {
        return std::nullopt;
    }
    // Exactly one identifier present is a malformed reply, such as a classId with no bindingId.
    // Two present identifiers go through make_classroom_binding, and its error is passed on
    // unchanged.
    if (!class_id || !binding_id) {
        return fail(k_code_response_invalid);
    }
    auto binding = make_classroom_binding(*class_id, *binding_id);
    if (!binding) {
        return std::unexpected(binding.error());
    }
    return std::move(*binding);
}

const json::Value* body_member(const json::Value& body, std::string_view key) {
    return body.find(key);
}

// The string is returned as its own std::string. A member of another type, such as a number,
// counts as absent.
std::optional<std::string> body_text(const json::Value& body, std::string_view key) {
    const json::Value* member = body.find(key);
    if (member == nullptr || !member->is_string()) {
        return std::nullopt;
    }
    return *member->if_string();
}

} // namespace orvane::classroom

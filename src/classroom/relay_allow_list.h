// What the relay forwards with the classroom token: one of five methods, a path under
// "/classroom/" that passes the hygiene rules, and a (method, path) pair of a fixed table;
// plus the release of the class binding with its own body and key rules. Also the readers of
// service replies that decide what a release reply or a class binding in a reply means.
// Everything here is a pure function of its inputs: no stored state, no lock, no network.
#pragma once

#include "classroom/request_sender.h"
#include "records/command_records.h"
#include "records/credential_records.h"
#include "support/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_code_method_invalid[] = "NATIVE_API_METHOD_INVALID";
inline constexpr char k_code_path_invalid[] = "NATIVE_API_PATH_INVALID";
inline constexpr char k_code_endpoint_invalid[] = "NATIVE_API_ENDPOINT_INVALID";
inline constexpr char k_release_path[] = "/classroom/me/release-binding";

enum class ApiMethod : std::uint8_t { Get, Put, Post, Patch, Delete };

// "GET", "PUT", "POST", "PATCH" or "DELETE".
std::string_view method_name(ApiMethod method);

// ASCII letters upper-cased, nothing trimmed; only the five methods pass.
[[nodiscard]] Result<ApiMethod> check_api_method(std::string_view method);

[[nodiscard]] Result<void> check_classroom_api_route(ApiMethod method, std::string_view path);

// The release request: a UUID key and {"confirmation":"RELEASE","adminPassword":1-256 bytes}.
[[nodiscard]] Result<void> validate_api_body(const records::ClassroomApiRequest& request);

bool is_release_confirmed(const ClassroomApiResponse& reply);
// `reused`: the pending release record was found stored rather than made by this attempt.
bool is_release_refused(const ClassroomApiResponse& reply, bool reused);

// Both identifiers as received, or "NATIVE_IDENTITY_RESPONSE_INVALID" unless both are UUID
// texts.
[[nodiscard]] Result<records::ClassroomCredentialBinding>
make_classroom_binding(std::string_view class_id, std::string_view binding_id);
// None for two absent identifiers; one alone is invalid.
[[nodiscard]] Result<std::optional<records::ClassroomCredentialBinding>>
make_optional_classroom_binding(const std::optional<std::string>& class_id,
                                const std::optional<std::string>& binding_id);

// A member of a reply body that is a JSON object, else nothing.
const json::Value* body_member(const json::Value& body, std::string_view key);
// A string member of a reply body, else nothing.
std::optional<std::string> body_text(const json::Value& body, std::string_view key);

} // namespace orvane::classroom

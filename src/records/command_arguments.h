// Decoding of one named argument of a command call. The window shell has parsed the call's
// body into a generic value (an object of named arguments); each argument is looked up by its
// key and read by its type, and a missing or malformed argument becomes the shell's own text,
// which names the key and the command. Those texts live here and nowhere else.
#pragma once

#include "support/result.h"

#include "json/record.h"
#include "json/value.h"
#include <optional>
#include <string>
#include <string_view>

namespace orvane::records {

// The window shell's own texts. Ours, since our shell stands in for the platform's.
std::string missing_argument_text(std::string_view command, std::string_view key);
// Ends with the reader's failure text (no position: arguments are read from a generic value).
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  const json::Failure& failure);
// The call's body reached the shell as raw bytes instead of JSON.
std::string raw_body_argument_text(std::string_view command, std::string_view key);
// The arguments of such a call: one object, told apart by its address, on which every
// `decode_argument` answers the raw-body text.
const json::Value& raw_body_arguments();
// The managed state a command takes is not registered (cannot happen after a good setup).
std::string unmanaged_state_text(std::string_view command, std::string_view state);
// The caller of a command that takes the calling window is not a web-view window.
std::string not_a_webview_text(std::string_view command);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

} // namespace detail

// Decodes the argument `key` of `command` from the call's argument object as a T:
//   std::string, bool, std::uint64_t, std::int32_t, Uuid     text, boolean, integers, UUID text
//   json::Value                                              any JSON value (null included)
//   std::vector<Uuid>, a record type, std::vector<Record>    arrays and records
//   std::optional<X>                                         absent key or null: no value
// A required argument whose key is absent (also when the body is no object) gives the
// missing-argument text; a value of the wrong kind gives the invalid-argument text.
template <class T>
[[nodiscard]] Result<T> decode_argument(const json::Value& arguments, std::string_view command,
                                        std::string_view key) {
    if (&arguments == &raw_body_arguments()) {
        return fail(raw_body_argument_text(command, key));
    }
    const json::Value* value = arguments.find(key);
    if (value == nullptr) {
        if constexpr (detail::IsOptional<T>::value) {
            return T{};
        } else {
            return fail(missing_argument_text(command, key));
        }
    }
    auto decoded = json::read_from_value<T>(*value);
    if (!decoded) {
        return fail(invalid_argument_text(command, key, decoded.error()));
    }
    return std::move(*decoded);
}

} // namespace orvane::records

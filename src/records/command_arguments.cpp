/*
 * Builds the window shell's error texts for command arguments, each naming the command, and holds
 * the one object whose address marks a call body that arrived as raw bytes.
 */
#include "records/command_arguments.h"

#include <fmt/format.h>

namespace orvane::records {

// With command "open" and key "path" this gives "command open missing required key path".
std::string missing_argument_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  const json::Failure& failure) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, failure.text());
}

std::string raw_body_argument_text(std::string_view command, std::string_view key) {
    return fmt::format("invalid args `{}` for command `{}`: the call body is raw bytes, not JSON",
                       key, command);
}

// A function-local static, so every call returns the same address, which decode_argument compares
// before anything else; its content is never read there.
const json::Value& raw_body_arguments() {
    static const json::Value stand_in;
    return stand_in;
}

std::string unmanaged_state_text(std::string_view command, std::string_view state) {
    return fmt::format("state not managed for field `state` on command `{}`: {} is not registered",
                       command, state);
}

std::string not_a_webview_text(std::string_view command) {
    return fmt::format(
        "invalid args `window` for command `{}`: the caller is not a web view window", command);
}

} // namespace orvane::records

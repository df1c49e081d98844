// The probe programs print what the main page shows as "SCREEN <json>" lines; the tests read the
// last one back here and take from it the members they look at.
#pragma once

#include "json/reader.h"
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace orvane::testing {

inline std::optional<json::Value> last_screen_value(const std::string& output) {
    std::optional<json::Value> last;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("SCREEN ")) {
            continue;
        }
        if (auto value = json::parse_json_value_from_text(std::string_view(line).substr(7))) {
            last = std::move(*value);
        }
    }
    return last;
}

inline std::optional<std::string> string_member(const json::Value& value, std::string_view name) {
    const auto* member = value.find(name);
    if (member == nullptr || !member->is_string()) {
        return std::nullopt;
    }
    return *member->if_string();
}

} // namespace orvane::testing

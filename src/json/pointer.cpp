/*
 * Walks a JSON pointer through a generic Value one token at a time. Each token between slashes is
 * unescaped, then used as an object key or as an array index. The walk returns nullptr as soon as
 * a step finds nothing. json_uuid_field builds on that lookup and turns a missing, non-string or
 * unparsable target into one and the same failure.
 */
#include "json/pointer.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace orvane::json {
namespace {

// Scans left to right and never looks at text it has already output, so a replacement can't join
// with following input to form a new match. Example: "a~1b" with from "~1" gives "a/b".
std::string replace_all(std::string_view text, std::string_view from, char to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, from.size()) == from) {
            out.push_back(to);
            at += from.size();
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

// "~1" is replaced before "~0": the other way round, "~01" would become "/" instead of "~1".
std::string unescape_token(std::string_view token) {
    return replace_all(replace_all(token, "~1", '/'), "~0", '~');
}

// Refuses empty text, more than one digit with a leading zero ("01"), and any non-digit, so "-"
// and "+1" are refused. It also refuses a value that would not fit in size_t. The test before each
// step keeps index * 10 + digit at or below the maximum.
std::optional<std::size_t> array_index(std::string_view token) {
    if (token.empty() || (token.size() > 1 && token.front() == '0')) {
        return std::nullopt;
    }
    std::size_t index = 0;
    for (char c : token) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::size_t>(c - '0');
        if (index > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        index = index * 10 + digit;
    }
    return index;
}

// An object takes the unescaped token as a key, and an array parses it as an index and checks it
// against the length. A scalar has no children, so any further token on it gives nullptr.
const Value* select(const Value& value, const std::string& token) {
    if (const auto* object = value.if_object()) {
        return object->find(token);
    }
    if (const auto* array = value.if_array()) {
        const auto index = array_index(token);
        if (!index || *index >= array->size()) {
            return nullptr;
        }
        return &(*array)[*index];
    }
    return nullptr;
}

} // namespace

// Example: "/a/0" on {"a":[5]}. rest is "a/0"; the token "a" selects the array, and since a slash
// follows, rest becomes "0", which selects 5 and is returned. A trailing slash, as in "/a/",
// leaves a final empty token, which is looked up as the key "" or refused as an index.
const Value* find_pointer(const Value& root, std::string_view pointer) {
    if (pointer.empty()) {
        return &root;
    }
    if (pointer.front() != '/') {
        return nullptr;
    }
    const Value* current = &root;
    std::string_view rest = pointer.substr(1);
    // The loop leaves only when a token before the last one selected nothing.
    while (current != nullptr) {
        const std::size_t slash = rest.find('/');
        current = select(*current, unescape_token(rest.substr(0, slash)));
        if (slash == std::string_view::npos) {
            return current;
        }
        rest.remove_prefix(slash + 1);
    }
    return nullptr;
}

// Every way of not finding a UUID, whether the value is absent, is not a string, or is text that
// Uuid::parse refuses, returns the same text, so the caller can't tell them apart.
Result<Uuid> json_uuid_field(const Value& root, std::string_view pointer) {
    const Value* found = find_pointer(root, pointer);
    const std::string* text = found ? found->if_string() : nullptr;
    if (text == nullptr) {
        return fail(std::string(k_emergency_catalog_invalid));
    }
    auto uuid = Uuid::parse(*text);
    if (!uuid) {
        return fail(std::string(k_emergency_catalog_invalid));
    }
    return *uuid;
}

} // namespace orvane::json

/*
 * Reads and writes the desktop entry text that autostart needs. parse_main_group walks the file
 * line by line, tracking whether a group header has been seen and whether the current group is
 * "Desktop Entry", and keeps only that group's key lines. The string escapes, the boolean reader
 * and the Exec argument quoting are separate helpers; escape_string produces what unescape_string
 * reverses.
 */
#include "platform/linux/desktop_entry.h"

#include "platform/path_text.h"

namespace orvane::platform::desktop_entry {
namespace {

constexpr std::string_view k_main_group = "Desktop Entry";

// Only space and tab count as blanks; other whitespace stays in keys and values.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_right(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trim_left(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// The bytes count as UTF-8 when path_text converts a path built from them.
bool is_utf8(std::string_view text) {
    return path_text(std::filesystem::path(std::string(text))).has_value();
}

} // namespace

std::optional<std::map<std::string, std::string, std::less<>>>
parse_main_group(std::string_view file) {
    std::map<std::string, std::string, std::less<>> values;
    bool in_group = false;
    bool seen_group = false;
    while (!file.empty()) {
        const auto end = file.find('\n');
        std::string_view line = file.substr(0, end);
        // A last line without a newline is taken whole, and a CR before the newline is dropped
        // just below.
        file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view content = trim_left(line);
        // A comment may follow leading blanks; empty and blank lines are skipped.
        if (content.empty() || content.front() == '#') {
            continue;
        }
        // The group name is the text between '[' and the first ']', anything after it is ignored,
        // and a later group of another name stops collecting.
        if (content.front() == '[') {
            const auto close = content.find(']');
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            seen_group = true;
            in_group = content.substr(1, close - 1) == k_main_group;
            continue;
        }
        const auto equals = content.find('=');
        // A key line outside every group, or a line that is no key line, makes the launcher
        // refuse the whole file.
        if (!seen_group || equals == std::string_view::npos || equals == 0) {
            return std::nullopt;
        }
        if (in_group) {
            // The key loses trailing blanks and the value leading blanks, so "Exec = foo " stores
            // "Exec" as "foo "; "Name[de]" stays a separate key.
            values.insert_or_assign(std::string(trim_right(content.substr(0, equals))),
                                    std::string(trim_left(content.substr(equals + 1))));
        }
    }
    return values;
}

std::optional<std::string> unescape_string(std::string_view raw) {
    if (!is_utf8(raw)) {
        return std::nullopt;
    }
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            value.push_back(raw[i]);
            continue;
        }
        // A lone backslash at the end gives none.
        if (++i == raw.size()) {
            return std::nullopt;
        }
        switch (raw[i]) {
        case 's':
            value.push_back(' ');
            break;
        case 'n':
            value.push_back('\n');
            break;
        case 't':
            value.push_back('\t');
            break;
        case 'r':
            value.push_back('\r');
            break;
        case '\\':
            value.push_back('\\');
            break;
        // Any other escape, such as "\x" or "\;", gives none.
        default:
            return std::nullopt;
        }
    }
    return value;
}

std::string escape_string(std::string_view value) {
    std::string raw;
    raw.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        switch (value[i]) {
        case '\\':
            raw.append("\\\\");
            break;
        case '\n':
            raw.append("\\n");
            break;
        case '\t':
            raw.append("\\t");
            break;
        case '\r':
            raw.append("\\r");
            break;
        case ' ':
            // Only a leading blank would be lost to the reader's trimming.
            raw.append(i == 0 ? "\\s" : " ");
            break;
        default:
            raw.push_back(value[i]);
        }
    }
    return raw;
}

std::optional<bool> parse_boolean(std::string_view raw) {
    // Leading blanks are already gone after parse_main_group; matching is case-sensitive, so
    // "True" gives none.
    raw = trim_right(raw);
    if (raw == "true" || raw == "1") {
        return true;
    }
    if (raw == "false" || raw == "0") {
        return false;
    }
    return std::nullopt;
}

std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        // a"b%c becomes "a\"b%%c" with the outer quotes; spaces need no escape inside the quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted.push_back('\\');
        } else if (c == '%') {
            quoted.push_back('%');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

} // namespace orvane::platform::desktop_entry

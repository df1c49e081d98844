// The parts of the desktop entry file format that autostart entries use: reading the keys of
// the "Desktop Entry" group, and the escapes of string values and of command-line arguments.
// Reading follows what GLib's key-file reader (used by the session launchers) accepts, so a
// file counts as readable here exactly when the launcher can read it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::desktop_entry {

// The raw values of the "Desktop Entry" group, by key; the last of repeated keys wins.
// Nothing when the file is not a well-formed key file.
std::optional<std::map<std::string, std::string, std::less<>>>
parse_main_group(std::string_view file);

// A string value with its escapes (\s \n \t \r \\) undone; nothing when it holds another
// escape or is not UTF-8.
std::optional<std::string> unescape_string(std::string_view raw);

// A string value escaped for writing on one line.
std::string escape_string(std::string_view value);

// A boolean value ("true"/"1", "false"/"0", trailing blanks ignored); nothing otherwise.
std::optional<bool> parse_boolean(std::string_view raw);

// One command-line argument inside double quotes, with the characters that are special
// there escaped, and a literal '%' doubled so it is not taken for a field code.
std::string quote_exec_argument(std::string_view argument);

} // namespace orvane::platform::desktop_entry

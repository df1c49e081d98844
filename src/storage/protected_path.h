// The path rules of a protected root: how a full path text splits into its names, when two
// paths are the same folder, and the single-name check every name opened in a root passes.
// Pure text work; nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::storage {

// A path text taken apart: whether it starts at "/", and its names in order. Repeated
// separators, a trailing separator and "." names carry no meaning and are dropped; ".." is
// kept as a name so that callers can refuse it.
struct PathParts {
    bool absolute = false;
    std::vector<std::string> names;

    friend bool operator==(const PathParts&, const PathParts&) = default;
};

PathParts split_path(std::string_view path);

// Two paths are the same when both or neither are absolute and their names are equal byte for
// byte, in order.
bool same_path(std::string_view a, std::string_view b);

// The folder that holds the path's last name, or nothing when the path has no name ("/", "").
std::optional<PathParts> parent_parts(std::string_view path);

// True when the path's parent folder is the same path as `folder`.
bool parent_is(std::string_view path, std::string_view folder);

// The path's last name, or nothing when there is none or it is "..".
std::optional<std::string> final_name(std::string_view path);

// One text per path that names the same folder or file: "/" for an absolute path, then the
// names joined by "/". Used as a key wherever equal paths must meet.
std::string normal_path(std::string_view path);

// `folder` + "/" + `name`, the way callers address a file inside a root.
std::string join_path(std::string_view folder, std::string_view name);

// A name that may be opened relative to a folder: 1 to 255 bytes, no "/" and no NUL, and
// neither "." nor "..". Anything else (blanks, control characters, a trailing dot) is left to
// the file system.
bool is_single_safe_name(std::string_view name);

} // namespace orvane::storage

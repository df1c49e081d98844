/*
 * Pure text work on paths, built on split_path: equality, parents, final names and the normal key
 * all compare the split form, so "a//b/" and "a/./b" meet. join_path alone appends without
 * splitting or checking.
 */
#include "storage/protected_path.h"

#include <algorithm>

namespace orvane::storage {

PathParts split_path(std::string_view path) {
    PathParts parts;
    parts.absolute = !path.empty() && path.front() == '/';
    std::size_t start = 0;
    // `start <= size` lets the last name be taken; for example "/a/b" gives absolute with names a
    // and b, and "" gives no names.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") {
            parts.names.emplace_back(name);
        }
        start = end + 1;
    }
    return parts;
}

bool same_path(std::string_view a, std::string_view b) {
    return split_path(a) == split_path(b);
}

std::optional<PathParts> parent_parts(std::string_view path) {
    PathParts parts = split_path(path);
    if (parts.names.empty()) {
        return std::nullopt;
    }
    parts.names.pop_back();
    return parts;
}

bool parent_is(std::string_view path, std::string_view folder) {
    const auto parent = parent_parts(path);
    return parent.has_value() && *parent == split_path(folder);
}

std::optional<std::string> final_name(std::string_view path) {
    PathParts parts = split_path(path);
    // A final ".." is refused, so no caller gets a name that climbs out of its folder.
    if (parts.names.empty() || parts.names.back() == "..") {
        return std::nullopt;
    }
    return std::move(parts.names.back());
}

std::string normal_path(std::string_view path) {
    const PathParts parts = split_path(path);
    std::string text = parts.absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        if (i > 0) {
            text += '/';
        }
        text += parts.names[i];
    }
    return text;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    // Only one separator is added: "/r/" and "/r" joined with "x" both give "/r/x".
    if (joined.empty() || joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

bool is_single_safe_name(std::string_view name) {
    // 255 bytes is the single-name limit of common Linux file systems.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") {
        return false;
    }
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace orvane::storage

// Which texts name a file of the embedded web interface: the rooted, clean path every asset is
// stored under, and the references in its pages that resolve to such a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::installer {

// The rooted path ("/" + a clean relative path) that `text` names, or nothing when it names
// no local asset. "./x", "/x" and "x" all give "/x"; the empty text, anything holding "#",
// "%", ":", "?", a backslash or a Unicode white-space character, and any path with an empty,
// "." or ".." segment give nothing.
std::optional<std::string> normalize_asset_path(std::string_view text);

} // namespace orvane::installer

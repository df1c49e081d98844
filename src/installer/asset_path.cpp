#include "installer/asset_path.h"

#include "support/text.h"

namespace orvane::installer {
namespace {

// A URL scheme's colon, a fragment, a query, a percent escape and a drive or UNC path all
// need one of these, so none of them can pass for a file inside the build.
constexpr std::string_view k_not_local = "#%:?\\";

bool has_clean_segments(std::string_view path) {
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

} // namespace

std::optional<std::string> normalize_asset_path(std::string_view text) {
    if (text.starts_with("./")) {
        text.remove_prefix(2);
    }
    // Only one "/" goes: "//host/x" keeps the second, fails on its empty segment and so can
    // never turn a network path into a local one.
    if (text.starts_with('/')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_of(k_not_local) != std::string_view::npos ||
        contains_unicode_space(text) || !has_clean_segments(text)) {
        return std::nullopt;
    }
    return "/" + std::string(text);
}

} // namespace orvane::installer

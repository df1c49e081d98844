// Answers the windows' requests for the application's own pages, scripts, style sheets and
// images from the embedded asset table. It never reads the disk and never serves a path that
// is not in the table.
#pragma once

#include "context/generated_context.h"
#include "support/bytes.h"
#include "support/result.h"

#include <optional>
#include <span>
#include <string_view>

namespace orvane::context {

// The exact table entry for a path such as "/index.html", or nullptr.
const EmbeddedAsset* find_asset(std::string_view path);
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The file's bytes as built; fails when the stored data does not decompress to its raw size.
[[nodiscard]] Result<Bytes> decompress_asset(const EmbeddedAsset& asset);

struct ServedAsset {
    std::string_view content_type;
    Bytes body;
    // The content policy header value, for pages (HTML) only.
    std::optional<std::string_view> content_policy;
};

inline constexpr std::string_view k_asset_not_found = "asset not found";

// The response to a request for `request_path` (the URL's path, optionally with a query or
// fragment, which are ignored): "/" is the main page "/index.html". Fails with
// `k_asset_not_found` for any path outside the table.
[[nodiscard]] Result<ServedAsset> serve_asset(std::string_view request_path);

} // namespace orvane::context

/*
 * Turns a request path into the bytes and headers of one embedded file. It trims query and
 * fragment, maps the root to the main page, finds the entry by binary search, decompresses it, and
 * adds the content policy to HTML pages only.
 */
#include "context/asset_lookup.h"

#include <algorithm>
#include <brotli/decode.h>

namespace orvane::context {
namespace {

constexpr std::string_view k_main_page = "/index.html";

bool is_page(std::string_view path) {
    return path.ends_with(".html");
}

} // namespace

// Requires the table sorted ascending by path; `lower_bound` lands on the first entry not less
// than `path`, and the equality test rejects a neighbour such as "/index.htm".
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    auto it =
        std::lower_bound(table.begin(), table.end(), path,
                         [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == table.end() || it->path != path)
        return nullptr;
    return &*it;
}

const EmbeddedAsset* find_asset(std::string_view path) {
    return find_asset(embedded_assets(), path);
}

Result<Bytes> decompress_asset(const EmbeddedAsset& asset) {
    Bytes out(asset.raw_size);
    std::size_t size = out.size();
    // The raw size is known, so one call with an exact buffer both decodes and proves that the
    // stream holds no more and no less than the file.
    auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                          out.data());
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size)
        return fail("embedded asset is damaged");
    return out;
}

Result<ServedAsset> serve_asset(std::string_view request_path) {
    // Cuts at the first '?' or '#': "/index.html?x=1#top" becomes "/index.html".
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    // An empty path also serves the main page.
    if (path == "/" || path.empty())
        path = k_main_page;
    const EmbeddedAsset* asset = find_asset(path);
    if (asset == nullptr)
        return fail(std::string(k_asset_not_found));
    auto body = decompress_asset(*asset);
    if (!body)
        return std::unexpected(body.error());
    ServedAsset served{asset->content_type, std::move(*body), std::nullopt};
    // Only paths ending in ".html" get the policy; scripts and images are served without it.
    if (is_page(asset->path))
        served.content_policy = content_policy();
    return served;
}

} // namespace orvane::context

/*
 * Turns a built web folder into sorted, Brotli-compressed assets with content types, raw sizes and
 * raw SHA-256 digests, and extends a content policy with the script digests. pack_folder walks the
 * tree and maps each relative path through content_type_for. It then reads and compresses each
 * file, and stops at the first failure. extend_script_policy takes that sorted output. Extension
 * matching folds only the path's letters to lower case, so the table's suffixes are written in
 * lower case.
 */
#include "asset_pack.h"

#include "support/base64.h"

#include <algorithm>
#include <brotli/encode.h>
#include <fmt/format.h>
#include <fstream>
#include <iterator>

namespace orvane::embed {
namespace {

// One row of the extension table; the first suffix in table order that matches a path wins.
struct TypeOfExtension {
    std::string_view extension;
    std::string_view type;
};

// Text types carry their charset: the pages and modules are UTF-8 and hold Chinese texts.
constexpr TypeOfExtension k_types[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
};

Result<Bytes> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(fmt::format("cannot read {}", path.string()));
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() reports a read failure in the middle of the stream; reaching the end of the file alone
    // does not set it.
    if (in.bad())
        return fail(fmt::format("cannot read {}", path.string()));
    return data;
}

Result<Bytes> brotli_compress(ByteView raw, int quality) {
    // This is the worst-case output size for the input. BrotliEncoderCompress takes size in as the
    // buffer's capacity and gives back the length it used through the same variable.
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0)
        size = raw.size() + 1024; // the bound overflowed or the input is empty
    Bytes out(size);
    if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                              raw.data(), &size, out.data()) == BROTLI_FALSE)
        return fail("brotli compression failed");
    // Trims the buffer to the bytes actually written.
    out.resize(size);
    return out;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    // Compares the path's tail and folds its A-Z to lower case, but leaves the suffix as given. So
    // "LOGO.PNG" matches ".png", while a suffix with an upper-case letter could never match.
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); });
}

} // namespace

Result<std::string> content_type_for(std::string_view path) {
    // Scans the table in order and returns the first match; a path with no listed extension fails.
    for (const auto& entry : k_types)
        if (ends_with_ascii_ci(path, entry.extension))
            return std::string(entry.type);
    return fail(fmt::format("no content type for {}", path));
}

Result<std::vector<PackedAsset>> pack_folder(const std::filesystem::path& root, int quality) {
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        return fail(fmt::format("{} is not a folder", root.string()));
    std::vector<PackedAsset> assets;
    auto it = std::filesystem::recursive_directory_iterator(root, error);
    if (error)
        return fail(fmt::format("cannot list {}: {}", root.string(), error.message()));
    for (const auto& entry : it) {
        // Directories contribute only their files, and any other entry that is not a regular file
        // fails the whole pack.
        if (entry.is_directory())
            continue;
        if (!entry.is_regular_file())
            return fail(fmt::format("{} is not a regular file", entry.path().string()));
        // This is the key the asset is served under: root/js/app.js gives "/js/app.js", with
        // forward slashes on any platform.
        std::string path = "/" + entry.path().lexically_relative(root).generic_string();
        auto type = content_type_for(path);
        if (!type)
            return std::unexpected(type.error());
        auto raw = read_whole_file(entry.path());
        if (!raw)
            return std::unexpected(raw.error());
        auto compressed = brotli_compress(*raw, quality);
        if (!compressed)
            return std::unexpected(compressed.error());
        // The size and the digest are taken from the uncompressed bytes, not from the compressed
        // ones.
        assets.push_back(
            {std::move(path), std::move(*type), std::move(*compressed), raw->size(), sha256(*raw)});
    }
    // Sorting by path removes any dependence on the directory listing order, so the same folder
    // always gives the same output.
    std::sort(assets.begin(), assets.end(),
              [](const PackedAsset& a, const PackedAsset& b) { return a.path < b.path; });
    return assets;
}

Result<std::string> extend_script_policy(std::string_view policy,
                                         const std::vector<PackedAsset>& assets) {
    std::string digests;
    // Collects one token per .js or .mjs asset in asset order: a space, then 'sha256-' and the
    // base64 digest.
    for (const auto& asset : assets) {
        if (!ends_with_ascii_ci(asset.path, ".js") && !ends_with_ascii_ci(asset.path, ".mjs"))
            continue;
        digests += fmt::format(" 'sha256-{}'", base64_encode(asset.raw_sha256));
    }
    std::string out;
    bool found = false;
    std::size_t start = 0;
    // Splits the policy on "; " and rejoins it with the same separator. The digests are added to
    // every directive that is exactly script-src or starts with it and a space, so script-src-elem
    // is left alone. Example: "default-src 'self'; script-src 'self'" with one script becomes
    // "default-src 'self'; script-src 'self' 'sha256-…'".
    while (start <= policy.size()) {
        std::size_t end = policy.find("; ", start);
        if (end == std::string_view::npos)
            end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        if (!out.empty())
            out += "; ";
        out += directive;
        if (directive == "script-src" || directive.starts_with("script-src ")) {
            out += digests;
            found = true;
        }
        // Steps past the separator; after the last directive, start exceeds the size by two and
        // the loop ends.
        start = end + 2;
    }
    if (!found)
        return fail("the content policy has no script-src directive");
    return out;
}

} // namespace orvane::embed

// Packs a built web-interface folder for embedding: every file Brotli-compressed under its
// path from the folder root, with its content type, raw size and SHA-256, and the content
// policy extended by the digests of the script modules. Build-time only; the program itself
// reads the result through src/context.
#pragma once

#include "support/bytes.h"
#include "support/hash.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::embed {

struct PackedAsset {
    std::string path; // "/" followed by the path from the folder root, '/'-separated
    std::string content_type;
    Bytes compressed;
    std::uint64_t raw_size = 0;
    Sha256Digest raw_sha256{};
};

// The content type served for a file name, or an error for an extension the program does not
// serve (so a stray file in the build cannot go out with a guessed type).
[[nodiscard]] Result<std::string> content_type_for(std::string_view path);

// Every regular file under `root`, sorted by path. `quality` is Brotli's 0..11.
[[nodiscard]] Result<std::vector<PackedAsset>> pack_folder(const std::filesystem::path& root,
                                                           int quality);

// The policy with "'sha256-<base64>'" appended to its script-src directive for every ".js"
// asset, in asset order; an error when the policy has no script-src directive.
[[nodiscard]] Result<std::string> extend_script_policy(std::string_view policy,
                                                       const std::vector<PackedAsset>& assets);

} // namespace orvane::embed

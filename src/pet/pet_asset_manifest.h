// The native pet image manifest: the document embedded in the program that lists every pet
// image the cache may fetch, and the checks it must pass before the program trusts it. An
// image that the manifest does not list is never fetched or cached.
#pragma once

#include "records/pet_records.h"
#include "support/result.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::pet {

// The manifest of this build, written by tools/make-pet-images with the image set.
extern const std::string_view k_embedded_pet_asset_manifest;

inline constexpr char k_manifest_invalid_text[] = "宠物素材清单无效。";
inline constexpr char k_manifest_version_or_count_text[] = "宠物素材清单版本或数量无效。";
inline constexpr char k_manifest_entry_invalid_text[] = "宠物素材清单条目无效。";
inline constexpr char k_manifest_total_too_large_text[] = "宠物素材总大小超过 1 GiB 安全上限。";
inline constexpr char k_manifest_duplicate_text[] = "宠物素材清单包含重复哈希。";

inline constexpr std::uint8_t k_manifest_version = 1;
inline constexpr std::size_t k_max_manifest_entries = 4096;
inline constexpr std::uint64_t k_min_asset_bytes = 12; // a RIFF/WEBP header at least
inline constexpr std::uint64_t k_max_asset_bytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t k_max_manifest_total_bytes = 1024ULL * 1024 * 1024;
inline constexpr std::string_view k_asset_mime = "image/webp";
// Bound on the document read: 4096 entries in the manifest's layout take under 1 MiB.
inline constexpr std::size_t k_max_manifest_text_bytes = 2 * 1024 * 1024;

// 64 characters "0"-"9" or "a"-"f": the only form of a hash the manifest and the cache know.
bool is_lower_hex_sha256(std::string_view text);

// Reads a manifest document and checks it, entry by entry in document order. The first
// failed rule ends the check with that rule's text. Answers the entries in document order.
[[nodiscard]] Result<std::vector<records::Asset>> check_pet_asset_manifest(std::string_view text);

} // namespace orvane::pet

// The verified cache of pet images in the "pet-assets" folder: one file per manifest image,
// named by its hash, holding exactly the image's bytes. Every file is opened, created, renamed
// and deleted by one checked name relative to the folder's descriptor, so no link can redirect
// the cache. There is no index: a file that passes the check below is the whole record that an
// image is cached.
//
// What a failure leaves behind: a read that finds a damaged file deletes it; a save writes a
// fragment under its own name and publishes it by a rename that never replaces, so a reader
// never sees a partly written image under its final name; a failed save deletes its fragment
// (a line on standard error when even that fails, the sweep removes it a day later).
//
// The operations block and hold no locks: the fetch runs them, one image at a time under that
// image's lock, and never more than four at once.
#pragma once

#include "records/pet_records.h"
#include "support/bytes.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane::pet {

inline constexpr char k_asset_check_failed_text[] = "宠物素材校验失败。";
inline constexpr char k_cache_read_failed_text[] = "无法读取宠物素材缓存。";
inline constexpr char k_cache_save_failed_text[] = "无法保存宠物素材缓存。";
inline constexpr char k_cache_reserve_short_text[] =
    "缓存磁盘剩余空间不足，已暂缓后台素材下载（需保留 512 MiB）。";

// Lines on standard error: conditions that do not stop the operation.
inline constexpr char k_fragment_left_line[] =
    "pet-assets: failed to remove an unpublished cache fragment";
inline constexpr char k_entry_retained_line[] =
    "pet-assets: retained an old cache entry that could not be safely removed";

// Free space a background download must leave on the cache's volume.
inline constexpr std::uint64_t k_cache_reserve_bytes = 512ULL * 1024 * 1024;
// How long files no manifest entry needs stay: images for a week (an older build may come
// back), fragments of an interrupted save for a day.
inline constexpr std::chrono::seconds k_stray_image_age{604'800};
inline constexpr std::chrono::seconds k_stray_fragment_age{86'400};

// The manifest's "file" names, the names the sweep never removes.
using ManifestFileNames = std::set<std::string, std::less<>>;

// The image check: at least 12 bytes and exactly the entry's "bytes", "RIFF" at 0, "WEBP" at 8,
// and the entry's SHA-256. Fails with k_asset_check_failed_text.
[[nodiscard]] Result<void> verify_pet_asset_bytes(const records::Asset& asset, ByteView bytes);

// The cached image, or none when the folder does not list it or the file failed the check (the
// file is then deleted, so the image is downloaded again). Creates the folder when missing.
// A file whose size differs from the entry is deleted without being read.
[[nodiscard]] Result<std::optional<Bytes>>
read_cached_pet_asset(const std::filesystem::path& folder, const records::Asset& asset);

// Checks the bytes (nothing is written when they fail), writes them to a fresh fragment,
// flushes it and renames it to the image's name without replacing anything. When that fails
// but another writer published a valid copy meanwhile, the save succeeds with that copy.
// Answers the bytes that are now cached.
[[nodiscard]] Result<Bytes> save_pet_asset(const std::filesystem::path& folder,
                                           const records::Asset& asset, Bytes bytes);

// The age after which the sweep removes a file of that name, or none for a name it leaves
// alone: an image name (64 lower-case hex digits + ".webp") that no manifest entry has, or a
// fragment name (64 lower-case hex digits, ".", a UUID in lower-case hyphenated form, ".part").
std::optional<std::chrono::seconds> stray_age_limit(std::string_view name,
                                                    const ManifestFileNames& manifest_files);

// Removes the files no manifest entry needs once they are older than their limit (strictly,
// to the nanosecond), measured against `now`. A file dated after `now` is kept. A candidate
// that cannot be opened, checked (regular file, one link) or deleted is kept with a line on
// standard error. Fails only when the folder cannot be opened or listed.
[[nodiscard]] Result<void> sweep_pet_asset_cache(const std::filesystem::path& folder,
                                                 const ManifestFileNames& manifest_files,
                                                 std::chrono::system_clock::time_point now);

// Succeeds when `free_bytes` leaves 512 MiB after an image of `asset_bytes`.
[[nodiscard]] Result<void> check_pet_cache_reserve(std::uint64_t free_bytes,
                                                   std::uint64_t asset_bytes);

} // namespace orvane::pet

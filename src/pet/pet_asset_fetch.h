// Obtaining one pet image: from the verified cache when a valid copy is there, otherwise from
// the update host, after which the copy is stored. The background mode fills the cache ahead
// of need and holds back when the disk is nearly full; the foreground mode serves a page that
// needs the image now.
//
// Per image: one fetch at a time (the image's lock is held for the whole fetch, so two requests
// never download it twice) and a 5 s cool-down after a failure, during which the image is
// refused without any network traffic. Across images: at most four fetches read, download or
// save at once, and the first fetch of the process sweeps stale files out of the cache.
#pragma once

#include "pet/pet_asset_state.h"
#include "support/bytes.h"
#include "support/result.h"

#include <chrono>
#include <stop_token>
#include <string_view>

namespace orvane::pet {

inline constexpr char k_unknown_asset_text[] = "未知的宠物素材。";
inline constexpr char k_cooling_down_text[] = "宠物素材暂时不可用，请稍后重试。";
inline constexpr char k_permits_closed_text[] = "素材缓存已关闭。";
inline constexpr char k_cache_check_incomplete_text[] = "无法检查宠物素材缓存。";
inline constexpr char k_space_check_incomplete_text[] =
    "缓存磁盘空间检查中断，已暂缓后台素材下载。";
inline constexpr char k_download_unavailable_text[] = "宠物素材暂时无法下载。";
inline constexpr char k_reply_invalid_text[] = "宠物素材响应无效。";
inline constexpr char k_download_interrupted_text[] = "宠物素材下载中断。";
inline constexpr char k_reply_too_large_text[] = "宠物素材超过预期大小。";
inline constexpr char k_window_forbidden_text[] = "WINDOW_COMMAND_FORBIDDEN";

inline constexpr char k_maintenance_unavailable_line[] =
    "pet-assets: cache maintenance was unavailable; downloads can continue";

// A failed image is refused for this long; counted in whole seconds, so 4.999 s still refuses.
inline constexpr std::chrono::seconds k_failure_cool_down{5};

enum class FetchMode {
    background, // a prefetch: held back when the cache's disk keeps less than the reserve
    foreground, // a page is waiting for the image: no disk-space rule
};

// The image's bytes, or the failure text. `stop` ends a wait for a permit (as a closed
// semaphore) and the download.
[[nodiscard]] Result<Bytes> prefetch_pet_asset(PetAssetState& state, std::string_view sha256,
                                               FetchMode mode, std::stop_token stop = {});

// The body of the `pet_asset_prefetch` command: only the main window may ask, only for a
// well-formed hash; the image is cached afterwards or the call fails with the fetch's text.
[[nodiscard]] Result<void> run_pet_asset_prefetch(PetAssetState& state, std::string_view window,
                                                  std::string_view sha256);

} // namespace orvane::pet

// The pet image state the setup hook registers once per process: the checked manifest as a
// map from hash to entry, the HTTP client that downloads pet images from the update host,
// the cache folder and the limits every fetch shares. It owns no files: the cache and the
// fetch work through it.
#pragma once

#include "pet/pet_asset_manifest.h"
#include "platform/http.h"
#include "records/pet_records.h"
#include "support/clock.h"
#include "support/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvane::pet {

inline constexpr char k_pet_client_failed_text[] = "无法初始化宠物素材连接。";
inline constexpr char k_free_space_unknown_text[] =
    "无法确认缓存磁盘剩余空间，已暂缓后台素材下载。";
// The program's version is part of it; a test keeps the two in step.
inline constexpr char k_pet_client_user_agent[] = "orVane/1.11.8 pet-assets";
inline constexpr std::string_view k_pet_images_path = "/pets/v1/";
inline constexpr std::ptrdiff_t k_pet_fetch_permits = 4;

// The pet image client: HTTPS only, no redirects, 10 s to connect, 30 s for the whole
// request, its own user agent and no other default header.
platform::HttpClientSettings pet_client_settings();

struct PetAssetEntry {
    explicit PetAssetEntry(records::Asset checked) : asset(std::move(checked)) {}

    const records::Asset asset;
    // Held for the whole of one fetch of this image; guards `last_failure`.
    std::mutex fetch_lock;
    std::optional<std::chrono::steady_clock::time_point> last_failure;
};

// The fetch permits: a counting semaphore whose waiters also give up when their stop token is
// signalled or the semaphore is closed, so a fetch that waits for a permit never outlives the
// request that started it.
class FetchPermits {
public:
    explicit FetchPermits(std::ptrdiff_t count) : m_free(count) {}

    // Takes a permit, waiting for one; false when the wait was stopped or the permits closed.
    [[nodiscard]] bool acquire(std::stop_token stop);
    [[nodiscard]] bool try_acquire();
    void release(std::ptrdiff_t count = 1);
    // Every waiter, now and later, is refused.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::ptrdiff_t m_free;
    bool m_closed = false;
};

// Folder → bytes free for the current user, or a failure text.
using FreeSpaceQuery = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

struct PetAssetState {
    PetAssetState(std::filesystem::path cache, std::string base, platform::HttpClient http,
                  FreeSpaceQuery query, Clock& time = system_clock())
        : cache_dir(std::move(cache)), base_url(std::move(base)), client(std::move(http)),
          free_space(std::move(query)), clock(time) {}
    PetAssetState(const PetAssetState&) = delete;
    PetAssetState& operator=(const PetAssetState&) = delete;

    const std::filesystem::path cache_dir;
    const std::string base_url; // a file's address is this followed by its "file"
    const platform::HttpClient client;
    const FreeSpaceQuery free_space;
    // The failure cool-down and the sweep's "now" read it.
    Clock& clock;
    // Keyed by the exact hash text; lookups never fold case.
    std::map<std::string, PetAssetEntry, std::less<>> assets;
    FetchPermits fetch_permits{k_pet_fetch_permits};
    std::mutex maintenance;
    bool maintenance_done = false; // guarded by `maintenance`: the stale-file sweep has run

    // The entry of that hash, or nullptr.
    PetAssetEntry* find(std::string_view sha256);
};

// The bytes free on the cache folder's volume; the folder must exist and be safe (it is not
// created here). Its failures are the folder layer's texts or k_free_space_unknown_text.
[[nodiscard]] Result<std::uint64_t> query_cache_free_space(const std::filesystem::path& folder);

// Checks the embedded manifest and builds the state for the cache folder `cache_dir`, with
// pet images under `update_origin` (the update host's "https://host[:port]"). Touches no file.
[[nodiscard]] Result<std::shared_ptr<PetAssetState>>
load_pet_asset_manifest(const std::filesystem::path& cache_dir, std::string_view update_origin);

// The same for another manifest document: the checks and texts do not depend on which.
[[nodiscard]] Result<std::shared_ptr<PetAssetState>>
load_pet_asset_manifest_text(std::string_view manifest, const std::filesystem::path& cache_dir,
                             std::string_view update_origin);

// The same with the free-space query and the clock given, for tests that play a full disk or
// move time.
[[nodiscard]] Result<std::shared_ptr<PetAssetState>>
load_pet_asset_manifest_text(std::string_view manifest, const std::filesystem::path& cache_dir,
                             std::string_view update_origin, FreeSpaceQuery free_space,
                             Clock& clock);

} // namespace orvane::pet

/*
 * Builds the shared pet image state from a manifest text. The manifest is checked, an HTTP client
 * is made with the pet settings, and the entries are keyed by hash into the state's map. The
 * default overload supplies query_cache_free_space and the system clock. FetchPermits keeps its
 * free count and closed flag under one mutex, and each change wakes every waiter so each one
 * rechecks both.
 */
#include "pet/pet_asset_state.h"

#include "platform/disk.h"
#include "storage/protected_root.h"

namespace orvane::pet {

platform::HttpClientSettings pet_client_settings() {
    using namespace std::chrono_literals;
    platform::HttpClientSettings settings;
    settings.user_agent = k_pet_client_user_agent;
    settings.connect_timeout = 10s;
    settings.request_timeout = 30s;
    settings.redirects = platform::RedirectPolicy::none;
    return settings;
}

PetAssetEntry* PetAssetState::find(std::string_view sha256) {
    const auto found = assets.find(sha256);
    return found == assets.end() ? nullptr : &found->second;
}

bool FetchPermits::acquire(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // The stop-token wait returns the predicate's value, which is false when stop was requested
    // first. closed is tested again so that a close refuses a waiter even while permits are free.
    const bool woke = m_changed.wait(lock, stop, [this] { return m_closed || m_free > 0; });
    if (!woke || m_closed) {
        return false;
    }
    --m_free;
    return true;
}

bool FetchPermits::try_acquire() {
    std::lock_guard lock(m_mutex);
    if (m_closed || m_free == 0) {
        return false;
    }
    --m_free;
    return true;
}

void FetchPermits::release(std::ptrdiff_t count) {
    {
        std::lock_guard lock(m_mutex);
        m_free += count;
    }
    // notify_all runs after the lock is released, and it wakes every waiter because each watches
    // the closed flag as well as the count.
    m_changed.notify_all();
}

void FetchPermits::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

Result<std::uint64_t> query_cache_free_space(const std::filesystem::path& folder) {
    // open_existing means a missing cache folder fails here instead of being created.
    auto root = storage::open_protected_root(folder.string(), storage::Creation::open_existing);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto free = platform::free_bytes_for_user(root->folder_fd());
    if (!free) {
        return fail(k_free_space_unknown_text);
    }
    return *free;
}

Result<std::shared_ptr<PetAssetState>>
load_pet_asset_manifest_text(std::string_view manifest, const std::filesystem::path& cache_dir,
                             std::string_view update_origin) {
    return load_pet_asset_manifest_text(manifest, cache_dir, update_origin, &query_cache_free_space,
                                        system_clock());
}

Result<std::shared_ptr<PetAssetState>>
load_pet_asset_manifest_text(std::string_view manifest, const std::filesystem::path& cache_dir,
                             std::string_view update_origin, FreeSpaceQuery free_space,
                             Clock& clock) {
    auto assets = check_pet_asset_manifest(manifest);
    if (!assets) {
        return std::unexpected(assets.error());
    }
    auto client = platform::HttpClient::create(pet_client_settings());
    if (!client) {
        return fail(k_pet_client_failed_text);
    }
    // A file's address is the origin, then "/pets/v1/", then its file name.
    auto state = std::make_shared<PetAssetState>(
        cache_dir, std::string(update_origin) + std::string(k_pet_images_path), std::move(*client),
        std::move(free_space), clock);
    for (auto& asset : *assets) {
        // The key is copied before the asset is moved because the evaluation order of
        // try_emplace's arguments is unspecified. The check already refused duplicate hashes, so
        // each insert adds a new entry.
        std::string key = asset.sha256;
        state->assets.try_emplace(std::move(key), std::move(asset));
    }
    return state;
}

Result<std::shared_ptr<PetAssetState>>
load_pet_asset_manifest(const std::filesystem::path& cache_dir, std::string_view update_origin) {
    return load_pet_asset_manifest_text(k_embedded_pet_asset_manifest, cache_dir, update_origin);
}

} // namespace orvane::pet

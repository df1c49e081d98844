/*
 * Serves one pet image by hash. prefetch_pet_asset finds the manifest entry, holds that entry's
 * lock, refuses the image during its cool-down, runs the one-time sweep and waits for a shared
 * permit. Under the permit, fetch_with_permit reads the cache, checks the disk reserve in
 * background mode, then downloads and saves. Each path ends as an Outcome that sets the cool-down:
 * success clears it, failure starts it and deferred leaves it unchanged.
 */
#include "pet/pet_asset_fetch.h"

#include "pet/pet_asset_cache.h"
#include "pet/pet_asset_manifest.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::pet {
namespace {

// deferred marks a background fetch held back over disk space: the caller still gets a failure,
// but the cool-down does not start.
enum class Outcome { success, failure, deferred };

struct Finished {
    Result<Bytes> result;
    Outcome outcome;
};

Finished failed(std::string text) {
    return {fail(std::move(text)), Outcome::failure};
}

Finished deferred(std::string text) {
    return {fail(std::move(text)), Outcome::deferred};
}

// Runs one blocking file step. The pool's threads may block, so the step runs right here; a
// step that throws has not completed, which the caller reports with its own text.
template <class Step>
auto run_blocking(Step&& step) -> std::optional<decltype(step())> {
    // The outer optional separates a step that threw (nullopt) from a step that returned its own
    // Result, so callers can report each with a different text.
    try {
        return step();
    } catch (...) {
        return std::nullopt;
    }
}

// Gives the permit back however the fetch ends.
class PermitHeld {
public:
    explicit PermitHeld(FetchPermits& permits) : m_permits(permits) {}
    ~PermitHeld() { m_permits.release(); }
    PermitHeld(const PermitHeld&) = delete;
    PermitHeld& operator=(const PermitHeld&) = delete;

private:
    FetchPermits& m_permits;
};

// The maintenance mutex is held for the whole sweep, so first fetches of other images wait for it
// instead of sweeping a second time.
void sweep_once(PetAssetState& state) {
    std::lock_guard lock(state.maintenance);
    if (state.maintenance_done) {
        return;
    }
    ManifestFileNames files;
    for (const auto& [hash, entry] : state.assets) {
        files.insert(entry.asset.file);
    }
    const auto now =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(state.clock.unix_millis()));
    const auto swept =
        run_blocking([&] { return sweep_pet_asset_cache(state.cache_dir, files, now); });
    if (!swept || !*swept) {
        std::fprintf(stderr, "%s\n", k_maintenance_unavailable_line);
    }
    // A failed sweep is not tried again in this process: it never blocks a download.
    state.maintenance_done = true;
}

// The update host's copy, checked against the manifest entry.
Result<Bytes> download(const PetAssetState& state, const records::Asset& asset,
                       std::stop_token stop) {
    platform::HttpRequest request;
    request.url = state.base_url + asset.file;
    request.max_body_bytes = asset.bytes;
    auto reply = state.client.send(request, stop);
    if (!reply) {
        return fail(k_download_unavailable_text);
    }
    if (reply->status() != 200) {
        return fail(k_reply_invalid_text);
    }
    // A reply with no Content-Length is accepted; only a stated length that differs from the entry
    // is rejected.
    if (reply->header("Content-Length") && reply->content_length() != asset.bytes) {
        return fail(k_reply_invalid_text);
    }
    Bytes body;
    body.reserve(static_cast<std::size_t>(asset.bytes));
    for (;;) {
        auto chunk = reply->next_chunk();
        if (!chunk) {
            return fail(chunk.error().kind == platform::HttpErrorKind::too_large
                            ? k_reply_too_large_text
                            : k_download_interrupted_text);
        }
        if (!chunk->has_value()) {
            break;
        }
        const Bytes& piece = **chunk;
        // Written as a subtraction so that body.size() never passes asset.bytes and nothing
        // underflows. With 1604 bytes expected and 1600 held, a 5-byte piece fails because 5 > 4.
        if (piece.size() > asset.bytes - body.size()) {
            return fail(k_reply_too_large_text);
        }
        body.insert(body.end(), piece.begin(), piece.end());
    }
    // A short body fails here.
    if (auto checked = verify_pet_asset_bytes(asset, body); !checked) {
        return std::unexpected(checked.error());
    }
    return body;
}

// Steps from the cache read to the save, under a permit.
Finished fetch_with_permit(PetAssetState& state, const records::Asset& asset, FetchMode mode,
                           std::stop_token stop) {
    // There are three layers here. The optional says whether the step threw, the Result carries a
    // cache error, and the inner optional is empty when no valid copy is cached.
    auto cached = run_blocking([&] { return read_cached_pet_asset(state.cache_dir, asset); });
    if (!cached) {
        return failed(k_cache_check_incomplete_text);
    }
    if (!*cached) {
        return failed(cached->error().text);
    }
    if (cached->value()) {
        return {std::move(*cached->value()), Outcome::success};
    }
    // Only background fetches consult free space. Every failure in this block is deferred, so a
    // full or unreadable disk never starts the cool-down.
    if (mode == FetchMode::background) {
        auto free = run_blocking([&] { return state.free_space(state.cache_dir); });
        if (!free) {
            return deferred(k_space_check_incomplete_text);
        }
        if (!*free) {
            return deferred(free->error().text);
        }
        if (auto reserve = check_pet_cache_reserve(**free, asset.bytes); !reserve) {
            return deferred(reserve.error().text);
        }
    }
    auto body = download(state, asset, stop);
    if (!body) {
        return failed(body.error().text);
    }
    // The save answers the bytes that are now cached, which may be another writer's valid copy
    // rather than this download.
    auto saved =
        run_blocking([&] { return save_pet_asset(state.cache_dir, asset, std::move(*body)); });
    if (!saved) {
        return failed(k_cache_save_failed_text);
    }
    if (!*saved) {
        return failed(saved->error().text);
    }
    return {std::move(**saved), Outcome::success};
}

} // namespace

Result<Bytes> prefetch_pet_asset(PetAssetState& state, std::string_view sha256, FetchMode mode,
                                 std::stop_token stop) {
    PetAssetEntry* entry = state.find(sha256);
    if (entry == nullptr) {
        return fail(k_unknown_asset_text);
    }
    // Held until return, across the sweep, the permit wait and the download. A second request for
    // this image waits here, then finds the image cached or cooling down.
    std::lock_guard image_lock(entry->fetch_lock);
    // Checked before the sweep and the permit, so a refused image costs no file or network work.
    if (entry->last_failure) {
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(
            state.clock.monotonic() - *entry->last_failure);
        if (since < k_failure_cool_down) {
            return fail(k_cooling_down_text);
        }
    }
    sweep_once(state);

    Finished finished = [&] {
        // PermitHeld is built only after a successful acquire, so a stopped or closed wait
        // releases nothing.
        if (!state.fetch_permits.acquire(stop)) {
            return failed(k_permits_closed_text);
        }
        PermitHeld permit(state.fetch_permits);
        return fetch_with_permit(state, entry->asset, mode, stop);
    }();
    switch (finished.outcome) {
    case Outcome::success:
        entry->last_failure.reset();
        break;
    case Outcome::failure:
        entry->last_failure = state.clock.monotonic();
        break;
    case Outcome::deferred:
        break;
    }
    return std::move(finished.result);
}

Result<void> run_pet_asset_prefetch(PetAssetState& state, std::string_view window,
                                    std::string_view sha256) {
    if (window != "main") {
        return fail(k_window_forbidden_text);
    }
    // The hash form is checked before any lookup, so an upper-case hash is reported as unknown.
    if (!is_lower_hex_sha256(sha256)) {
        return fail(k_unknown_asset_text);
    }
    auto bytes = prefetch_pet_asset(state, sha256, FetchMode::background);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return {};
}

} // namespace orvane::pet

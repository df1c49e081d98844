/*
 * Streams one courseware version from the classroom service into its partial cache file and turns
 * it into a verified cache entry. run_courseware_download checks the request, registers it with
 * ActiveDownloads and hands the registration's pause signal to a Download. Download::run reads the
 * device token, prepares the slot, sends a request that may be ranged, and writes each body piece
 * at its offset. A run ends in pause (sync, then report paused), in finish (verify, rename, then
 * record in the index) or in a failure. Progress events go out through the shell.
 */
#include "courseware/download.h"

#include "courseware/blocking_step.h"
#include "courseware/cache_layout.h"
#include "courseware/download_request.h"
#include "courseware/download_slot.h"
#include "storage/verification_state.h"
#include "support/os_error.h"
#include "support/unique_fd.h"

#include "json/record.h"
#include "json/writer.h"
#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace orvane::courseware {
namespace {

using records::CacheEntry;
using records::DownloadRequest;

// Clamps at the uint64 maximum instead of wrapping, so the size comparisons in run still reject an
// oversized piece: max minus 10 plus 20 gives max, which exceeds any request size.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Gives a whole percent, rounded down and capped at 100, and 0 for a zero total. The
// multiplication saturates first; 50 of 200 gives 5000 / 200 = 25.
std::uint64_t percent(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    const std::uint64_t product = downloaded > std::numeric_limits<std::uint64_t>::max() / 100
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : downloaded * 100;
    return std::min<std::uint64_t>(product / total, 100);
}

// The JSON text is built by hand and nothing in it is escaped. The emit result is discarded, so a
// failed event never fails a download.
void emit_download_progress(platform::Shell& shell, const DownloadRequest& request,
                            std::uint64_t downloaded, std::string_view status) {
    std::string payload =
        "{\"publicationId\":\"" + request.publication_id.to_string() + "\",\"versionId\":\"" +
        request.version_id.to_string() + "\",\"downloadedBytes\":" + std::to_string(downloaded) +
        ",\"totalBytes\":" + std::to_string(request.size_bytes) +
        ",\"progress\":" + std::to_string(percent(downloaded, request.size_bytes)) +
        ",\"status\":\"" + std::string(status) + "\"";
    if (request.download_id) {
        payload += ",\"downloadId\":\"" + request.download_id->to_string() + "\"";
    }
    payload += "}";
    (void)shell.emit_all(k_event_download_progress, std::move(payload));
}

// Accepts only tab and visible ASCII 0x20 to 0x7e; a header with any other byte fails the version
// or digest check in run.
bool printable(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// Uses ASCII-only folding (adding 32 maps A-Z to a-z), so the server's digest may differ from the
// request's in hex letter case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// pwrite may write less than asked, so the loop advances by each count. A zero count becomes EIO
// so the loop cannot spin, and the file position is never moved because pwrite takes it
// explicitly.
Result<void> write_at(int fd, const Bytes& piece, std::uint64_t offset) {
    std::size_t written = 0;
    while (written < piece.size()) {
        const ssize_t count = retry_eintr([&] {
            return ::pwrite(fd, piece.data() + written, piece.size() - written,
                            static_cast<off_t>(offset + written));
        });
        if (count <= 0) {
            return fail(with_os_error(k_text_write_failed, count < 0 ? errno : EIO));
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

// fsync is retried on EINTR, and on failure the errno text is joined to the caller's prefix.
Result<void> sync_file(int fd, std::string_view prefix) {
    if (retry_eintr([&] { return ::fsync(fd); }) != 0) {
        return fail(with_os_error(prefix, errno));
    }
    return {};
}

// Verifies the finished partial file, then gives it its final name and remembers it.
Result<void> publish_verified_download(SlotPartial& slot, const CachePaths& paths,
                                       const CacheEntry& entry) {
    // The size is read from the open descriptor first, so a wrong length fails without hashing.
    // For example, 900 bytes for a 1000-byte entry gives the incomplete message and leaves the
    // partial file for the next attempt.
    auto identity = storage::check_file_identity(slot.file.get());
    if (!identity) {
        return std::unexpected(identity.error());
    }
    if (identity->size != entry.size_bytes) {
        return fail(k_text_incomplete);
    }
    // Rehash::yes forces a fresh SHA-256 of the file rather than relying on a remembered result.
    auto outcome = storage::verify_cached_file(
        slot.file.get(), paths.partial_path, entry.size_bytes, entry.sha256, storage::Rehash::yes);
    if (!outcome) {
        return verification_failure_message(outcome);
    }
    // A digest mismatch deletes the partial file, so the next run starts from zero.
    if (*outcome != storage::VerificationOutcome::Verified) {
        if (auto deleted = storage::delete_protected_file(slot.folder, std::move(slot.file),
                                                          paths.partial_path);
            !deleted) {
            return deleted;
        }
        return fail(k_text_verify_deleted);
    }
    // A final file that appeared meanwhile is not overwritten: the verified partial keeps its
    // partial name and the run fails. Replace::no on the rename holds the same rule if the name
    // appears between this check and the move.
    auto exists = storage::protected_entry_exists(slot.folder, paths.final_path);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    if (*exists) {
        return fail(k_text_target_changed);
    }
    if (auto moved =
            storage::rename_in_protected_root(slot.folder, slot.file.get(), paths.partial_path,
                                              paths.final_path, storage::Replace::no);
        !moved) {
        return moved;
    }
    // The file is remembered as verified only after the rename, under its final path.
    return storage::remember_verified_file(slot.file.get(), paths.final_path, entry.sha256);
}

// Holds references to the context, request and signal, so all three must outlive it, as they do
// inside run_courseware_download.
class Download {
public:
    Download(DownloadContext& context, const DownloadRequest& request, PauseSignal& signal)
        : m_context(context), m_request(request), m_signal(signal) {}

    Result<DownloadResult> run(std::stop_token task_stop);

private:
    Result<DownloadResult> record(CacheEntry entry, bool resumed,
                                  std::optional<std::string> preserved);
    Result<DownloadResult> finish(SlotPartial& slot, const CachePaths& paths, bool resumed);
    Result<DownloadResult> pause(SlotPartial& slot, bool after_positioning, std::uint64_t held,
                                 bool resumed);

    DownloadContext& m_context;
    const DownloadRequest& m_request;
    PauseSignal& m_signal;
};

// Inserts the entry into the index under the index lock, then sends the downloaded event with the
// full size; a failed insert sends no event.
Result<DownloadResult> Download::record(CacheEntry entry, bool resumed,
                                        std::optional<std::string> preserved) {
    auto inserted = run_blocking_step(k_text_index_interrupted, [&] {
        return run_courseware_index_insert(m_context.index_lock, m_context.root, entry);
    });
    if (!inserted) {
        return std::unexpected(inserted.error());
    }
    emit_download_progress(m_context.shell, m_request, m_request.size_bytes, "downloaded");
    return DownloadResult{std::move(entry), resumed, false, std::move(preserved)};
}

// preserved_path, set when a bad final file was quarantined during slot preparation, travels into
// the result.
Result<DownloadResult> Download::finish(SlotPartial& slot, const CachePaths& paths, bool resumed) {
    emit_download_progress(m_context.shell, m_request, m_request.size_bytes, "verifying");
    CacheEntry entry = entry_for_request(m_request, paths.final_path, m_context.clock);
    auto published = run_blocking_step(
        k_text_publish_interrupted, [&] { return publish_verified_download(slot, paths, entry); });
    if (!published) {
        return std::unexpected(published.error());
    }
    return record(std::move(entry), resumed, std::move(slot.preserved_path));
}

Result<DownloadResult> Download::pause(SlotPartial& slot, bool after_positioning,
                                       std::uint64_t held, bool resumed) {
    // after_positioning is true once the body loop has begun. Only then is the file forced to
    // disk, so the partial length read on the next run covers the bytes reported as held.
    if (after_positioning) {
        // Writes go straight to the file (no buffer of ours), so flushing is forcing to disk.
        if (auto synced = sync_file(slot.file.get(), k_text_pause_sync_failed); !synced) {
            return std::unexpected(synced.error());
        }
    }
    // A failure here is returned in place of the paused result. held is the byte count the paused
    // event reports, such as the resume offset when the pause came before any piece.
    if (auto consumed = m_context.downloads.resume(m_request.publication_id); !consumed) {
        return std::unexpected(consumed.error());
    }
    emit_download_progress(m_context.shell, m_request, held, "paused");
    return DownloadResult{std::nullopt, resumed, true, std::nullopt};
}

Result<DownloadResult> Download::run(std::stop_token task_stop) {
    // An error reading the token fails the run, and an empty optional means there is no classroom
    // identity.
    auto token = m_context.credentials.read_classroom_device_token();
    if (!token) {
        return std::unexpected(token.error());
    }
    if (!*token) {
        return fail(k_text_no_classroom_identity);
    }
    std::string bearer = "Bearer " + **token;
    // The raw token is wiped once it has been copied into the header text.
    secure_zero(**token);
    auto paths = courseware_cache_paths(m_context.root, m_request);
    if (!paths) {
        return std::unexpected(paths.error());
    }
    auto prepared = run_blocking_step(k_text_prepare_interrupted, [&] {
        return prepare_download_slot(m_request, paths->final_path, paths->partial_path,
                                     m_context.clock);
    });
    if (!prepared) {
        secure_zero(bearer);
        return std::unexpected(prepared.error());
    }
    // A final file that already verified needs no transfer; it is recorded at once and not counted
    // as resumed.
    if (auto* ready = std::get_if<SlotReady>(&*prepared)) {
        secure_zero(bearer);
        return record(std::move(ready->entry), false, std::nullopt);
    }
    SlotPartial& slot = std::get<SlotPartial>(*prepared);
    const std::uint64_t offset = slot.offset;
    // A partial file already at full size is verified and published without a request, and counted
    // as resumed.
    if (offset == m_request.size_bytes) {
        secure_zero(bearer);
        return finish(slot, *paths, true);
    }

    auto client = m_context.downloader();
    if (!client) {
        secure_zero(bearer);
        return fail(k_text_downloader_unavailable);
    }
    platform::HttpRequest http;
    http.url = m_context.origin + "/v1/classroom/publications/" +
               m_request.publication_id.to_string() + "/download";
    http.headers.push_back({"Authorization", std::move(bearer), true});
    http.headers.push_back({"Accept", k_courseware_accept});
    // The body goes to the file piece by piece, bounded by the publication's size rather than
    // by the client's cap for replies read whole; a longer body stops as too long.
    http.max_body_bytes = m_request.size_bytes;
    // A resume asks for the rest from the partial's length: offset 300 gives Range bytes=300-.
    // If-Range carries the expected SHA-256 as the validator, so a server whose validator differs
    // answers with the whole body and 200.
    if (offset != 0) {
        http.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
        http.headers.push_back({"If-Range", "\"" + m_request.sha256 + "\""});
    }

    // The transfer stops at once when the task is told to stop or the publication is paused:
    // both trigger the one stop source whose token covers the whole exchange, body included.
    std::stop_source transfer_stop;
    std::stop_callback on_task_stop(task_stop, [&] { transfer_stop.request_stop(); });
    const std::uint64_t listener =
        m_signal.add_listener([&transfer_stop] { transfer_stop.request_stop(); });
    // Declared after transfer_stop, so on every return below it is destroyed first and removes the
    // pause listener before the stop source goes away.
    struct ListenerGone {
        PauseSignal& signal;
        std::uint64_t id;
        ~ListenerGone() { signal.remove_listener(id); }
    } listener_gone{m_signal, listener};

    // A pause that came before the request skips the network entirely; headers.front() is the
    // Authorization entry, pushed first.
    if (m_signal.paused()) {
        secure_zero(http.headers.front().value);
        return pause(slot, false, offset, offset != 0);
    }
    auto reply = client->send(http, transfer_stop.get_token());
    secure_zero(http.headers.front().value);
    // Checked before the reply's error, so a pause that cut the transfer short is reported as a
    // pause, not a failure.
    if (m_signal.paused()) {
        return pause(slot, false, offset, offset != 0);
    }
    if (!reply) {
        // The task's own stop (the program exits) ends the transfer like a cut connection.
        return fail(task_stop.stop_requested() ? k_text_body_interrupted : k_text_cannot_connect);
    }
    const int status = reply->status();
    if (status < 200 || status > 299) {
        switch (status) {
        case 401:
            return fail(k_text_identity_expired);
        case 404:
            return fail(k_text_withdrawn);
        case 416:
            return fail(k_text_range_invalid);
        default:
            return fail(k_text_http_error_start + std::to_string(status) + k_text_http_error_end);
        }
    }
    // Only a 206 to a ranged request continues the partial file; a 200, for example after If-Range
    // did not match, restarts from zero.
    const bool resumed = offset != 0 && status == 206;
    // Both headers are optional. When present they must be printable and match the request, with
    // the digest compared in any letter case.
    if (auto version = reply->header("x-courseware-version");
        version && (!printable(*version) || *version != m_request.version_id.to_string())) {
        return fail(k_text_other_version);
    }
    if (auto digest = reply->header("x-courseware-sha256");
        digest && (!printable(*digest) || !equal_ignoring_ascii_case(*digest, m_request.sha256))) {
        return fail(k_text_digest_changed);
    }

    std::uint64_t downloaded = resumed ? offset : 0;
    // A fresh transfer first truncates the partial file, so no stale bytes remain past the new
    // body.
    if (!resumed && retry_eintr([&] { return ::ftruncate(slot.file.get(), 0); }) != 0) {
        return fail(os_error_text(errno));
    }
    // last_event starts one second back, which is more than k_progress_interval, so the first
    // piece also sends an event.
    auto last_event = m_context.clock.monotonic() - std::chrono::seconds(1);
    emit_download_progress(m_context.shell, m_request, downloaded, "downloading");
    // A body longer than the publication's size deletes the partial file, then fails.
    const auto too_long = [&]() -> Result<DownloadResult> {
        auto deleted = run_blocking_step(k_text_cleanup_interrupted, [&] {
            return storage::delete_protected_file(slot.folder, std::move(slot.file),
                                                  paths->partial_path);
        });
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return fail(k_text_body_too_long);
    };
    for (;;) {
        // next_chunk gives an error, an empty value at the end of the body, or a piece.
        auto piece = reply->next_chunk();
        // A pause wins over a piece that arrived at the same time.
        if (m_signal.paused()) {
            return pause(slot, true, downloaded, resumed);
        }
        if (!piece) {
            // too_large comes from the client's max_body_bytes limit; any other error keeps the
            // partial file for a later resume.
            if (piece.error().kind == platform::HttpErrorKind::too_large) {
                return too_long();
            }
            return fail(k_text_body_interrupted);
        }
        if (!*piece) {
            break;
        }
        // The check runs before writing, so no byte past the size reaches the file: with size 1000
        // and 900 held, a 200-byte piece gives 1100 and ends as too long.
        if (saturating_add(downloaded, (*piece)->size()) > m_request.size_bytes) {
            return too_long();
        }
        if (auto written = write_at(slot.file.get(), **piece, downloaded); !written) {
            return std::unexpected(written.error());
        }
        downloaded = saturating_add(downloaded, (*piece)->size());
        const auto now = m_context.clock.monotonic();
        // Reaching the full size always sends an event, whatever the interval.
        if (now - last_event >= k_progress_interval || downloaded == m_request.size_bytes) {
            emit_download_progress(m_context.shell, m_request, downloaded, "downloading");
            last_event = now;
        }
    }
    if (m_signal.paused()) {
        return pause(slot, true, downloaded, resumed);
    }
    // The body may end short of the size; finish then fails on its size check, and the synced
    // partial stays for a resume.
    if (auto synced = sync_file(slot.file.get(), k_text_finish_failed); !synced) {
        return std::unexpected(synced.error());
    }
    return finish(slot, *paths, resumed);
}

} // namespace

platform::HttpClientSettings courseware_downloader_settings() {
    platform::HttpClientSettings settings;
    settings.user_agent = std::nullopt;
    settings.connect_timeout = std::chrono::seconds(20);
    settings.request_timeout = std::chrono::seconds(1800);
    settings.redirects = platform::RedirectPolicy::credential_safe;
    return settings;
}

// preservedPath appears only when set, and entry is null for a paused result.
std::string serialize_download_result(const DownloadResult& result) {
    std::string text = "{\"entry\":";
    text += result.entry ? json::write_compact(*result.entry) : "null";
    text += ",\"resumed\":";
    text += result.resumed ? "true" : "false";
    text += ",\"paused\":";
    text += result.paused ? "true" : "false";
    if (result.preserved_path) {
        text += ",\"preservedPath\":";
        json::append_quoted(text, *result.preserved_path);
    }
    text += "}";
    return text;
}

std::string origin_of(std::string_view base) {
    const std::size_t scheme = base.find("://");
    if (scheme == std::string_view::npos) {
        return std::string(base);
    }
    const std::size_t path = base.find('/', scheme + 3);
    return std::string(base.substr(0, path));
}

Result<DownloadResult> run_courseware_download(DownloadContext& context,
                                               const DownloadRequest& request,
                                               std::stop_token task_stop) {
    // The request is checked before registration, so an invalid request registers nothing.
    if (auto checked = check_download_request(request); !checked) {
        return std::unexpected(checked.error());
    }
    auto registration =
        context.downloads.register_download(request.publication_id, request.version_id);
    if (!registration) {
        return std::unexpected(registration.error());
    }
    // registration lives until run returns, which keeps valid the signal that Download holds by
    // reference.
    Download download(context, request, registration->signal());
    return download.run(std::move(task_stop));
}

// The static client is created under the mutex on the first successful call; a failed creation
// leaves it empty, so a later call tries again.
Result<platform::HttpClient> process_courseware_downloader() {
    static std::mutex mutex;
    static std::optional<platform::HttpClient> client;
    std::lock_guard lock(mutex);
    if (!client) {
        auto built = platform::HttpClient::create(courseware_downloader_settings());
        if (!built) {
            return std::unexpected(built.error());
        }
        client = std::move(*built);
    }
    return *client;
}

} // namespace orvane::courseware

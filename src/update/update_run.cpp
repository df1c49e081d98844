/*
 * Runs one background update from the updater folder. It derives the installation folder and its
 * registry, reads the installed version, fetches and verifies the feed (storing the new
 * watermark), and looks for a stored package. It then picks the feed's release, the stored one or
 * nothing. The chosen package is reused when it proves itself again; otherwise it is downloaded
 * into memory under a size cap, proved against the feed's pin and written with pending.json, and
 * then installed silently. run_mode wraps this with the folder checks and status.json writes and
 * turns the outcome into exit code 0 or 1.
 */
#include "update/update_run.h"

#include "platform/executable.h"
#include "platform/http.h"
#include "storage/protected_path.h"
#include "support/big_buffer.h"
#include "support/unique_fd.h"
#include "update/feed_documents.h"
#include "update/feed_freshness.h"
#include "update/silent_install.h"
#include "update/updater_files.h"

#include "json/reader.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace orvane::update {
namespace {

using RunResult = std::expected<void, UpdateRunError>;

UpdateRunError run_error(std::string message, std::optional<std::string> version = {}) {
    return UpdateRunError{std::move(message), std::move(version)};
}

// The texts one download reports its failures with.
struct DownloadTexts {
    std::string_view unreachable;
    std::string_view not_200;
    std::string_view too_large;
    std::string_view interrupted;
};

// The feed and the package go through the same download code and differ only in these texts, so
// each message says which of the two failed.
constexpr DownloadTexts k_feed_texts{k_text_feed_unreachable, k_text_feed_not_200,
                                     k_text_feed_too_large, k_text_feed_interrupted};
constexpr DownloadTexts k_package_texts{k_text_package_unreachable, k_text_package_not_200,
                                        k_text_package_too_large, k_text_package_interrupted};

// GET `url` into memory, never holding more than `limit` bytes: a declared length above it
// fails before the first byte, a longer body as soon as it passes the limit.
Result<BigBytes> download(const platform::HttpClient& client, const std::string& url,
                          std::chrono::milliseconds timeout, std::size_t limit,
                          const DownloadTexts& texts) {
    platform::HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    // The cap is also put on the request, so the client can refuse an oversized body itself; its
    // too_large error maps to the same text as the checks below.
    request.max_body_bytes = limit;
    auto response = client.send(request);
    if (!response) {
        if (response.error().kind == platform::HttpErrorKind::too_large) {
            return fail(std::string(texts.too_large));
        }
        return fail(std::string(texts.unreachable) + response.error().describe());
    }
    const int status = response->status();
    // Client and server error statuses count as unreachable and carry the number: 404 gives the
    // unreachable text followed by "HTTP status 404". Any other non-200 gets the not_200 text, for
    // example a 302, which the client built by run_client does not follow.
    if (status >= 400 && status <= 599) {
        return fail(fmt::format("{}HTTP status {}", texts.unreachable, status));
    }
    if (status != 200) {
        return fail(std::string(texts.not_200));
    }
    // A missing Content-Length is allowed; the limit is then enforced only as the pieces arrive.
    const auto declared = response->content_length();
    if (declared && *declared > limit) {
        return fail(std::string(texts.too_large));
    }
    // One buffer of the declared size, filled by the transfer as the pieces arrive: growing it
    // by doubling, or handing each piece over in a buffer of its own, would copy the package
    // over and over and, for a moment, hold it about twice.
    BigBytes body;
    if (declared) {
        body.reserve(static_cast<std::size_t>(*declared));
    }
    const platform::BodySink append = [&body](ByteView piece) {
        body.insert(body.end(), piece.begin(), piece.end());
    };
    for (;;) {
        // The request's cap refuses a piece that would pass the limit before it is added.
        auto more = response->next_chunk_into(append);
        if (!more) {
            if (more.error().kind == platform::HttpErrorKind::too_large) {
                return fail(std::string(texts.too_large));
            }
            return fail(std::string(texts.interrupted) + more.error().describe());
        }
        // The running total is checked here as well, apart from the client's own cap.
        if (body.size() > limit) {
            return fail(std::string(texts.too_large));
        }
        // A false value marks the end of the body, and only then is the body returned.
        if (!*more) {
            return body;
        }
    }
}

Result<platform::HttpClient> run_client(const UpdateSettings& settings) {
    platform::HttpClientSettings client;
    // There is no user agent and no overall request time-out, since each download sets its own.
    // Redirects are off, so the feed and package addresses must answer 200 directly.
    client.user_agent = std::nullopt;
    client.connect_timeout = settings.run_connect_timeout;
    client.request_timeout = std::nullopt;
    client.redirects = platform::RedirectPolicy::none;
    client.extra_ca_file = settings.extra_ca_file;
    return platform::HttpClient::create(std::move(client));
}

// The feed check: a feed candidate, or the text of the first step that failed. The new
// watermark is stored here, before any release is chosen.
Result<records::Pending> check_feed(std::string_view folder, const platform::HttpClient& client,
                                    const UpdateContext& context) {
    const UpdateSettings& settings = context.settings;
    auto body = download(client, "https://" + settings.update_host + k_feed_path, k_feed_timeout,
                         k_feed_limit, k_feed_texts);
    if (!body) {
        return std::unexpected(body.error());
    }
    // The body must be canonical JSON; the envelope kept here later becomes the pending record's
    // proof.
    auto envelope = check_canonical_json(*body);
    if (!envelope) {
        return std::unexpected(envelope.error());
    }
    // The stored watermark is passed to the verification; a watermark that cannot be read stops
    // the check rather than letting it proceed without one.
    auto watermark = read_freshness_watermark(folder);
    if (!watermark) {
        return std::unexpected(watermark.error());
    }
    // root_key_text holds an error code when the configuration has no key, and that code becomes
    // the failure.
    if (!settings.root_key_text) {
        return std::unexpected(settings.root_key_text.error());
    }
    auto accepted =
        verify_update_feed_state(*envelope, FeedTrust{*settings.root_key_text, context.host()},
                                 context.now_seconds(), *watermark, settings.program_version);
    if (!accepted) {
        return std::unexpected(accepted.error());
    }
    // The folder's security is checked again immediately before the watermark is written into it.
    if (auto secure = check_updater_directory_security(folder, std::nullopt); !secure) {
        return std::unexpected(secure.error());
    }
    std::string stored;
    records::serialize_freshness_watermark(stored, new_watermark(*accepted));
    if (auto written = write_update_file(storage::join_path(folder, k_watermark_file),
                                         as_bytes(stored), installer::FileMode::data);
        !written) {
        return std::unexpected(written.error());
    }
    // The candidate carries the feed's version, the installer's signature and address, and the
    // whole envelope, so the proof can be checked again later from the stored record.
    const Authorization& authorization = accepted->verified_feed.authorization;
    return records::Pending{
        .version = authorization.version,
        .platform = {authorization.installer.signature, authorization.installer.url},
        .proof = *envelope,
    };
}

// Downloads the chosen release, proves it against the pin and stores it with "pending.json".
Result<void> download_and_store(std::string_view folder, const records::Pending& chosen,
                                const platform::HttpClient& client, const UpdateContext& context) {
    // The downloading status is written before any check, so status.json shows this phase even
    // when the record is refused.
    write_update_status(folder, k_phase_downloading, chosen.version, k_text_downloading,
                        *context.settings.clock);
    // The record's version and package address are checked against the service host before
    // anything is fetched; the parsed version also names the package file.
    auto version = check_pending_record(chosen.version, chosen.platform, context.host());
    if (!version) {
        return std::unexpected(version.error());
    }
    auto package =
        download(client, chosen.platform.url, k_package_timeout, k_package_limit, k_package_texts);
    if (!package) {
        return std::unexpected(package.error());
    }
    // The stored proof is checked once more after the download, which may take up to
    // k_package_timeout. The pin is verified against this fresh result, and nothing has been
    // written to disk before it passes.
    auto accepted = recheck_pending_authorization(folder, chosen, context);
    if (!accepted) {
        return std::unexpected(accepted.error());
    }
    const auto& root_key = context.settings.root_key_text;
    if (!root_key) {
        return std::unexpected(root_key.error());
    }
    if (auto pinned = verify_installer_pin(*accepted, *package, *root_key); !pinned) {
        return std::unexpected(pinned.error());
    }
    if (auto secure = check_updater_directory_security(folder, std::nullopt); !secure) {
        return std::unexpected(secure.error());
    }
    // The package is written before pending.json, so a pending record is stored only after its
    // package has been written.
    if (auto written = write_update_file(update_package_file_name(folder, *version), *package,
                                         installer::FileMode::executable);
        !written) {
        return written;
    }
    if (auto written = write_update_file(storage::join_path(folder, k_pending_file),
                                         as_bytes(serialize_pending_update(chosen)),
                                         installer::FileMode::data);
        !written) {
        return written;
    }
    // clean_update_folder is given the version just stored, once both files are in place.
    clean_update_folder(folder, *version);
    return {};
}

// Uses a stored package that still proves itself, or downloads one; then installs.
Result<void> obtain_and_install(std::string_view folder, const records::Pending& chosen,
                                const platform::HttpClient& client, const UpdateContext& context) {
    // A stored package that proves itself again is reused. Its descriptor is closed here because
    // install_pending_update opens and proves the package on its own.
    if (auto present = open_verified_package(folder, chosen, context); present) {
        present->file.reset();
        if (auto secure = check_updater_directory_security(folder, std::nullopt); !secure) {
            return secure;
        }
        // pending.json is rewritten with the chosen record, so it matches what
        // install_pending_update receives even when the choice came from the feed.
        if (auto written = write_update_file(storage::join_path(folder, k_pending_file),
                                             as_bytes(serialize_pending_update(chosen)),
                                             installer::FileMode::data);
            !written) {
            return written;
        }
    } else if (auto stored = download_and_store(folder, chosen, client, context); !stored) {
        return stored;
    }
    // A deferral counts as success here; only an error makes the run fail.
    auto installed = install_pending_update(folder, chosen, context);
    if (!installed) {
        return std::unexpected(installed.error());
    }
    return {};
}

// "status.json" said the previous run ended in error.
bool previous_run_failed(std::string_view folder) {
    const std::string path = storage::join_path(folder, k_status_file);
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO. A file that cannot be opened
    // counts as no previous error.
    UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd) {
        return false;
    }
    Bytes bytes;
    std::uint8_t block[16'384];
    // Reading stops at end of file or once more than k_state_file_limit bytes are held. A larger
    // file, like any read or parse failure, counts as no previous error.
    while (bytes.size() <= k_state_file_limit) {
        const ssize_t got = retry_eintr([&] { return ::read(fd.get(), block, sizeof block); });
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    if (bytes.size() > k_state_file_limit) {
        return false;
    }
    auto value = json::parse_json_value_from_bytes(bytes);
    if (!value || !value->is_object()) {
        return false;
    }
    const json::Value* phase = value->find("phase");
    // Only a string phase equal to k_phase_error counts; a missing or non-string phase gives
    // false.
    return phase != nullptr && phase->is_string() && *phase->if_string() == k_phase_error;
}

void print_line(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Returns the updater folder's parent, rebuilt as an absolute path: "/opt/app/updater" gives
// "/opt/app", and a parent with no names gives "/". A relative folder, or one whose parent cannot
// be split, gives none.
std::optional<std::string> parent_folder_text(std::string_view folder) {
    const auto parts = storage::parent_parts(folder);
    if (!parts || !parts->absolute) {
        return std::nullopt;
    }
    std::string text;
    for (const std::string& name : parts->names) {
        text += '/' + name;
    }
    return text.empty() ? "/" : text;
}

int run_mode(Result<std::string> folder, const std::optional<std::string>& executable,
             const UpdateSettings& settings) {
    if (!folder) {
        print_line(folder.error().text);
        return 1;
    }
    // The executable, when known, is checked together with the folder. A failure prints its text
    // and exits 1 before status.json is touched.
    if (auto secure = check_updater_directory_security(*folder, executable); !secure) {
        print_line(secure.error().text);
        return 1;
    }
    // The previous status has to be read before the checking status below replaces it.
    const bool previous_error = previous_run_failed(*folder);
    write_update_status(*folder, k_phase_checking, std::nullopt, k_text_checking, *settings.clock);
    auto run = run_system_update(*folder, previous_error, settings);
    if (run) {
        return 0;
    }
    // The error status carries the chosen version when a release was chosen, and the same message
    // is printed to stderr.
    write_update_status(*folder, k_phase_error, run.error().version, run.error().message,
                        *settings.clock);
    print_line(run.error().message);
    return 1;
}

} // namespace

UpdateChoice pick_newer_version(const InstalledVersion& installed,
                                const std::optional<SemanticVersion>& feed,
                                const std::optional<SemanticVersion>& pending) {
    const auto acceptable = [&](const std::optional<SemanticVersion>& version) {
        return version && (*version > installed.version ||
                           (*version == installed.version && !installed.verified));
    };
    const bool use_feed = acceptable(feed);
    const bool use_pending = acceptable(pending);
    // When both are acceptable, the higher version wins and a tie goes to the feed. With installed
    // 1.0.0, feed 1.2.0 and pending 1.3.0 the result is use_pending; with feed and pending both at
    // 1.2.0 it is use_feed.
    if (use_feed && use_pending) {
        return *pending > *feed ? UpdateChoice::use_pending : UpdateChoice::use_feed;
    }
    if (use_feed) {
        return UpdateChoice::use_feed;
    }
    if (use_pending) {
        return UpdateChoice::use_pending;
    }
    // When neither is acceptable, the result is up_to_date only if the feed gave a version and the
    // installation is verified. A missing feed version, or an unverified installation with nothing
    // at or above its version, gives no_release.
    return feed && installed.verified ? UpdateChoice::up_to_date : UpdateChoice::no_release;
}

std::expected<void, UpdateRunError> run_system_update(std::string_view folder, bool previous_error,
                                                      const UpdateSettings& settings) {
    // The installation folder is the updater folder's parent, and its registry root follows that
    // folder's owner unless the settings name one.
    const auto install = parent_folder_text(folder);
    if (!install) {
        return std::unexpected(run_error(k_text_install_folder_invalid));
    }
    auto registry_root = registry_root_for(settings, *install);
    if (!registry_root) {
        return std::unexpected(run_error(registry_root.error().text));
    }
    const UpdateContext context{settings, platform::FileRegistry(*registry_root)};
    auto installed = read_installed_version(folder, previous_error, false,
                                            InstallationSources{context.registry, context.host()});
    if (!installed) {
        return std::unexpected(run_error(installed.error().text));
    }
    auto client = run_client(settings);
    if (!client) {
        return std::unexpected(run_error(client.error().text));
    }
    // A failed feed check does not stop the run: a stored package can still be chosen, and the
    // feed's error is kept for the no_release case.
    Result<records::Pending> feed = check_feed(folder, *client, context);
    std::optional<SemanticVersion> feed_version;
    if (feed) {
        // A feed record whose version or address fails the record check is treated as a failed
        // feed check, carrying that check's error.
        auto checked = check_pending_record(feed->version, feed->platform, context.host());
        if (checked) {
            feed_version = std::move(*checked);
        } else {
            feed = std::unexpected(checked.error());
        }
    }
    // A stored record that fails the same check is dropped, which leaves only the feed's release
    // to choose from.
    std::optional<records::Pending> pending = find_pending_package(folder, context);
    std::optional<SemanticVersion> pending_version;
    if (pending) {
        auto checked = check_pending_record(pending->version, pending->platform, context.host());
        if (checked) {
            pending_version = std::move(*checked);
        } else {
            pending.reset();
        }
    }
    const UpdateChoice choice = pick_newer_version(*installed, feed_version, pending_version);
    switch (choice) {
    case UpdateChoice::up_to_date:
        ::unlink(storage::join_path(folder, k_pending_file).c_str());
        write_update_status(folder, k_phase_latest, to_string(installed->version), k_text_latest,
                            *settings.clock);
        return {};
    case UpdateChoice::no_release:
        // A verified installation with nothing to choose means the feed check failed.
        if (installed->verified && !feed) {
            return std::unexpected(run_error(feed.error().text));
        }
        return std::unexpected(run_error(k_text_repair_unavailable));
    case UpdateChoice::use_feed:
    case UpdateChoice::use_pending:
        break;
    }
    // Both records are engaged for their own choice: a version is acceptable only when it was set,
    // and it is set only when its record was kept.
    const records::Pending& chosen = choice == UpdateChoice::use_feed ? *feed : *pending;
    if (auto done = obtain_and_install(folder, chosen, *client, context); !done) {
        // The error names the chosen version, so status.json records which release failed.
        return std::unexpected(run_error(done.error().text, chosen.version));
    }
    return {};
}

int run_system_update_from(std::string_view executable, const UpdateSettings& settings) {
    // The folder is derived from the given path, and that same path is checked as the updater
    // executable.
    return run_mode(updater_directory_of(executable), std::string(executable), settings);
}

int run_system_update_mode(const UpdateSettings& settings) {
    auto folder = locate_updater_directory();
    // The executable's path is asked once more; without it the folder checks still run.
    auto executable = platform::running_executable_path();
    std::optional<std::string> path;
    if (executable) {
        path = executable->string();
    }
    return run_mode(std::move(folder), path, settings);
}

} // namespace orvane::update

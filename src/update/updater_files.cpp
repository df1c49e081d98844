/*
 * Keeps the updater's files on disk: writes go through one atomic publish beside the target, and
 * reads go through a bounded reader that refuses links, anything that is not a regular file, and
 * anything above a byte limit. On top of that reader it parses the progress status, the
 * pending-update record and the freshness watermark. The pending record is checked again on every
 * read against the installer URL built from the update host, a release-only version and a
 * signature size cap. It also finds the updater folder from the running executable, checks the
 * installation tree and that an executable resolves inside it, and deletes stale package files.
 */
#include "update/updater_files.h"

#include "platform/executable.h"
#include "platform/regular_file.h"
#include "storage/protected_path.h"
#include "support/os_error.h"
#include "update/feed_encoding.h"
#include "update/feed_verification.h"
#include "update/install_trust.h"

#include "json/reader.h"
#include "json/writer.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::update {
namespace {

// The folder that holds the path's last name, written from "/" with single separators; none
// for "/" or a path without names.
std::optional<std::string> parent_folder(std::string_view path) {
    // A relative path yields none, so callers never publish relative to the working directory. For
    // example, "/var/lib/x.json" gives "/var/lib", and "/x" leaves no names, so text stays empty
    // and "/" is returned.
    const auto parent = storage::parent_parts(path);
    if (!parent || !parent->absolute) {
        return std::nullopt;
    }
    std::string text;
    for (const std::string& name : parent->names) {
        text += '/';
        text += name;
    }
    return text.empty() ? "/" : text;
}

// At most `limit` + 1 bytes, read straight into one buffer sized for the `expected` bytes and
// one more (to see a file that grew); it grows only for a file that grew meanwhile.
Result<BigBytes> read_to_limit(int fd, std::size_t limit, std::size_t expected) {
    // The first buffer holds min(expected, limit) + 1 bytes. With expected 100 and limit 4096 that
    // is 101 bytes, and only a file that grew ever fills the 101st.
    BigBytes bytes(std::min(expected, limit) + 1);
    std::size_t filled = 0;
    // The loop stops at end of file or once limit + 1 bytes are in, so callers find an oversized
    // file by size() > limit.
    while (filled <= limit) {
        if (filled == bytes.size()) {
            // Growth doubles, with a floor of 65,536 and a cap of limit + 1. With limit 1,000,000
            // and a full 101-byte buffer: min(1,000,001, max(202, 65,536)) = 65,536.
            bytes.resize(std::min(limit + 1, std::max(bytes.size() * 2, std::size_t{65'536})));
        }
        const ssize_t got =
            retry_eintr([&] { return ::read(fd, bytes.data() + filled, bytes.size() - filled); });
        if (got < 0) {
            return fail(os_error_text(errno));
        }
        // Reads may be short; only a read of 0 ends the file before the limit.
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Trims the unused tail, so size() is the count actually read, which may be limit + 1.
    bytes.resize(filled);
    return bytes;
}

bool is_package_name(std::string_view name, SemanticVersion& version) {
    const std::string_view prefix = k_package_prefix;
    const std::string_view suffix = k_package_suffix;
    // The version is written only on success; callers must not trust it after false.
    if (!is_valid_utf8(name) || name.size() < 21 || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    auto parsed = parse_semantic_version(
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    if (!parsed) {
        return false;
    }
    version = std::move(*parsed);
    return true;
}

// True when `inner` is `outer` or lies below it, compared by whole names.
bool is_within(std::string_view outer, std::string_view inner) {
    // Comparing whole names keeps "/opt/app" from counting as inside "/opt/application".
    const auto a = storage::split_path(outer).names;
    const auto b = storage::split_path(inner).names;
    return b.size() >= a.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::optional<std::string> canonical(const std::string& path, std::string& error) {
    // With a null buffer realpath allocates the result, which is copied and then freed. Links are
    // resolved, so the containment test compares real locations.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        error = os_error_text(errno);
        return std::nullopt;
    }
    std::string text(resolved);
    std::free(resolved);
    return text;
}

} // namespace

std::uint64_t now_unix_ms(const Clock& clock) {
    // A clock before the epoch clamps to 0, so updatedAt is never negative.
    const std::int64_t millis = clock.unix_millis();
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

void write_update_status(std::string_view folder, std::string_view phase,
                         const std::optional<std::string>& version, std::string_view message,
                         const Clock& clock) {
    // The keys are written in a fixed order: phase, version (null when absent), message, updatedAt
    // in the milliseconds of now_unix_ms.
    std::string text = "{\"phase\":";
    json::append_quoted(text, phase);
    text += ",\"version\":";
    if (version) {
        json::append_quoted(text, *version);
    } else {
        text += "null";
    }
    text += ",\"message\":";
    json::append_quoted(text, message);
    text += ",\"updatedAt\":" + std::to_string(now_unix_ms(clock)) + "}";
    // Best effort: the run's course never depends on whether its progress could be shown.
    [[maybe_unused]] auto written = write_update_file(storage::join_path(folder, k_status_file),
                                                      as_bytes(text), installer::FileMode::data);
}

// Returns the phase only when updatedAt is an unsigned number no smaller than `since`, so a status
// left by an earlier run is ignored. Any open, read, size or parse failure gives none.
std::optional<std::string> read_update_status(std::string_view folder, std::uint64_t since) {
    const std::string path = storage::join_path(folder, k_status_file);
    // A FIFO or device under the name must not hang the watcher that polls this file.
    auto opened = platform::open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!opened) {
        return std::nullopt;
    }
    const UniqueFd fd = std::move(*opened);
    // The 4096 only sizes the first buffer; k_state_file_limit is the real bound.
    auto bytes = read_to_limit(fd.get(), k_state_file_limit, 4096);
    if (!bytes || bytes->size() > k_state_file_limit) {
        return std::nullopt;
    }
    auto value = json::parse_json_value_from_bytes(*bytes);
    if (!value) {
        return std::nullopt;
    }
    const json::Value* updated = value->find("updatedAt");
    const json::Number* number = updated ? updated->if_number() : nullptr;
    if (number == nullptr || !number->is_unsigned() || number->as_unsigned() < since) {
        return std::nullopt;
    }
    const json::Value* phase = value->find("phase");
    if (phase == nullptr || !phase->is_string()) {
        return std::nullopt;
    }
    return *phase->if_string();
}

// Fails with k_parent_missing for a relative path or one without a parent. A publish error keeps
// only its text.
Result<void> write_update_file(std::string_view path, ByteView bytes, installer::FileMode mode) {
    const auto parent = parent_folder(path);
    if (!parent) {
        return fail(k_parent_missing);
    }
    auto published = installer::publish_file_atomically(*parent, path, bytes, mode);
    if (!published) {
        return fail(published.error().text);
    }
    return {};
}

Result<BoundedFile> read_bounded_update_file(std::string_view path, std::size_t limit) {
    const std::string path_z(path);
    // Non-blocking, so that a FIFO planted under the name cannot hang the open.
    UniqueFd fd(retry_eintr([&] {
        return ::open(path_z.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!fd) {
        // A link is refused as a link, not with the system's "too many levels" text.
        return fail(errno == ELOOP ? std::string(k_local_file_invalid) : os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(os_error_text(errno));
    }
    // The size is checked from fstat before any read. The read is still bounded because the file
    // may grow afterwards.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
        return fail(k_local_file_invalid);
    }
    // Where we may, keep writers out while the caller holds the file; a file already open
    // for writing elsewhere is simply read as it is now.
    [[maybe_unused]] const int leased = installer::hold_read_lease(fd.get());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode comes back only after the file is known to be regular.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(os_error_text(errno));
    }
    auto bytes = read_to_limit(fd.get(), limit, static_cast<std::size_t>(info.st_size));
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (bytes->size() > limit) {
        return fail(k_local_file_too_large);
    }
    // The descriptor stays open in the result, so the caller keeps the same file that was read.
    return BoundedFile{std::move(*bytes), std::move(fd)};
}

Result<SemanticVersion> check_pending_record(std::string_view version,
                                             const records::Platform& platform,
                                             std::string_view update_host) {
    auto parsed = parse_semantic_version(version);
    if (!parsed) {
        return fail(k_text_version_invalid);
    }
    // Only plain releases pass. The URL must equal exactly the one built from the host and the
    // reformatted version, so a record naming any other location is refused.
    if (!parsed->pre_release.empty() || !parsed->build.empty() ||
        platform.url != expected_installer_url(update_host, to_string(*parsed)) ||
        platform.signature.size() > k_max_package_signature) {
        return fail(k_text_package_pin_invalid);
    }
    return *parsed;
}

Result<std::optional<records::Pending>> read_pending_update(std::string_view folder,
                                                            std::string_view update_host) {
    const std::string path = storage::join_path(folder, k_pending_file);
    struct stat info {};
    // Any stat failure counts as no pending record. A file that is present must pass the bounded
    // read, the parse and check_pending_record.
    if (::stat(path.c_str(), &info) != 0) {
        return std::optional<records::Pending>{};
    }
    auto file = read_bounded_update_file(path, k_state_file_limit);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto pending = records::parse_pending_update(file->bytes);
    if (!pending) {
        return fail(k_text_pending_invalid);
    }
    if (auto checked = check_pending_record(pending->version, pending->platform, update_host);
        !checked) {
        return std::unexpected(checked.error());
    }
    return std::optional<records::Pending>(std::move(*pending));
}

std::string update_package_file_name(std::string_view folder, const SemanticVersion& version) {
    // Builds prefix + version + suffix, the form that is_package_name accepts back.
    return storage::join_path(folder, std::string(k_package_prefix) + to_string(version) +
                                          k_package_suffix);
}

Result<std::optional<records::Watermark>> read_freshness_watermark(std::string_view folder) {
    const std::string path = storage::join_path(folder, k_watermark_file);
    struct stat info {};
    // Unlike the pending record, only ENOENT or ENOTDIR means no watermark; other lstat errors
    // fail.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::optional<records::Watermark>{};
        }
        return fail(os_error_text(errno));
    }
    auto file = read_bounded_update_file(path, k_state_file_limit);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto watermark = records::parse_freshness_watermark(file->bytes);
    if (!watermark) {
        return fail(k_watermark_file_invalid);
    }
    return std::optional<records::Watermark>(std::move(*watermark));
}

std::string serialize_pending_platform(const records::Platform& platform) {
    // The key order is fixed: signature, then url.
    std::string out = "{\"signature\":";
    json::append_quoted(out, platform.signature);
    out += ",\"url\":";
    json::append_quoted(out, platform.url);
    out += '}';
    return out;
}

std::string serialize_pending_update(const records::Pending& pending) {
    std::string out = "{\"version\":";
    json::append_quoted(out, pending.version);
    out += ",\"platform\":" + serialize_pending_platform(pending.platform) + ",\"proof\":";
    // A pending record without proof is written with "proof":null.
    if (pending.proof) {
        records::serialize_feed_envelope(out, *pending.proof);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

Result<std::string> updater_directory_of(std::string_view executable) {
    const auto folder = parent_folder(executable);
    if (!folder) {
        return fail(k_text_updater_folder_invalid);
    }
    // The executable's own folder must be named k_updater_folder_name; that folder is returned.
    const auto name = storage::final_name(*folder);
    if (!name || *name != k_updater_folder_name) {
        return fail(k_text_updater_not_protected);
    }
    return *folder;
}

Result<std::string> locate_updater_directory() {
    auto executable = platform::running_executable_path();
    if (!executable) {
        return std::unexpected(executable.error());
    }
    return updater_directory_of(executable->string());
}

Result<void> check_updater_directory_security(std::string_view updater_folder,
                                              const std::optional<std::string>& executable) {
    // The installation is the updater folder's parent, and its tree is verified before anything
    // else. With no executable, that check is all.
    const auto install = parent_folder(updater_folder);
    if (!install) {
        return fail(k_text_install_folder_invalid);
    }
    auto guard = verify_install_tree(*install, false);
    if (!guard) {
        return fail(k_text_folder_check_failed + guard.error().text);
    }
    if (!executable) {
        return {};
    }
    auto normal = normalize_update_path(*executable);
    if (!normal) {
        return std::unexpected(normal.error());
    }
    std::string error;
    const auto real_install = canonical(*install, error);
    if (!real_install) {
        return fail(error);
    }
    const auto real_executable = canonical(*normal, error);
    if (!real_executable) {
        return fail(error);
    }
    struct stat info {};
    // The executable must resolve inside the resolved installation. It must also stat, following
    // links, to a regular file.
    if (!is_within(*real_install, *real_executable) || ::stat(normal->c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return fail(k_executable_outside_installation);
    }
    return {};
}

void clean_update_folder(std::string_view folder,
                         const std::optional<SemanticVersion>& keep_version) {
    const std::string folder_z(folder);
    // An unreadable or missing folder is skipped silently. Removal errors are ignored too.
    DIR* dir = ::opendir(folder_z.c_str());
    if (dir == nullptr) {
        return;
    }
    const int dirfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        SemanticVersion version;
        // "." and ".." never parse as package names. The package matching keep_version survives.
        if (!is_package_name(entry->d_name, version) ||
            (keep_version && *keep_version == version)) {
            continue;
        }
        // Files only: a folder of such a name stays.
        [[maybe_unused]] const int removed = ::unlinkat(dirfd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace orvane::update

/*
 * Keeps verified pet images in a protected cache folder. A read opens only listed entries, checks
 * the size, the RIFF/WEBP header and the SHA-256 against the asset record, and deletes a file that
 * fails. A save verifies first, writes a uniquely named fragment, flushes it and renames it into
 * place without replacing, and falls back to an already cached copy when the rename fails. The
 * sweep deletes unlisted images and leftover fragments once they pass their age limits, and the
 * reserve check compares free space with the asset size plus a margin.
 */
#include "pet/pet_asset_cache.h"

#include "pet/pet_asset_manifest.h"
#include "storage/protected_path.h"
#include "storage/protected_root.h"
#include "support/hash.h"
#include "support/unique_fd.h"
#include "support/uuid.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::pet {
namespace {

using storage::Access;
using storage::Creation;
using storage::ProtectedRoot;

constexpr std::string_view k_image_suffix = ".webp";
constexpr std::string_view k_fragment_suffix = ".part";
constexpr std::size_t k_uuid_text_length = 36;

void note(const char* line) {
    std::fprintf(stderr, "%s\n", line);
}

Result<ProtectedRoot> open_cache_root(const std::filesystem::path& folder) {
    return storage::open_protected_root(folder.string(), Creation::create);
}

// Reads from the start of `fd` until its end or `limit` bytes, whichever comes first.
Result<Bytes> read_at_most(int fd, std::uint64_t limit) {
    // The buffer is allocated at the full limit and shrunk to what was read; each pread starts at
    // the fill offset, so the descriptor's file position is not used.
    Bytes bytes(static_cast<std::size_t>(limit));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = retry_eintr([&] {
            return ::pread(fd, bytes.data() + filled, bytes.size() - filled,
                           static_cast<off_t>(filled));
        });
        if (count < 0) {
            return fail(k_cache_read_failed_text);
        }
        // A zero count is end of file, which ends the read early.
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

bool write_all(int fd, ByteView bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = retry_eintr(
            [&] { return ::write(fd, bytes.data() + written, bytes.size() - written); });
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (count <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Names the fragment "<sha256>.<uuid>.part", the pattern stray_age_limit recognises, so a fragment
// left behind is swept later.
std::string fragment_name(const records::Asset& asset) {
    return asset.sha256 + "." + Uuid::new_v4().to_string() + std::string(k_fragment_suffix);
}

// Length plus a parse-and-print round trip means any text that prints back differently is
// rejected.
bool is_canonical_uuid_text(std::string_view text) {
    if (text.size() != k_uuid_text_length) {
        return false;
    }
    const auto parsed = Uuid::parse(text);
    return parsed.has_value() && parsed->to_string() == text;
}

// Writes the fragment and publishes it; answers the failure of step write/flush or rename.
Result<void> write_and_publish(const ProtectedRoot& root, const records::Asset& asset,
                               ByteView bytes, const std::string& fragment_path, int fd) {
    if (!write_all(fd, bytes)) {
        return fail(k_cache_save_failed_text);
    }
    if (auto flushed = storage::flush_protected_file(fd); !flushed) {
        return fail(k_cache_save_failed_text);
    }
    // Replace::no makes the rename fail when asset.file already exists.
    return storage::rename_in_protected_root(
        root, fd, fragment_path, storage::join_path(root.path(), asset.file), storage::Replace::no);
}

} // namespace

Result<void> verify_pet_asset_bytes(const records::Asset& asset, ByteView bytes) {
    // The size test runs first, so the header reads at offsets 0 and 8 only happen for bytes of
    // the recorded length.
    const bool sized = bytes.size() >= k_min_asset_bytes && bytes.size() == asset.bytes;
    if (!sized || as_text(bytes.subspan(0, 4)) != "RIFF" ||
        as_text(bytes.subspan(8, 4)) != "WEBP" || sha256_hex(bytes) != asset.sha256) {
        return fail(k_asset_check_failed_text);
    }
    return {};
}

Result<std::optional<Bytes>> read_cached_pet_asset(const std::filesystem::path& folder,
                                                   const records::Asset& asset) {
    auto root = open_cache_root(folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    const std::string path = storage::join_path(root->path(), asset.file);
    // Only a name the listing shows is opened: nothing is created or followed on a guess.
    auto listed = storage::protected_entry_exists(*root, path);
    if (!listed) {
        return std::unexpected(listed.error());
    }
    if (!*listed) {
        return std::optional<Bytes>();
    }
    auto fd = storage::open_protected_file(*root, path, {});
    if (!fd) {
        return std::unexpected(fd.error());
    }
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) {
        return fail(k_cache_read_failed_text);
    }
    Bytes bytes;
    // When the size differs from the record, nothing is read; the empty buffer then fails
    // verification and the file is deleted.
    if (static_cast<std::uint64_t>(info.st_size) == asset.bytes) {
        // One byte more than expected shows a file that grew after its size was read.
        auto read = read_at_most(fd->get(), asset.bytes + 1);
        if (!read) {
            return std::unexpected(read.error());
        }
        bytes = std::move(*read);
    }
    if (verify_pet_asset_bytes(asset, bytes)) {
        return std::optional<Bytes>(std::move(bytes));
    }
    // A file that fails verification is deleted and reads as a cache miss.
    auto deleted = storage::delete_protected_file(*root, std::move(*fd), path);
    if (!deleted) {
        return std::unexpected(deleted.error());
    }
    return std::optional<Bytes>();
}

Result<Bytes> save_pet_asset(const std::filesystem::path& folder, const records::Asset& asset,
                             Bytes bytes) {
    // The bytes are verified before any file is created, so bad bytes leave nothing on disk.
    if (auto checked = verify_pet_asset_bytes(asset, bytes); !checked) {
        return std::unexpected(checked.error());
    }
    auto root = open_cache_root(folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    const std::string fragment_path = storage::join_path(root->path(), fragment_name(asset));
    auto fd = storage::open_protected_file(
        *root, fragment_path, {.access = Access::write, .creation = Creation::create_new});
    if (!fd) {
        return std::unexpected(fd.error());
    }
    auto published = write_and_publish(*root, asset, bytes, fragment_path, fd->get());
    if (published) {
        return bytes;
    }
    // A fragment that cannot be deleted is only reported; the sweep removes it once it passes its
    // age limit.
    if (auto removed = storage::delete_protected_file(*root, std::move(*fd), fragment_path);
        !removed) {
        note(k_fragment_left_line);
    }
    // Another fetch (or another process) may have published the same image first.
    auto cached = read_cached_pet_asset(folder, asset);
    if (!cached) {
        return std::unexpected(cached.error());
    }
    // With no valid cached copy either, the answer is the error from the write or rename.
    if (!cached->has_value()) {
        return std::unexpected(published.error());
    }
    return std::move(**cached);
}

std::optional<std::chrono::seconds> stray_age_limit(std::string_view name,
                                                    const ManifestFileNames& manifest_files) {
    // Every candidate is plain ASCII, so a name that is not valid Unicode is never one.
    if (name.size() <= 4) {
        return std::nullopt;
    }
    if (name.ends_with(k_image_suffix)) {
        // An image name is exactly 64 hex digits plus ".webp", 69 bytes; images the manifest lists
        // are kept whatever their age.
        const bool image_name =
            name.size() == 64 + k_image_suffix.size() && is_lower_hex_sha256(name.substr(0, 64));
        if (!image_name || manifest_files.contains(name)) {
            return std::nullopt;
        }
        return k_stray_image_age;
    }
    if (name.ends_with(k_fragment_suffix)) {
        // For "<64 hex>.<36-char uuid>.part", 106 bytes, dot is 64 and uuid_end is 101, so the
        // uuid is the 36 bytes starting at 65.
        const std::size_t dot = name.find('.');
        const std::string_view hash = name.substr(0, dot);
        const std::size_t uuid_end = name.size() - k_fragment_suffix.size();
        // dot >= uuid_end also covers a name with no dot, where find gives npos, before the uuid
        // substring is taken.
        if (!is_lower_hex_sha256(hash) || dot >= uuid_end ||
            !is_canonical_uuid_text(name.substr(dot + 1, uuid_end - dot - 1))) {
            return std::nullopt;
        }
        return k_stray_fragment_age;
    }
    return std::nullopt;
}

Result<void> sweep_pet_asset_cache(const std::filesystem::path& folder,
                                   const ManifestFileNames& manifest_files,
                                   std::chrono::system_clock::time_point now) {
    auto root = open_cache_root(folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto names = storage::scan_protected_dir(*root);
    if (!names) {
        return std::unexpected(names.error());
    }
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    for (const std::string& name : *names) {
        const auto limit = stray_age_limit(name, manifest_files);
        if (!limit) {
            continue;
        }
        const std::string path = storage::join_path(root->path(), name);
        // Opening checks the identity (a regular file with one link, reached without a link).
        auto fd = storage::open_protected_file(*root, path, {});
        if (!fd) {
            note(k_entry_retained_line);
            continue;
        }
        auto identity = storage::check_file_identity(fd->get());
        if (!identity) {
            note(k_entry_retained_line);
            continue;
        }
        // last_write_time is read as nanoseconds since the epoch, the same unit now is converted
        // to.
        const std::chrono::nanoseconds written{
            static_cast<std::int64_t>(identity->last_write_time)};
        if (written > now_ns) {
            continue; // dated in the future: a clock moved back, not an old file
        }
        // An entry exactly at its limit is kept; only an age beyond the limit leads to deletion.
        if (now_ns - written <= *limit) {
            continue;
        }
        if (auto deleted = storage::delete_protected_file(*root, std::move(*fd), path); !deleted) {
            note(k_entry_retained_line);
        }
    }
    // Entries that could not be opened, checked or deleted are reported and kept; the sweep itself
    // still succeeds.
    return {};
}

Result<void> check_pet_cache_reserve(std::uint64_t free_bytes, std::uint64_t asset_bytes) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // The sum saturates: when asset_bytes is within the reserve of the top, the need becomes the
    // maximum instead of wrapping to a small number, so almost any free_bytes fails.
    const std::uint64_t needed =
        asset_bytes > most - k_cache_reserve_bytes ? most : asset_bytes + k_cache_reserve_bytes;
    if (free_bytes < needed) {
        return fail(k_cache_reserve_short_text);
    }
    return {};
}

} // namespace orvane::pet

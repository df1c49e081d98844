#include "storage/atomic_commit.h"

#include "storage/cache_codes.h"
#include "storage/cache_file_read.h"
#include "storage/protected_path.h"
#include "support/uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

namespace orvane::storage {
namespace {

bool write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Removes a file this commit made; a failure leaves nothing more to do about it.
void discard(const ProtectedRoot& root, UniqueFd fd, const std::string& path) {
    (void)delete_protected_file(root, std::move(fd), path);
}

// True when a rename failure came after the file had already moved (the folder flush failed).
bool moved_before_failing(const Error& error) {
    const std::string moved_prefix = std::string(k_text_move_failed) + "：";
    return error.text.starts_with(moved_prefix);
}

void report_new_content_in_place(std::string_view target_name, std::string_view why) {
    std::fprintf(stderr, "%s\n",
                 fmt::format("commit of {}: the new content is in place, but flushing it to "
                             "disk failed: {}",
                             target_name, why)
                     .c_str());
}

} // namespace

std::string new_temp_cache_name() {
    return std::string(k_temp_file_prefix) + Uuid::new_v4().to_simple() + k_temp_file_suffix;
}

Result<UniqueFd> write_temp_cache_file(const ProtectedRoot& root, std::string_view name,
                                       ByteView bytes) {
    auto exists = student_cache_file_exists(root, name);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    if (*exists) {
        return fail(k_cache_write_failed);
    }
    const std::string path = join_path(root.path(), name);
    // create_new: a name that appeared since the listing is refused, never opened and then
    // deleted as if it were ours.
    auto fd = open_protected_file(root, path, {Access::write, Creation::create_new});
    if (!fd) {
        return fail(k_cache_write_failed);
    }
    auto identity = check_file_identity(fd->get());
    if (!identity || identity->size != 0 || !write_all(fd->get(), bytes) ||
        !flush_protected_file(fd->get()) || !flush_protected_dir(root)) {
        discard(root, std::move(*fd), path);
        return fail(k_cache_write_failed);
    }
    auto same = cache_file_equals(fd->get(), bytes);
    if (!same) {
        discard(root, std::move(*fd), path);
        return std::unexpected(same.error());
    }
    if (!*same) {
        discard(root, std::move(*fd), path);
        return fail(k_cache_write_failed);
    }
    return std::move(*fd);
}

Result<void> commit_cache_file(const ProtectedRoot& root, std::string_view target_name,
                               ByteView bytes) {
    const std::string temp_name = new_temp_cache_name();
    auto fd = write_temp_cache_file(root, temp_name, bytes);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    const std::string temp_path = join_path(root.path(), temp_name);
    const std::string target_path = join_path(root.path(), target_name);

    auto exists = protected_entry_exists(root, target_path);
    if (!exists) {
        discard(root, std::move(*fd), temp_path);
        return fail(k_cache_commit_failed);
    }
    // Only a plain single-link file is replaced: a link or a second name would let the new
    // content, or the loss of the old, reach a file outside the root.
    if (*exists && !open_protected_file(root, target_path, {})) {
        discard(root, std::move(*fd), temp_path);
        return fail(k_cache_commit_failed);
    }
    auto renamed = rename_in_protected_root(root, fd->get(), temp_path, target_path, Replace::yes);
    if (!renamed) {
        if (moved_before_failing(renamed.error())) {
            report_new_content_in_place(target_name, renamed.error().text);
            return fail(k_cache_commit_failed);
        }
        discard(root, std::move(*fd), temp_path);
        return fail(k_cache_commit_failed);
    }
    if (auto flushed = flush_protected_file(fd->get()); !flushed) {
        report_new_content_in_place(target_name, flushed.error().text);
        return fail(k_cache_commit_failed);
    }
    return {};
}

} // namespace orvane::storage

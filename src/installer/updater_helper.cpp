/*
 * Places, checks and records the updater copy kept under "<install folder>/updater".
 * publish_updater_helper makes that folder and keeps an existing copy whose SHA-256 already equals
 * payload.digest. Otherwise it publishes the payload atomically as an executable and hashes the
 * result again to confirm it. verify_helper_payload opens the copy through verify_install_file and
 * hands back that descriptor only when its hex digest matches. write_installation_receipt
 * atomically publishes the JSON receipt beside the copy. Folder creation, hashing and opening are
 * retried through retry_transient on the caller's clock.
 */
#include "installer/updater_helper.h"

#include "installer/install_log.h"
#include "platform/executable.h"
#include "storage/protected_path.h"
#include "support/os_error.h"

#include "json/writer.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvane::installer {
namespace {

constexpr char k_updater_folder[] = "updater";
constexpr char k_receipt_name[] = "installation.json";

// mkdir -p; an existing folder is fine. Every folder made here, and the updater folder in any
// case, is 0755 whatever the umask: users' relaunch watchers run from the updater folder and
// read the update's status in it. The folder is changed through a descriptor that is not a
// link's.
OsResult<void> create_folders(std::string_view folder) {
    // Every name is added after a '/', so the path being built is always absolute: names "opt" and
    // "orvane" give "/opt" and then "/opt/orvane".
    std::string so_far;
    for (const std::string& name : storage::split_path(folder).names) {
        so_far += '/' + name;
        if (::mkdir(so_far.c_str(), 0755) == 0) {
            // mkdir's mode is masked by the umask, so a folder made here is set to 0755
            // explicitly. An existing folder keeps its mode, except the last one, which gets
            // fchmod below.
            if (::chmod(so_far.c_str(), 0755) != 0) {
                return std::unexpected(os_failure(errno));
            }
        } else if (errno != EEXIST) {
            return std::unexpected(os_failure(errno));
        }
    }
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so the fchmod
    // changes the folder itself rather than a link target.
    const UniqueFd made(retry_eintr(
        [&] { return ::open(so_far.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!made) {
        return std::unexpected(os_failure(errno));
    }
    if (::fchmod(made.get(), 0755) != 0) {
        return std::unexpected(os_failure(errno));
    }
    return {};
}

std::string failure_detail(std::string_view stage, const OsFailure& failure) {
    return format_install_failure(stage, failure.code, failure.text);
}

} // namespace

std::string updater_helper_path(std::string_view install_folder, std::string_view version) {
    return storage::join_path(storage::join_path(install_folder, k_updater_folder),
                              std::string(platform::k_updater_name_prefix) + std::string(version));
}

Result<void> publish_updater_helper(std::string_view install_folder, const MainPayload& payload,
                                    Clock& clock) {
    const std::string folder = storage::join_path(install_folder, k_updater_folder);
    const std::string path = updater_helper_path(install_folder, payload.version);
    auto created = retry_transient(clock, [&] { return create_folders(folder); });
    if (!created) {
        return fail(failure_detail(k_stage_create_updater_directory, created.error()));
    }
    struct stat info {};
    // A stat failure with ENOENT or ENOTDIR means there is no copy yet. Any other error stops the
    // step before anything is written.
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT && errno != ENOTDIR) {
        return fail(os_error_text(errno));
    }
    if (exists) {
        auto same =
            retry_transient(clock, [&] { return file_matches_sha256(path, payload.digest); });
        if (!same) {
            return fail(failure_detail(k_stage_inspect_existing_helper, same.error()));
        }
        // An identical copy is left untouched and logged as reused, so repeating "prepare" does
        // not replace it.
        if (*same) {
            append_install_log(install_folder, k_stage_prepare_helper,
                               "result=reused-identical-helper", clock);
            return {};
        }
    }
    auto published =
        publish_file_atomically(folder, path, payload.content, FileMode::executable, clock);
    if (!published) {
        return fail(failure_detail(k_stage_publish_helper, published.error()));
    }
    // The digest check after publishing confirms the bytes on disk equal the payload. A mismatch
    // fails the step instead of being logged as ok.
    auto same = retry_transient(clock, [&] { return file_matches_sha256(path, payload.digest); });
    if (!same) {
        return fail(same.error().text);
    }
    if (!*same) {
        return fail(k_helper_hash_mismatch);
    }
    append_install_log(install_folder, k_stage_prepare_helper, "result=ok", clock);
    return {};
}

Result<UniqueFd> verify_helper_payload(std::string_view install_folder, const MainPayload& payload,
                                       Clock& clock) {
    const std::string path = updater_helper_path(install_folder, payload.version);
    // The caller gets the same descriptor that is hashed below, so later steps use exactly the
    // file that was checked.
    auto fd = retry_transient(clock, [&] { return verify_install_file(path); });
    if (!fd) {
        return fail(k_helper_open + fd.error().text);
    }
    auto digest = file_sha256_hex(fd->get());
    if (!digest) {
        return fail(digest.error().text);
    }
    if (*digest != payload.digest) {
        return fail(k_helper_payload_mismatch);
    }
    return std::move(*fd);
}

// Version and digest go through append_quoted. For example, version 1.2.3 yields
// {"schema":1,"version":"1.2.3","sha256":"<digest>"}.
std::string installation_receipt_text(const MainPayload& payload) {
    std::string text = "{\"schema\":1,\"version\":";
    json::append_quoted(text, payload.version);
    text += ",\"sha256\":";
    json::append_quoted(text, payload.digest);
    text += '}';
    return text;
}

Result<void> write_installation_receipt(std::string_view install_folder, const MainPayload& payload,
                                        Clock& clock) {
    const std::string folder = storage::join_path(install_folder, k_updater_folder);
    const std::string text = installation_receipt_text(payload);
    // The receipt is published as data rather than executable, is not wrapped in retry_transient,
    // and its failure text is prefixed with k_receipt_commit.
    auto published = publish_file_atomically(folder, storage::join_path(folder, k_receipt_name),
                                             as_bytes(text), FileMode::data, clock);
    if (!published) {
        return fail(k_receipt_commit + published.error().text);
    }
    return {};
}

} // namespace orvane::installer

#include "storage/protected_root.h"

#include "storage/protected_path.h"
#include "storage/verification_state.h"
#include "support/os_error.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::storage {
namespace {

constexpr std::uint32_t k_status_unsuccessful = 0xc0000001;
constexpr std::uint32_t k_status_access_denied = 0xc0000022;
constexpr std::uint32_t k_status_name_not_found = 0xc0000034;
constexpr std::uint32_t k_status_name_collision = 0xc0000035;
constexpr std::uint32_t k_status_file_is_a_directory = 0xc00000ba;
constexpr std::uint32_t k_status_not_a_directory = 0xc0000103;

// The NT status that the Windows build reports for the same situation, so that a message
// reads the same on both.
std::uint32_t nt_status_for(int error_number) {
    switch (error_number) {
    case ENOENT:
        return k_status_name_not_found;
    case EEXIST:
        return k_status_name_collision;
    case EACCES:
    case EPERM:
        return k_status_access_denied;
    case ENOTDIR:
        return k_status_not_a_directory;
    case EISDIR:
        return k_status_file_is_a_directory;
    default:
        return k_status_unsuccessful;
    }
}

std::string status_text(const char* start, std::uint32_t status) {
    return std::string(start) + nt_status_text(status) + k_text_status_end;
}

// openat2 confined to the folder and refusing every link; the name is a single checked name,
// so plain openat with O_NOFOLLOW means the same where the kernel lacks openat2.
int open_beneath(int parent, const std::string& name, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd =
        retry_eintr([&] { return ::syscall(SYS_openat2, parent, name.c_str(), &how, sizeof how); });
    if (fd == -1 && errno == ENOSYS) {
        return retry_eintr([&] { return ::openat(parent, name.c_str(), flags, mode); });
    }
    return static_cast<int>(fd);
}

std::uint64_t nanoseconds(const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(time.tv_nsec);
}

// 0 when `name` in the folder `dirfd` still names the file `fd` was opened as, else the error
// number that says why not. Linux renames and deletes by name, so a name swapped after the
// open must not make us move or remove a file that was never checked.
int name_mismatch(int dirfd, const std::string& name, int fd) {
    struct stat by_fd {};
    struct stat by_name {};
    if (::fstat(fd, &by_fd) != 0 ||
        ::fstatat(dirfd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (by_fd.st_dev != by_name.st_dev || by_fd.st_ino != by_name.st_ino) {
        return ENOENT;
    }
    return 0;
}

} // namespace

Result<void> require_plain_directory(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(os_error_text(errno));
    }
    if (S_ISLNK(info.st_mode)) {
        return fail(k_text_folder_link);
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(k_text_not_directory);
    }
    return {};
}

Result<UniqueFd> nt_open_relative(int parent, std::string_view name, OpenKind kind,
                                  Creation creation, Access access) {
    if (auto plain = require_plain_directory(parent); !plain) {
        return std::unexpected(plain.error());
    }
    if (!is_single_safe_name(name)) {
        return fail(k_text_not_single_name);
    }
    const std::string name_z(name);
    int fd = -1;
    switch (kind) {
    case OpenKind::directory: {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        fd = open_beneath(parent, name_z, flags, 0);
        if (fd < 0 && errno == ENOENT && creation != Creation::open_existing) {
            if (::mkdirat(parent, name_z.c_str(), 0700) != 0 && errno != EEXIST) {
                return fail(status_text(k_text_open_status, nt_status_for(errno)));
            }
            // The new name must survive a crash before anything is placed inside it.
            if (::fsync(parent) != 0) {
                return fail(status_text(k_text_open_status, nt_status_for(errno)));
            }
            fd = open_beneath(parent, name_z, flags, 0);
        }
        break;
    }
    case OpenKind::file: {
        // Non-blocking, so that a FIFO planted under the name cannot hang the open; no
        // controlling terminal from a planted device either.
        const int flags = (access == Access::write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC |
                          O_NONBLOCK | O_NOCTTY;
        if (creation != Creation::open_existing) {
            fd = open_beneath(parent, name_z, flags | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno == EEXIST && creation == Creation::create) {
                // Creating a file that exists opens it as it is, never truncated.
                fd = open_beneath(parent, name_z, flags, 0);
            }
        } else {
            fd = open_beneath(parent, name_z, flags, 0);
        }
        break;
    }
    case OpenKind::attributes_only:
        fd = open_beneath(parent, name_z, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
        break;
    }
    if (fd < 0) {
        // O_DIRECTORY meets a trailing link before O_NOFOLLOW does and says ENOTDIR: ask
        // what the name is, so that a link is reported as a link.
        if (errno == ENOTDIR && kind == OpenKind::directory) {
            struct stat info {};
            const int saved = errno;
            errno = ::fstatat(parent, name_z.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISLNK(info.st_mode)
                        ? ELOOP
                        : saved;
        }
        if (errno == ELOOP) {
            return fail(kind == OpenKind::directory ? k_text_folder_link : k_text_not_regular_file);
        }
        return fail(status_text(k_text_open_status, nt_status_for(errno)));
    }
    return UniqueFd(fd);
}

Result<ProtectedRoot> open_protected_root(std::string_view path, Creation creation) {
    if (path.empty() || path.front() != '/') {
        return fail(k_text_not_absolute);
    }
    std::vector<UniqueFd> handles;
    UniqueFd volume(retry_eintr([] { return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!volume) {
        return fail(with_os_error(k_text_volume_root, errno));
    }
    struct stat info {};
    if (::fstat(volume.get(), &info) != 0) {
        return fail(os_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(k_text_folder_link);
    }
    handles.push_back(std::move(volume));

    std::string so_far = "/";
    for (const std::string& name : split_path(path).names) {
        if (name == "..") {
            return fail(k_text_unsafe_path);
        }
        if (so_far.back() != '/') {
            so_far += '/';
        }
        so_far += name;
        auto folder = nt_open_relative(handles.back().get(), name, OpenKind::directory, creation,
                                       Access::read);
        if (!folder) {
            // A link along the path is reported as such, the way the check of an opened
            // folder reports it, not as a failed open of the path so far.
            if (folder.error().text == k_text_folder_link) {
                return std::unexpected(folder.error());
            }
            return fail(so_far + ": " + folder.error().text);
        }
        if (auto plain = require_plain_directory(folder->get()); !plain) {
            return std::unexpected(plain.error());
        }
        handles.push_back(std::move(*folder));
    }
    return ProtectedRoot(std::string(path), std::move(handles));
}

namespace {

// O_DIRECTORY without following any link: what opens is a folder named `name` in the root.
Result<UniqueFd> open_folder_in(const ProtectedRoot& root, std::string_view name) {
    if (root.handles().empty()) {
        return fail(k_text_root_not_open);
    }
    return nt_open_relative(root.folder_fd(), name, OpenKind::directory, Creation::open_existing,
                            Access::read);
}

} // namespace

Result<ProtectedRoot> open_protected_subdir(const ProtectedRoot& root, std::string_view name) {
    auto folder = open_folder_in(root, name);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (auto plain = require_plain_directory(folder->get()); !plain) {
        return std::unexpected(plain.error());
    }
    std::vector<UniqueFd> handles;
    for (const UniqueFd& handle : root.handles()) {
        UniqueFd copy(::fcntl(handle.get(), F_DUPFD_CLOEXEC, 0));
        if (!copy) {
            return fail(os_error_text(errno));
        }
        handles.push_back(std::move(copy));
    }
    handles.push_back(std::move(*folder));
    return ProtectedRoot(join_path(root.path(), name), std::move(handles));
}

Result<ProtectedRoot> open_protected_leaf(const ProtectedRoot& root, std::string_view name) {
    auto folder = open_folder_in(root, name);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    std::vector<UniqueFd> handles;
    handles.push_back(std::move(*folder));
    return ProtectedRoot(join_path(root.path(), name), std::move(handles));
}

namespace {

// The identity in `info`, or the refusal of a file that is not a regular file with one link.
Result<FileIdentity> identity_of(const struct stat& info) {
    // Folders, links, FIFOs, sockets and devices are all refused alike: only a regular file
    // has content we can check.
    if (!S_ISREG(info.st_mode)) {
        return fail(k_text_not_regular_file);
    }
    // A second name would let a writer outside the root change the file we checked.
    if (info.st_nlink != 1) {
        return fail(k_text_hard_link);
    }
    return FileIdentity{
        .size = static_cast<std::uint64_t>(info.st_size),
        .last_write_time = nanoseconds(info.st_mtim),
        .file_index = static_cast<std::uint64_t>(info.st_ino),
        .volume_serial = static_cast<std::uint64_t>(info.st_dev),
        .change_time = static_cast<std::int64_t>(nanoseconds(info.st_ctim)),
    };
}

} // namespace

Result<FileIdentity> check_file_identity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(os_error_text(errno));
    }
    return identity_of(info);
}

std::optional<FileIdentity> stat_protected_name(const ProtectedRoot& root, std::string_view name) {
    if (root.handles().empty() || !is_single_safe_name(name)) {
        return std::nullopt;
    }
    const std::string name_z(name);
    struct stat info {};
    if (::fstatat(root.folder_fd(), name_z.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    auto identity = identity_of(info);
    if (!identity) {
        return std::nullopt;
    }
    return *identity;
}

Result<UniqueFd> open_protected_file(const ProtectedRoot& root, std::string_view path,
                                     FileOpen mode) {
    if (!parent_is(path, root.path())) {
        return fail(k_text_file_outside_root);
    }
    if (root.handles().empty()) {
        return fail(k_text_root_not_open);
    }
    const auto name = final_name(path);
    if (!name) {
        return fail(k_text_name_invalid);
    }
    auto file =
        nt_open_relative(root.folder_fd(), *name, OpenKind::file, mode.creation, mode.access);
    if (!file) {
        return std::unexpected(file.error());
    }
    if (auto identity = check_file_identity(file->get()); !identity) {
        return std::unexpected(identity.error());
    }
    // Now that it is known to be a regular file, reads and writes may block as usual.
    const int flags = ::fcntl(file->get(), F_GETFL);
    if (flags < 0 || ::fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(os_error_text(errno));
    }
    return file;
}

Result<FileIdentity> read_protected_file_identity(const ProtectedRoot& root,
                                                  std::string_view path) {
    if (!parent_is(path, root.path())) {
        return fail(k_text_identity_path_invalid);
    }
    if (root.handles().empty()) {
        return fail(k_text_root_not_open);
    }
    const auto name = final_name(path);
    if (!name) {
        return fail(k_text_name_invalid);
    }
    if (!is_single_safe_name(*name)) {
        return fail(k_text_not_single_name);
    }
    // One status query of the name, not followed if it is a link: the same answer as opening
    // it for its attributes alone, at a third of the system calls (a scan makes one per file).
    struct stat info {};
    if (::fstatat(root.folder_fd(), name->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(status_text(k_text_open_status, nt_status_for(errno)));
    }
    return identity_of(info);
}

Result<bool> protected_entry_exists(const ProtectedRoot& root, std::string_view path) {
    if (!parent_is(path, root.path())) {
        return fail(k_text_entry_path_invalid);
    }
    const auto name = final_name(path);
    if (!name) {
        return fail(k_text_name_invalid);
    }
    auto names = scan_protected_dir(root);
    if (!names) {
        return std::unexpected(names.error());
    }
    for (const std::string& listed : *names) {
        if (listed == *name) {
            return true;
        }
    }
    return false;
}

Result<void> rename_in_protected_root(const ProtectedRoot& root, int fd, std::string_view source,
                                      std::string_view target, Replace replace) {
    if (auto identity = check_file_identity(fd); !identity) {
        return std::unexpected(identity.error());
    }
    const auto source_parent = parent_parts(source);
    const auto target_parent = parent_parts(target);
    if (!source_parent || !target_parent || *source_parent != *target_parent ||
        !parent_is(target, root.path())) {
        return fail(k_text_move_outside_root);
    }
    const auto target_name = final_name(target);
    if (!target_name) {
        return fail(k_text_target_name_invalid);
    }
    const auto source_name = final_name(source);
    if (!source_name) {
        return fail(k_text_name_invalid);
    }
    // The target is a name like any other opened in a root: one checked name, never a path.
    if (!is_single_safe_name(*target_name) || !is_single_safe_name(*source_name)) {
        return fail(k_text_not_single_name);
    }
    if (root.handles().empty()) {
        return fail(k_text_rename_root_not_open);
    }
    const int dirfd = root.folder_fd();
    if (const int mismatch = name_mismatch(dirfd, *source_name, fd); mismatch != 0) {
        return fail(status_text(k_text_move_status, nt_status_for(mismatch)));
    }
    const unsigned flags = replace == Replace::yes ? 0 : RENAME_NOREPLACE;
    if (::renameat2(dirfd, source_name->c_str(), dirfd, target_name->c_str(), flags) != 0) {
        return fail(status_text(k_text_move_status, nt_status_for(errno)));
    }
    forget_verified_file(source);
    if (::fsync(dirfd) != 0) {
        return fail(with_os_error(k_text_move_failed, errno));
    }
    return {};
}

Result<void> delete_protected_file(const ProtectedRoot& root, UniqueFd fd, std::string_view path) {
    if (auto identity = check_file_identity(fd.get()); !identity) {
        return std::unexpected(identity.error());
    }
    if (!parent_is(path, root.path())) {
        return fail(k_text_file_outside_root);
    }
    const auto name = final_name(path);
    if (!name) {
        return fail(k_text_name_invalid);
    }
    if (!is_single_safe_name(*name)) {
        return fail(k_text_not_single_name);
    }
    if (root.handles().empty()) {
        return fail(k_text_root_not_open);
    }
    const int dirfd = root.folder_fd();
    if (const int mismatch = name_mismatch(dirfd, *name, fd.get()); mismatch != 0) {
        return fail(with_os_error(k_text_delete_failed, mismatch));
    }
    if (::unlinkat(dirfd, name->c_str(), 0) != 0) {
        return fail(with_os_error(k_text_delete_failed, errno));
    }
    fd.reset();
    forget_verified_file(path);
    if (::fsync(dirfd) != 0) {
        return fail(with_os_error(k_text_delete_failed, errno));
    }
    return {};
}

Result<void> flush_protected_file(int fd) {
    if (retry_eintr([&] { return ::fsync(fd); }) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

Result<void> flush_protected_dir(const ProtectedRoot& root) {
    if (root.handles().empty()) {
        return fail(k_text_root_not_open);
    }
    return flush_protected_file(root.folder_fd());
}

} // namespace orvane::storage

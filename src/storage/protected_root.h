// Protected roots: an absolute folder held open as a chain of folder descriptors from "/"
// down, each folder opened relative to its parent by one checked name without following any
// link. Every file of the program's data, cache and installation folders is opened, listed,
// renamed and deleted through these operations by one name relative to the root's last
// descriptor, never by its full path, so a link planted anywhere along the way cannot redirect
// a read or a write. A file descriptor handed out here has passed the identity check: a
// regular file with exactly one link.
//
// Failures are the Chinese texts callers pass on or replace with their own codes.
#pragma once

#include "support/result.h"
#include "support/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::storage {

// The failure texts of this layer. Texts that end in "：" are followed by the system's error
// text; the status texts carry an NT-style status between their two halves.
inline constexpr char k_text_not_absolute[] = "课件缓存必须使用绝对目录。";
inline constexpr char k_text_unsafe_path[] = "课件缓存目录包含不安全的路径。";
inline constexpr char k_text_volume_root[] = "无法保护课件缓存目录";
inline constexpr char k_text_folder_link[] = "课件缓存目录不能使用重解析点或符号链接。";
inline constexpr char k_text_not_directory[] = "课件缓存目录不是普通目录。";
inline constexpr char k_text_not_single_name[] = "课件缓存名称必须是单个安全路径段。";
inline constexpr char k_text_open_status[] = "无法安全访问课件缓存（状态 ";
inline constexpr char k_text_status_end[] = "）。";
inline constexpr char k_text_root_not_open[] = "缓存目录未打开。";
inline constexpr char k_text_rename_root_not_open[] = "受保护的缓存目录未打开。";
inline constexpr char k_text_file_outside_root[] = "课件文件不在受保护的目录内。";
inline constexpr char k_text_identity_path_invalid[] = "课件缓存路径无效。";
inline constexpr char k_text_entry_path_invalid[] = "缓存路径无效。";
inline constexpr char k_text_name_invalid[] = "缓存名称无效。";
inline constexpr char k_text_not_regular_file[] = "课件缓存不是普通文件。";
inline constexpr char k_text_hard_link[] = "课件缓存不能使用硬链接。";
inline constexpr char k_text_listing_incomplete[] = "缓存目录信息不完整。";
inline constexpr char k_text_listing_name_incomplete[] = "缓存目录名称不完整。";
inline constexpr char k_text_listing_record_invalid[] = "缓存目录记录无效。";
inline constexpr char k_text_listing_too_many[] = "缓存目录项目过多。";
inline constexpr char k_text_scan_failed[] = "无法安全扫描课件缓存";
inline constexpr char k_text_move_outside_root[] = "课件缓存只能在原受保护目录内移动。";
inline constexpr char k_text_target_name_invalid[] = "缓存目标名称无效。";
inline constexpr char k_text_move_status[] = "无法安全移动课件缓存（状态 ";
inline constexpr char k_text_move_failed[] = "无法安全移动课件缓存";
inline constexpr char k_text_delete_failed[] = "无法清理课件缓存";

// The most names a listing accepts.
inline constexpr std::size_t k_max_listed_names = 100'000;

// The identity of an open file. Two identities are the same when all five fields are equal.
// Times are nanoseconds since the Unix epoch; the file index is the inode number and the
// volume serial the device number.
struct FileIdentity {
    std::uint64_t size = 0;
    std::uint64_t last_write_time = 0;
    std::uint64_t file_index = 0;
    std::uint64_t volume_serial = 0;
    std::int64_t change_time = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One opened protected folder. Owns its descriptors; destroying it closes them, the first
// one first. Moved, never copied.
class ProtectedRoot {
public:
    ProtectedRoot() = default;
    ProtectedRoot(std::string path, std::vector<UniqueFd> handles)
        : m_path(std::move(path)), m_handles(std::move(handles)) {}
    ~ProtectedRoot() { close(); }
    ProtectedRoot(ProtectedRoot&&) noexcept = default;
    ProtectedRoot& operator=(ProtectedRoot&& other) noexcept {
        if (this != &other) {
            close();
            m_path = std::move(other.m_path);
            m_handles = std::move(other.m_handles);
        }
        return *this;
    }

    // The folder path exactly as the caller gave it.
    const std::string& path() const { return m_path; }
    // "/" first, then one descriptor per folder of the path; the last is the root's own.
    const std::vector<UniqueFd>& handles() const { return m_handles; }
    // The root's own descriptor, or -1 for a root without handles.
    int folder_fd() const { return m_handles.empty() ? -1 : m_handles.back().get(); }

    // Closes every descriptor in chain order.
    void close() {
        for (auto& handle : m_handles) {
            handle.reset();
        }
        m_handles.clear();
    }

private:
    std::string m_path;
    std::vector<UniqueFd> m_handles;
};

enum class OpenKind { file, directory, attributes_only };
// create opens an existing name as it is (folders and files); create_new refuses an existing
// name, so a file that is not ours is never opened, adopted or deleted by mistake.
enum class Creation { open_existing, create, create_new };
enum class Access { read, write };
enum class Replace { no, yes };

// How a file inside a root is opened.
struct FileOpen {
    Access access = Access::read;
    Creation creation = Creation::open_existing;
};

// Opens `path` ("/" followed by folder names) as a root. With create, missing folders are
// made (mode 0700) on the way.
[[nodiscard]] Result<ProtectedRoot> open_protected_root(std::string_view path, Creation creation);

// A new, independent root for the existing sub-folder `name` of `root`.
[[nodiscard]] Result<ProtectedRoot> open_protected_subdir(const ProtectedRoot& root,
                                                          std::string_view name);

// The existing sub-folder `name` of `root` as a root that holds the sub-folder's own descriptor
// alone, not a copy of the chain above it. Every operation on a root acts relative to its last
// descriptor, so it works on this one alike; meant for walks over many sub-folders, where
// copying the chain for each would cost more than the walk.
[[nodiscard]] Result<ProtectedRoot> open_protected_leaf(const ProtectedRoot& root,
                                                        std::string_view name);

// Opens one checked name relative to the folder `parent`. A file is opened non-blocking, so a
// planted FIFO can never hang the open; `open_protected_file` clears the flag after the type
// check. Creating a file that exists opens it without truncating it.
[[nodiscard]] Result<UniqueFd> nt_open_relative(int parent, std::string_view name, OpenKind kind,
                                                Creation creation, Access access);

// Checks that the descriptor is a directory and not a link.
[[nodiscard]] Result<void> require_plain_directory(int fd);

// Opens the file `path` (the root's path joined with one name) inside the root.
[[nodiscard]] Result<UniqueFd> open_protected_file(const ProtectedRoot& root, std::string_view path,
                                                   FileOpen mode);

// The identity of a regular file with exactly one link, read through its descriptor.
[[nodiscard]] Result<FileIdentity> check_file_identity(int fd);

// The identity of `path` inside the root, read by its name without opening it; refused like
// check_file_identity for anything but a regular file with one link.
[[nodiscard]] Result<FileIdentity> read_protected_file_identity(const ProtectedRoot& root,
                                                                std::string_view path);

// The identity of the single name `name` in the root folder, read by name without opening it
// (one system call): none unless it names a regular file with exactly one link. For answering
// from a remembered verification only; anything that reads or moves the file opens it.
std::optional<FileIdentity> stat_protected_name(const ProtectedRoot& root, std::string_view name);

// The names in the root folder, in the order the file system gives them, "." and ".."
// left out. At most 100,000 names.
[[nodiscard]] Result<std::vector<std::string>> scan_protected_dir(const ProtectedRoot& root);

// True when the root folder lists exactly the final name of `path` (byte for byte).
[[nodiscard]] Result<bool> protected_entry_exists(const ProtectedRoot& root, std::string_view path);

// Renames the open file `fd`, found under `source`, to `target` in the same root, replacing an
// existing target only with Replace::yes. Refused when `source` no longer names the open file.
// The folder is flushed afterwards and the source path's verification record forgotten.
[[nodiscard]] Result<void> rename_in_protected_root(const ProtectedRoot& root, int fd,
                                                    std::string_view source,
                                                    std::string_view target, Replace replace);

// Removes the open file `fd`, found under `path`, from the root; the descriptor is closed on
// every way out. Refused when `path` no longer names the open file. The folder is flushed
// afterwards and the path's verification record forgotten.
[[nodiscard]] Result<void> delete_protected_file(const ProtectedRoot& root, UniqueFd fd,
                                                 std::string_view path);

// Forces a file's content to disk.
[[nodiscard]] Result<void> flush_protected_file(int fd);

// Forces the root folder's names (creations, renames, deletions) to disk.
[[nodiscard]] Result<void> flush_protected_dir(const ProtectedRoot& root);

} // namespace orvane::storage

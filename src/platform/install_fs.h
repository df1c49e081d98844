// What the installation-folder trust check needs of the file system: the kind of volume a
// folder lies on, entries opened as themselves (never through a link), their type and link
// facts, folder listings, and each entry's access rights written as a self-relative security
// descriptor. Linux has owners, mode bits and POSIX ACLs rather than descriptors; they are
// translated here into the descriptor form so that the trust rules above read one format.
//
// Nothing here judges trust, and nothing here changes the file system (apart from raising the
// process's soft limit of open descriptors to its hard limit).
#pragma once

#include "support/unique_fd.h"

#include <cstdint>
#include <expected>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::platform {

// A failed system call: its errno.
template <class T>
using SysResult = std::expected<T, int>;

enum class VolumeClass {
    // A local disk file system that keeps owners and ACLs: ext4, xfs, btrfs.
    fixed_with_acl,
    // Network, FUSE, memory-backed, or on a removable block device.
    not_fixed,
    // Anything else (vfat, exfat, overlay, ...).
    no_acl,
};

// The class of the volume that holds `path` (statfs, following links).
[[nodiscard]] SysResult<VolumeClass> classify_volume(const std::string& path);

// "/" opened as a path-only descriptor.
[[nodiscard]] SysResult<UniqueFd> open_install_root();

// The single name `name` in the folder `parent`, opened path-only; a link is opened as itself.
[[nodiscard]] SysResult<UniqueFd> open_install_entry(int parent, const std::string& name);

struct EntryFacts {
    bool directory = false;
    bool link = false;
    bool encrypted = false;
    std::uint64_t links = 0;
    std::uint64_t device = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

[[nodiscard]] SysResult<EntryFacts> read_entry_facts(int fd);

// The entry names of the folder opened as `fd`, "." and ".." left out, in listing order.
// A failure to open the folder is `open_error`; a failure while reading it is `read_error`.
struct FolderListing {
    std::vector<std::string> names;
    int open_error = 0;
    int read_error = 0;
};
FolderListing list_install_folder(int fd);

// The owner, group, mode bits and POSIX ACL extended attributes of one entry.
struct PosixSecurity {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    bool directory = false;
    // Raw "system.posix_acl_access" / "system.posix_acl_default" values; empty when absent.
    std::vector<std::uint8_t> access_acl;
    std::vector<std::uint8_t> default_acl;
};

// The owner, group and mode come from `facts`, read from the same descriptor.
[[nodiscard]] SysResult<PosixSecurity> read_posix_security(int fd, const EntryFacts& facts);

// The self-relative security descriptor that states the same rights:
// - uid 0 is "S-1-5-18", gid 0 "S-1-5-32-544", other ids "S-1-22-1-<uid>" / "S-1-22-2-<gid>",
//   the "other" class "S-1-1-0";
// - the owner holds WRITE_DAC and WRITE_OWNER besides its mode bits;
// - r is generic read, x generic execute; w is write data + append data (0x6), and on a
//   folder also delete-child (0x40), unless the folder is sticky, where others can add but
//   not remove what is not theirs;
// - named ACL entries and the owning group are limited by the ACL's mask entry;
// - default ACL entries become inherit-only rules (0x0B) for "S-1-3-0" (the owner-to-be),
//   "S-1-3-1" (the group-to-be) or the named principal.
// EINVAL for a malformed ACL attribute.
[[nodiscard]] SysResult<std::vector<std::uint8_t>>
synthesise_descriptor(const PosixSecurity& security);

// The effective user id of this process.
uid_t effective_user();

// Raises the soft limit of open descriptors to the hard limit, once per process.
void raise_open_file_limit();

} // namespace orvane::platform

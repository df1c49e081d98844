/*
 * Works out what kind of volume holds an install path, walks its entries through path-only
 * descriptors that never follow links, and turns each entry's owner, group, mode bits and POSIX
 * ACLs into a self-relative binary security descriptor made only of allow entries. Entries are
 * opened from open_install_root by repeated open_install_entry calls. read_entry_facts supplies
 * the ownership and mode that read_posix_security starts from, and read_posix_security adds the
 * raw ACL attributes. synthesise_descriptor parses those bytes, builds one rule list, and
 * serialises it after an owner and group SID.
 */
#include "platform/install_fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

// classify_volume reports both of these filesystem types as not_fixed, alongside the other network
// filesystems.
constexpr long k_smb2_magic = 0xFE534D42;
constexpr long k_cifs_magic = 0xFF534D42;

// Access rights as the descriptor form writes them.
constexpr std::uint32_t k_generic_read = 0x120089;
constexpr std::uint32_t k_generic_execute = 0x1200A0;
constexpr std::uint32_t k_add_entries = 0x6;
constexpr std::uint32_t k_delete_child = 0x40;
constexpr std::uint32_t k_owner_rights = 0x40000 | 0x80000; // WRITE_DAC | WRITE_OWNER
constexpr std::uint8_t k_inherit_only_flags = 0x0B;

// POSIX ACL extended-attribute layout.
constexpr std::uint32_t k_acl_xattr_version = 2;
constexpr std::uint16_t k_acl_user_obj = 0x01;
constexpr std::uint16_t k_acl_user = 0x02;
constexpr std::uint16_t k_acl_group_obj = 0x04;
constexpr std::uint16_t k_acl_group = 0x08;
constexpr std::uint16_t k_acl_mask = 0x10;
constexpr std::uint16_t k_acl_other = 0x20;

// Returns the answer from the first of the two sysfs files that opens, true only when its first
// character is '1'. A device with neither file counts as fixed.
bool block_device_is_removable(dev_t device) {
    // A partition has no "removable" file of its own; its disk, one level up, has.
    for (const char* suffix : {"/removable", "/../removable"}) {
        const std::string path =
            fmt::format("/sys/dev/block/{}:{}{}", major(device), minor(device), suffix);
        std::FILE* file = std::fopen(path.c_str(), "re");
        if (file == nullptr) {
            continue;
        }
        const int first = std::fgetc(file);
        std::fclose(file);
        return first == '1';
    }
    return false;
}

// The authority is written as six bytes, most significant first; each sub-value is written as a
// 32-bit little-endian word.
struct Sid {
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> subs;
};

// Every uid except 0 maps to authority 22 with subs {1, uid}, so uid 1000 becomes {22, {1, 1000}}.
Sid user_sid(uid_t uid) {
    return uid == 0 ? Sid{5, {18}} : Sid{22, {1, static_cast<std::uint32_t>(uid)}};
}

// Groups use the same authority as users but lead with 2, so gid 1000 becomes {22, {2, 1000}} and
// never equals the SID of uid 1000.
Sid group_sid(gid_t gid) {
    return gid == 0 ? Sid{5, {32, 544}} : Sid{22, {2, static_cast<std::uint32_t>(gid)}};
}

const Sid k_everyone{1, {0}};
const Sid k_creator_owner{3, {0}};
const Sid k_creator_group{3, {1}};

// Little-endian, so 0x8004 is written as 04 80.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void put_sid(std::vector<std::uint8_t>& out, const Sid& sid) {
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(sid.subs.size()));
    for (int shift = 40; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(sid.authority >> shift));
    }
    for (std::uint32_t sub : sid.subs) {
        put32(out, sub);
    }
}

// One allow entry of the descriptor: who it applies to, the access mask, and its inheritance
// flags.
struct Rule {
    Sid sid;
    std::uint32_t mask = 0;
    std::uint8_t flags = 0;
};

// One 8-byte entry of the POSIX ACL attribute, decoded little-endian.
struct AclEntry {
    std::uint16_t tag = 0;
    std::uint16_t perm = 0;
    std::uint32_t id = 0;
};

// An empty attribute means "no ACL" and yields an empty list, which append_rules answers from the
// mode bits. Otherwise the data must be a 4-byte version followed by whole 8-byte entries. For
// example, 28 bytes give three entries, while 30 bytes or a wrong version give EINVAL.
SysResult<std::vector<AclEntry>> parse_acl(const std::vector<std::uint8_t>& raw) {
    std::vector<AclEntry> entries;
    if (raw.empty()) {
        return entries;
    }
    auto read32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(raw[at]) | static_cast<std::uint32_t>(raw[at + 1]) << 8 |
               static_cast<std::uint32_t>(raw[at + 2]) << 16 |
               static_cast<std::uint32_t>(raw[at + 3]) << 24;
    };
    if (raw.size() < 4 || (raw.size() - 4) % 8 != 0 || read32(0) != k_acl_xattr_version) {
        return std::unexpected(EINVAL);
    }
    for (std::size_t at = 4; at < raw.size(); at += 8) {
        entries.push_back(AclEntry{
            .tag = static_cast<std::uint16_t>(raw[at] | raw[at + 1] << 8),
            .perm = static_cast<std::uint16_t>(raw[at + 2] | raw[at + 3] << 8),
            .id = read32(at + 4),
        });
    }
    return entries;
}

// Maps one rwx triple onto descriptor rights. Write grants delete-child only on a directory
// without the sticky bit. For example, rwx 6 on a sticky directory yields read plus add-entries
// only.
std::uint32_t rights_of(unsigned rwx, bool directory, bool sticky) {
    std::uint32_t mask = 0;
    if ((rwx & 4) != 0) {
        mask |= k_generic_read;
    }
    if ((rwx & 2) != 0) {
        mask |= k_add_entries;
        if (directory && !sticky) {
            mask |= k_delete_child;
        }
    }
    if ((rwx & 1) != 0) {
        mask |= k_generic_execute;
    }
    return mask;
}

// The rules one ACL (or the plain mode bits, when `entries` is empty) grants.
void append_rules(std::vector<Rule>& rules, const std::vector<AclEntry>& entries,
                  const PosixSecurity& security, bool inherit_only) {
    const bool sticky = (security.mode & S_ISVTX) != 0;
    const std::uint8_t flags = inherit_only ? k_inherit_only_flags : 0;
    auto rights = [&](unsigned rwx) {
        return rights_of(rwx, security.directory, sticky);
    };
    // Without an ACL, three rules always come from the owner, group and other bits, and only the
    // owner also gets k_owner_rights. Mode 0750 gives rights(7), rights(5) and a zero-mask
    // everyone rule, which is still emitted.
    if (entries.empty()) {
        rules.push_back(
            {user_sid(security.owner), rights(security.mode >> 6 & 7) | k_owner_rights, flags});
        rules.push_back({group_sid(security.group), rights(security.mode >> 3 & 7), flags});
        rules.push_back({k_everyone, rights(security.mode & 7), flags});
        return;
    }
    // With no mask entry the mask stays 7, so named users and groups are not limited. When a mask
    // is present it limits named users, the owning group and named groups, but not the owner or
    // others.
    unsigned mask = 7;
    for (const AclEntry& entry : entries) {
        if (entry.tag == k_acl_mask) {
            mask = entry.perm & 7;
        }
    }
    // Owner, named users, owning group, named groups, others: the order an ACL is evaluated in.
    for (std::uint16_t tag :
         {k_acl_user_obj, k_acl_user, k_acl_group_obj, k_acl_group, k_acl_other}) {
        for (const AclEntry& entry : entries) {
            if (entry.tag != tag) {
                continue;
            }
            const unsigned perm = entry.perm & 7;
            // Only the five tags in the outer list reach this switch, so the default branch
            // handles only the "other" entries.
            switch (tag) {
            case k_acl_user_obj:
                // Inherited rules name the creator owner and creator group rather than the current
                // owner and group, and they never carry k_owner_rights.
                rules.push_back({inherit_only ? k_creator_owner : user_sid(security.owner),
                                 rights(perm) | (inherit_only ? 0 : k_owner_rights), flags});
                break;
            case k_acl_user:
                rules.push_back({user_sid(entry.id), rights(perm & mask), flags});
                break;
            case k_acl_group_obj:
                rules.push_back({inherit_only ? k_creator_group : group_sid(security.group),
                                 rights(perm & mask), flags});
                break;
            case k_acl_group:
                rules.push_back({group_sid(entry.id), rights(perm & mask), flags});
                break;
            default:
                rules.push_back({k_everyone, rights(perm), flags});
                break;
            }
        }
    }
}

// Starts with a 256-byte buffer. On ERANGE it asks for the current size, grows the buffer to one
// byte more and retries, so an attribute that grows between calls simply loops again. A missing
// attribute, or a filesystem without extended attributes, yields an empty vector.
SysResult<std::vector<std::uint8_t>> read_xattr(const std::string& path, const char* name) {
    std::vector<std::uint8_t> value(256);
    for (;;) {
        const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            return value;
        }
        if (errno == ENODATA || errno == ENOTSUP) {
            return std::vector<std::uint8_t>{};
        }
        if (errno != ERANGE) {
            return std::unexpected(errno);
        }
        const ssize_t needed = ::getxattr(path.c_str(), name, nullptr, 0);
        if (needed < 0) {
            return std::unexpected(errno);
        }
        value.resize(static_cast<std::size_t>(needed) + 1);
    }
}

} // namespace

// Network, FUSE and memory-backed filesystems are never fixed. ext4, XFS and Btrfs count as fixed
// with ACLs unless their block device is removable, and any other filesystem type is reported as
// having no ACL.
SysResult<VolumeClass> classify_volume(const std::string& path) {
    struct statfs info {};
    if (retry_eintr([&] { return ::statfs(path.c_str(), &info); }) != 0) {
        return std::unexpected(errno);
    }
    switch (static_cast<long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case k_cifs_magic:
    case k_smb2_magic:
    case FUSE_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        return VolumeClass::not_fixed;
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC: {
        struct stat where {};
        if (::stat(path.c_str(), &where) != 0) {
            return std::unexpected(errno);
        }
        return block_device_is_removable(where.st_dev) ? VolumeClass::not_fixed
                                                       : VolumeClass::fixed_with_acl;
    }
    default:
        return VolumeClass::no_acl;
    }
}

// A path-only handle on "/" that open_install_entry walks down from, one name at a time.
SysResult<UniqueFd> open_install_root() {
    UniqueFd fd(retry_eintr([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd) {
        return std::unexpected(errno);
    }
    return fd;
}

// With O_PATH, O_NOFOLLOW opens a final symlink as the link itself instead of failing, so
// read_entry_facts can report it as a link.
SysResult<UniqueFd> open_install_entry(int parent, const std::string& name) {
    UniqueFd fd(retry_eintr(
        [&] { return ::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) {
        return std::unexpected(errno);
    }
    return fd;
}

// The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself. Encryption is
// reported only when the kernel says it supports that attribute and the attribute is set.
SysResult<EntryFacts> read_entry_facts(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_NLINK | STATX_MODE,
                &info) != 0) {
        return std::unexpected(errno);
    }
    return EntryFacts{
        .directory = S_ISDIR(info.stx_mode),
        .link = S_ISLNK(info.stx_mode),
        .encrypted = (info.stx_attributes_mask & STATX_ATTR_ENCRYPTED) != 0 &&
                     (info.stx_attributes & STATX_ATTR_ENCRYPTED) != 0,
        .links = info.stx_nlink,
        .device = makedev(info.stx_dev_major, info.stx_dev_minor),
        .owner = info.stx_uid,
        .group = info.stx_gid,
        .mode = info.stx_mode,
    };
}

// A path-only descriptor cannot be read, so "." is reopened through it for reading. On success
// fdopendir owns that descriptor and closedir releases it; on failure it is closed directly.
FolderListing list_install_folder(int fd) {
    FolderListing listing;
    const int readable = retry_eintr(
        [&] { return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (readable < 0) {
        listing.open_error = errno;
        return listing;
    }
    DIR* dir = ::fdopendir(readable);
    if (dir == nullptr) {
        listing.open_error = errno;
        ::close(readable);
        return listing;
    }
    for (;;) {
        // Clearing errno separates the normal end of the listing (read_error stays 0) from a
        // failure. Names gathered before a failure are kept.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            listing.read_error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            listing.names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return listing;
}

// The access ACL is always read; the default ACL is read only for directories. An absent attribute
// leaves the field empty rather than failing.
SysResult<PosixSecurity> read_posix_security(int fd, const EntryFacts& facts) {
    PosixSecurity security{
        .owner = facts.owner,
        .group = facts.group,
        .mode = facts.mode,
        .directory = facts.directory,
    };
    // A path-only descriptor cannot read attributes itself; its /proc name reaches the same
    // inode (the caller has refused links before asking).
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    auto access = read_xattr(self, "system.posix_acl_access");
    if (!access) {
        return std::unexpected(access.error());
    }
    security.access_acl = std::move(*access);
    if (security.directory) {
        auto inherited = read_xattr(self, "system.posix_acl_default");
        if (!inherited) {
            return std::unexpected(inherited.error());
        }
        security.default_acl = std::move(*inherited);
    }
    return security;
}

// Either ACL failing to parse gives EINVAL. Access rules, or mode-bit rules, come first;
// inherit-only rules are added only when a default ACL exists.
SysResult<std::vector<std::uint8_t>> synthesise_descriptor(const PosixSecurity& security) {
    auto access = parse_acl(security.access_acl);
    auto inherited = parse_acl(security.default_acl);
    if (!access || !inherited) {
        return std::unexpected(EINVAL);
    }
    std::vector<Rule> rules;
    append_rules(rules, *access, security, false);
    if (!inherited->empty()) {
        append_rules(rules, *inherited, security, true);
    }

    std::vector<std::uint8_t> acl;
    for (const Rule& rule : rules) {
        // Each entry is the type byte, the flags, a 16-bit size (an 8-byte entry header plus the
        // SID), the mask and the SID.
        acl.push_back(0); // allow
        acl.push_back(rule.flags);
        put16(acl, static_cast<std::uint16_t>(16 + 4 * rule.sid.subs.size()));
        put32(acl, rule.mask);
        put_sid(acl, rule.sid);
    }
    // The 8-byte ACL header plus all entries must fit its 16-bit size field. Three mode-only rules
    // for a non-root owner take 24 + 24 + 20 bytes, so acl_size is 76.
    const std::size_t acl_size = 8 + acl.size();
    if (acl_size > 0xFFFF) {
        return std::unexpected(E2BIG);
    }

    std::vector<std::uint8_t> out;
    out.push_back(1); // revision
    out.push_back(0);
    put16(out, 0x8004); // self-relative, DACL present
    std::vector<std::uint8_t> owner;
    put_sid(owner, user_sid(security.owner));
    std::vector<std::uint8_t> group;
    put_sid(group, group_sid(security.group));
    // The header is 4 bytes of revision and control plus four 32-bit offsets, 20 bytes in all. A
    // non-root owner SID of 16 bytes puts the group at 36, and a 16-byte group SID puts the DACL
    // at 52.
    const std::uint32_t owner_at = 20;
    const auto group_at = static_cast<std::uint32_t>(owner_at + owner.size());
    const auto dacl_at = static_cast<std::uint32_t>(group_at + group.size());
    put32(out, owner_at);
    put32(out, group_at);
    put32(out, 0); // no SACL
    put32(out, dacl_at);
    out.insert(out.end(), owner.begin(), owner.end());
    out.insert(out.end(), group.begin(), group.end());
    out.push_back(2); // ACL revision
    out.push_back(0);
    put16(out, static_cast<std::uint16_t>(acl_size));
    put16(out, static_cast<std::uint16_t>(rules.size()));
    put16(out, 0);
    out.insert(out.end(), acl.begin(), acl.end());
    return out;
}

uid_t effective_user() {
    return ::geteuid();
}

// Lifts the soft descriptor limit to the hard limit at most once per process. If getrlimit or
// setrlimit fails, the limit stays as it was.
void raise_open_file_limit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

} // namespace orvane::platform

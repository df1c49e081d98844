// Whether an installation folder may be trusted by the background update run and the installer:
// a plain absolute path on a fixed local disk whose every folder from "/" down, and every
// entry below it, is no link, no encrypted entry, no file with a second name and no mount
// point of its own, and is owned and writable only by trusted principals. The owner and
// access rights of each entry are read in descriptor form (platform/install_fs.h) and judged
// by the rules here.
//
// The check changes nothing on disk. Linux has no share mode that denies deletion; instead the
// write rules themselves stop every untrusted rename, deletion or replacement, because nobody
// untrusted may write into any checked folder or its ancestors. The guard keeps the checked
// folders open, so the folder chain it describes stays the one that was checked.
#pragma once

#include "support/result.h"
#include "support/unique_fd.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvane::update {

inline constexpr char k_path_encoding[] = "UPDATE_PATH_ENCODING";
inline constexpr char k_path_invalid[] = "UPDATE_PATH_INVALID";
inline constexpr char k_path_absolute_required[] = "UPDATE_PATH_LOCAL_ABSOLUTE_REQUIRED";
inline constexpr char k_path_traversal[] = "UPDATE_PATH_TRAVERSAL_REJECTED";
inline constexpr char k_path_alias[] = "UPDATE_PATH_ALIAS_REJECTED";
inline constexpr char k_volume_root_rejected[] = "UPDATE_INSTALL_VOLUME_ROOT_REJECTED";
inline constexpr char k_volume_not_fixed[] = "UPDATE_VOLUME_NOT_FIXED";
inline constexpr char k_volume_unreadable[] = "UPDATE_VOLUME_UNREADABLE";
inline constexpr char k_volume_acl_unsupported[] = "UPDATE_VOLUME_ACL_UNSUPPORTED";
inline constexpr char k_install_inspect[] = "UPDATE_INSTALL_INSPECT";
inline constexpr char k_install_parent_missing[] = "UPDATE_INSTALL_PARENT_MISSING";
inline constexpr char k_install_not_directory[] = "UPDATE_INSTALL_NOT_DIRECTORY";
inline constexpr char k_tree_depth_limit[] = "UPDATE_TREE_DEPTH_LIMIT";
inline constexpr char k_tree_read[] = "UPDATE_TREE_READ";
inline constexpr char k_tree_entry[] = "UPDATE_TREE_ENTRY";
inline constexpr char k_tree_count_limit[] = "UPDATE_TREE_COUNT_LIMIT";
inline constexpr char k_path_open[] = "UPDATE_PATH_OPEN";
inline constexpr char k_path_inspect[] = "UPDATE_PATH_INSPECT";
inline constexpr char k_path_link_or_encrypted[] = "UPDATE_PATH_LINK_OR_ENCRYPTED";
inline constexpr char k_acl_read[] = "UPDATE_ACL_READ";
inline constexpr char k_acl_invalid_descriptor[] = "UPDATE_ACL_INVALID_DESCRIPTOR";
inline constexpr char k_acl_missing_protection[] = "UPDATE_ACL_MISSING_PROTECTION";
inline constexpr char k_acl_unknown_revision[] = "UPDATE_ACL_UNKNOWN_REVISION";
inline constexpr char k_acl_overflow[] = "UPDATE_ACL_OVERFLOW";
inline constexpr char k_acl_unreadable_rule[] = "UPDATE_ACL_UNREADABLE_RULE";
inline constexpr char k_acl_rule_bounds[] = "UPDATE_ACL_RULE_BOUNDS";
inline constexpr char k_acl_unsupported_rule[] = "UPDATE_ACL_UNSUPPORTED_RULE";
inline constexpr char k_acl_sid_bounds[] = "UPDATE_ACL_SID_BOUNDS";
inline constexpr char k_acl_invalid_sid[] = "UPDATE_ACL_INVALID_SID";
inline constexpr char k_acl_sid_too_long[] = "UPDATE_ACL_SID_TOO_LONG";
inline constexpr char k_acl_untrusted_owner[] = "UPDATE_ACL_UNTRUSTED_OWNER";
inline constexpr char k_acl_untrusted_write[] = "UPDATE_ACL_UNTRUSTED_WRITE";

inline constexpr std::size_t k_max_path_bytes = 30'000;
inline constexpr int k_max_tree_depth = 64;
inline constexpr std::size_t k_max_tree_entries = 50'000;

inline constexpr char k_sid_local_system[] = "S-1-5-18";
inline constexpr char k_sid_administrators[] = "S-1-5-32-544";
inline constexpr char k_sid_trusted_installer[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr char k_sid_owner_rights[] = "S-1-3-4";
inline constexpr char k_sid_creator_owner[] = "S-1-3-0";

// Write rights in each mode: folders above the installation folder may let others add
// entries (they cannot remove ours); the installation tree may not.
inline constexpr std::uint32_t k_ancestor_write_rights = 0x500D0150;
inline constexpr std::uint32_t k_entry_write_rights = 0x500D0156;

enum class TrustMode { ancestor, entry };

struct AclRule {
    std::string sid;
    std::uint32_t mask = 0;
    std::uint8_t kind = 0; // 0 allow, 1 deny
    std::uint8_t flags = 0;

    friend bool operator==(const AclRule&, const AclRule&) = default;
};

struct AclSnapshot {
    std::string owner;
    std::vector<AclRule> rules;
};

// The owners trusted besides local system, Administrators and TrustedInstaller: the user this
// process runs as, when that is not root, so that a per-user installation checked by its own
// user passes while every other user's entries still fail.
struct TrustedOwners {
    std::vector<std::string> extra;

    static TrustedOwners for_effective_user(uid_t euid);
    bool contains(std::string_view sid) const;
};

// The checked folders, "/" first, kept open while the caller works in the tree.
class InstallTreeGuard {
public:
    void hold(UniqueFd fd) { m_handles.push_back(std::move(fd)); }
    std::size_t size() const { return m_handles.size(); }

private:
    std::vector<UniqueFd> m_handles;
};

// The path as written, or a bare code.
[[nodiscard]] Result<std::string> normalize_update_path(std::string_view path);

// The trust check of the installation folder. With `allow_missing`, a missing folder (or
// missing folders above it) is accepted after the nearest existing folder passes entry mode.
// Entries of the tree are checked one by one and only the folders stay open, so a tree of
// 50,000 files does not need 50,000 descriptors.
[[nodiscard]] Result<InstallTreeGuard> verify_install_tree(std::string_view folder,
                                                           bool allow_missing);
[[nodiscard]] Result<InstallTreeGuard>
verify_install_tree(std::string_view folder, bool allow_missing, const TrustedOwners& owners);

struct CheckedEntry {
    UniqueFd fd;
    bool directory = false;
    std::uint64_t device = 0;
};

// Opens the single name `name` in the folder `parent` as itself and checks it in `mode`.
[[nodiscard]] Result<CheckedEntry> inspect_install_path_entry(int parent, const std::string& name,
                                                              TrustMode mode,
                                                              const TrustedOwners& owners);

// Reads a self-relative security descriptor.
[[nodiscard]] Result<AclSnapshot> walk_dacl(std::span<const std::uint8_t> descriptor);

// The SID at the start of `sid` in its text form; `sid` holds at least the whole SID.
[[nodiscard]] Result<std::string> sid_to_string(std::span<const std::uint8_t> sid);

[[nodiscard]] Result<void> check_trusted_principals(const AclSnapshot& snapshot, TrustMode mode,
                                                    const TrustedOwners& owners);

} // namespace orvane::update

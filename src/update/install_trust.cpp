/*
 * Decides whether an installation folder may be trusted. The path is first validated as text, then
 * the volume of its nearest existing part is classified. Next, every folder from "/" down is
 * opened relative to the one before and checked, and a depth-first walk checks each entry below
 * the installation folder. Each entry check reads its facts and POSIX security, turns them into a
 * self-relative descriptor, parses the owner and DACL with walk_dacl, and judges them with
 * check_trusted_principals. The descriptors of checked folders go to the InstallTreeGuard, which
 * keeps them open for the caller.
 */
#include "update/install_trust.h"

#include "platform/install_fs.h"
#include "support/os_error.h"
#include "update/feed_encoding.h"

#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <optional>

namespace orvane::update {
namespace {

// Flags, header sizes and limits of the self-relative descriptor, ACL and SID layouts that
// walk_dacl, sid_fits and sid_to_string parse.
constexpr std::uint16_t k_self_relative = 0x8000;
constexpr std::uint16_t k_dacl_present = 0x0004;
constexpr std::size_t k_descriptor_header = 20;
constexpr std::size_t k_acl_header = 8;
constexpr std::uint8_t k_max_rule_flags = 0x1F;
constexpr std::uint8_t k_inherit_only = 0x08;
constexpr std::size_t k_min_rule_size = 20;
constexpr std::size_t k_max_sub_authorities = 15;
constexpr std::size_t k_max_sid_text = 255;

std::string with_error(std::string_view code, int error_number) {
    return with_os_error(code, error_number);
}

// Little-endian reads with no bounds check of their own; callers must first make sure that at + 1
// (read16) or at + 3 (read32) lies inside the span.
std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A SID starting at `at` is readable when its header and all its sub-authorities lie within
// the bytes and it has a valid revision and count.
bool sid_fits(std::span<const std::uint8_t> bytes, std::size_t at) {
    // An offset of 0 means there is no SID. The sizes are compared by subtracting from
    // bytes.size(), so a huge offset taken from the descriptor cannot overflow. Example: a SID
    // with 2 sub-authorities needs 8 + 4 * 2 = 16 bytes from `at`.
    if (at == 0 || at > bytes.size() || bytes.size() - at < 8) {
        return false;
    }
    const std::size_t count = bytes[at + 1];
    return bytes[at] == 1 && count <= k_max_sub_authorities && bytes.size() - at >= 8 + 4 * count;
}

// Both codes count as "not there", which lets the volume search and allow_missing step past a
// missing part of the path.
bool is_not_found(int error_number) {
    return error_number == ENOENT || error_number == ENOTDIR;
}

// The names of a path that starts with "/", "." names dropped, ".." kept for the caller.
std::vector<std::string> path_names(std::string_view path) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < path.size()) {
        // find returns npos when no '/' follows, and min turns that into the end, so the last name
        // is still taken. Example: "/a//./b" gives "a" and "b", because empty and "." names are
        // dropped.
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") {
            names.emplace_back(name);
        }
        at = end + 1;
    }
    return names;
}

bool is_alias_name(std::string_view name) {
    // Only called with the non-empty names that path_names gives, so back() always has a
    // character. A trailing space or dot, or any of * : " ?, marks the name as an alias.
    if (name.back() == ' ' || name.back() == '.') {
        return true;
    }
    return name.find_first_of("*:\"?") != std::string_view::npos;
}

// The folder that holds the installation folder's nearest existing part, for the volume check.
Result<platform::VolumeClass> classify_nearest_volume(const std::vector<std::string>& names) {
    // Starts with the full path and drops one trailing name per round until classify_volume
    // succeeds. Example: for /opt/app/new where only /opt exists, it tries /opt/app/new, then
    // /opt/app, then /opt. Any error other than not-found stops at once, and not-found at "/"
    // (keep 0) also fails, so keep never wraps below zero.
    for (std::size_t keep = names.size();; --keep) {
        std::string path;
        for (std::size_t i = 0; i < keep; ++i) {
            path += '/';
            path += names[i];
        }
        if (path.empty()) {
            path = "/";
        }
        auto volume = platform::classify_volume(path);
        if (volume) {
            return *volume;
        }
        if (!is_not_found(volume.error()) || keep == 0) {
            return fail(with_error(k_volume_unreadable, volume.error()));
        }
    }
}

// Verdicts on entries without ACL attributes, which depend on owner, group and mode alone:
// a tree of thousands of files usually has a handful of such combinations.
struct VerdictKey {
    uid_t owner;
    gid_t group;
    mode_t mode;
    // The trust mode is part of the key because the same owner, group and mode may pass as an
    // ancestor yet fail as an entry.
    TrustMode trust;
    auto operator<=>(const VerdictKey&) const = default;
};
using VerdictCache = std::map<VerdictKey, std::optional<std::string>>;

// Rejects links, encrypted entries and files with more than one hard link, then judges the owner
// and DACL. With a cache, an entry without ACL attributes reuses a stored verdict: nullopt means
// it passed, and a text is the failure code to repeat. Entries with ACLs, or whose security could
// not be read, are always checked in full and never stored.
Result<CheckedEntry> check_opened_entry(UniqueFd fd, TrustMode mode, const TrustedOwners& owners,
                                        VerdictCache* cache = nullptr) {
    auto facts = platform::read_entry_facts(fd.get());
    if (!facts) {
        return fail(with_error(k_path_inspect, facts.error()));
    }
    // Folders are exempt from the link-count rule because a folder's count grows with its
    // subfolders.
    if (facts->link || facts->encrypted || (!facts->directory && facts->links != 1)) {
        return fail(k_path_link_or_encrypted);
    }
    auto security = platform::read_posix_security(fd.get(), *facts);
    const bool plain_mode =
        security && security->access_acl.empty() && security->default_acl.empty();
    const VerdictKey key{facts->owner, facts->group, facts->mode, mode};
    if (cache != nullptr && plain_mode) {
        if (auto known = cache->find(key); known != cache->end()) {
            if (known->second) {
                return fail(*known->second);
            }
            return CheckedEntry{
                .fd = std::move(fd), .directory = facts->directory, .device = facts->device};
        }
    }
    std::optional<std::vector<std::uint8_t>> descriptor;
    // read_error keeps the error number of whichever step failed, either reading the security or
    // building the descriptor from it.
    int read_error = security ? 0 : security.error();
    if (security) {
        auto synthesised = platform::synthesise_descriptor(*security);
        if (synthesised) {
            descriptor = std::move(*synthesised);
        } else {
            read_error = synthesised.error();
        }
    }
    if (!descriptor) {
        return fail(fmt::format("{}：Windows {}", k_acl_read, read_error));
    }
    auto snapshot = walk_dacl(*descriptor);
    Result<void> trusted = snapshot ? check_trusted_principals(*snapshot, mode, owners)
                                    : Result<void>(std::unexpected(snapshot.error()));
    // A descriptor that cannot be parsed is cached just like a failed trust check, so identical
    // plain entries report the same code.
    if (cache != nullptr && plain_mode) {
        cache->emplace(key, trusted ? std::nullopt : std::optional(trusted.error().text));
    }
    if (!trusted) {
        return std::unexpected(trusted.error());
    }
    return CheckedEntry{
        .fd = std::move(fd), .directory = facts->directory, .device = facts->device};
}

// Opens "/" and checks it in the given mode without a cache. verify_install_tree uses ancestor
// mode for the chain and entry mode when the installation would be created directly under "/".
Result<CheckedEntry> inspect_root(TrustMode mode, const TrustedOwners& owners) {
    auto fd = platform::open_install_root();
    if (!fd) {
        return fail(with_error(k_path_open, fd.error()));
    }
    return check_opened_entry(std::move(*fd), mode, owners);
}

struct PendingFolder {
    UniqueFd fd;
    // Levels below the installation folder, which itself is depth 0.
    int depth = 0;
};

Result<void> walk_tree(InstallTreeGuard& guard, UniqueFd top, std::uint64_t device,
                       const TrustedOwners& owners) {
    // Depth-first with an explicit stack, so a deep tree uses heap memory rather than the call
    // stack. Only folders are pushed; a file's descriptor closes as soon as its CheckedEntry goes
    // out of scope at the end of the iteration.
    std::vector<PendingFolder> stack;
    stack.push_back({std::move(top), 0});
    VerdictCache verdicts;
    std::size_t counted = 0;
    while (!stack.empty()) {
        PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        // The limit is tested when a folder is popped, not when it is pushed, so a folder at depth
        // 65 fails only when its turn comes.
        if (folder.depth > k_max_tree_depth) {
            return fail(k_tree_depth_limit);
        }
        const platform::FolderListing listing = platform::list_install_folder(folder.fd.get());
        if (listing.open_error != 0) {
            return fail(with_error(k_tree_read, listing.open_error));
        }
        for (const std::string& name : listing.names) {
            // counted runs across the whole tree, not per folder, so the 50,001st entry anywhere
            // in the tree fails.
            if (++counted > k_max_tree_entries) {
                return fail(k_tree_count_limit);
            }
            auto opened = platform::open_install_entry(folder.fd.get(), name);
            if (!opened) {
                return fail(with_error(k_path_open, opened.error()));
            }
            auto entry =
                check_opened_entry(std::move(*opened), TrustMode::entry, owners, &verdicts);
            if (!entry) {
                return std::unexpected(entry.error());
            }
            // Another file system mounted inside the tree is a way in that the checked
            // folders do not govern.
            if (entry->device != device) {
                return fail(k_path_link_or_encrypted);
            }
            if (entry->directory) {
                stack.push_back({std::move(entry->fd), folder.depth + 1});
            }
        }
        // A listing cut short by an error is reported after the names it did give were
        // checked, so a hostile entry among them still gets its own code.
        if (listing.read_error != 0) {
            return fail(with_error(k_tree_entry, listing.read_error));
        }
        // A folder goes to the guard only after all its entries have passed, so the guard holds
        // nothing unchecked.
        guard.hold(std::move(folder.fd));
    }
    return {};
}

} // namespace

// Root adds no extra owner, leaving only the fixed trusted SIDs. Example: euid 1000 adds
// "S-1-22-1-1000".
TrustedOwners TrustedOwners::for_effective_user(uid_t euid) {
    TrustedOwners owners;
    if (euid != 0) {
        owners.extra.push_back(fmt::format("S-1-22-1-{}", euid));
    }
    return owners;
}

bool TrustedOwners::contains(std::string_view sid) const {
    if (sid == k_sid_local_system || sid == k_sid_administrators ||
        sid == k_sid_trusted_installer) {
        return true;
    }
    for (const std::string& extra_sid : extra) {
        if (sid == extra_sid) {
            return true;
        }
    }
    return false;
}

// Rejects, in this order: invalid UTF-8, then NUL, CR, LF or more than 30,000 bytes, then a
// relative path, then any ".." name, then alias-like names. Nothing is rewritten; on success the
// text comes back as given.
Result<std::string> normalize_update_path(std::string_view path) {
    if (!is_valid_utf8(path)) {
        return fail(k_path_encoding);
    }
    // The explicit length 3 keeps the NUL in the set; a view built from the literal alone would
    // end before it.
    if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos ||
        path.size() > k_max_path_bytes) {
        return fail(k_path_invalid);
    }
    if (path.empty() || path.front() != '/') {
        return fail(k_path_absolute_required);
    }
    for (const std::string& name : path_names(path)) {
        if (name == "..") {
            return fail(k_path_traversal);
        }
        if (is_alias_name(name)) {
            return fail(k_path_alias);
        }
    }
    return std::string(path);
}

Result<InstallTreeGuard> verify_install_tree(std::string_view folder, bool allow_missing) {
    // The trusted owners come from the effective user of this process.
    return verify_install_tree(folder, allow_missing,
                               TrustedOwners::for_effective_user(platform::effective_user()));
}

Result<InstallTreeGuard> verify_install_tree(std::string_view folder, bool allow_missing,
                                             const TrustedOwners& owners) {
    auto normalized = normalize_update_path(folder);
    if (!normalized) {
        return std::unexpected(normalized.error());
    }
    const std::vector<std::string> names = path_names(*normalized);
    // No names at all means the path is "/" itself, or "/" with only "." or empty names, which may
    // not be the installation folder.
    if (names.empty()) {
        return fail(k_volume_root_rejected);
    }
    auto volume = classify_nearest_volume(names);
    if (!volume) {
        return std::unexpected(volume.error());
    }
    if (*volume == platform::VolumeClass::not_fixed) {
        return fail(k_volume_not_fixed);
    }
    if (*volume == platform::VolumeClass::no_acl) {
        return fail(k_volume_acl_unsupported);
    }
    // The open-file limit is raised because the guard keeps every checked folder open until the
    // caller is done.
    platform::raise_open_file_limit();

    InstallTreeGuard guard;
    // "/" is always there and always above the installation folder.
    auto root = inspect_root(TrustMode::ancestor, owners);
    if (!root) {
        return std::unexpected(root.error());
    }
    // Folders kept open, "/" first: each next one is opened relative to the previous.
    std::vector<int> chain{root->fd.get()};
    // chain keeps the raw descriptor number while the guard owns the descriptor, and that number
    // stays valid for as long as the guard holds it open.
    guard.hold(std::move(root->fd));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        // Only the installation folder itself is checked in entry mode; every folder above it is
        // checked in ancestor mode.
        const TrustMode mode = last ? TrustMode::entry : TrustMode::ancestor;
        auto opened = platform::open_install_entry(chain.back(), names[i]);
        if (!opened) {
            // Only not-found is forgiven, and only with allow_missing. Example: for /opt/app with
            // /opt present and app missing, i is 1, so /opt is reopened from chain[0] ("/") and
            // checked again in entry mode. If i is 0, "/" itself is checked in entry mode.
            if (!allow_missing || !is_not_found(opened.error())) {
                return fail(with_error(k_install_inspect, opened.error()));
            }
            // The nearest existing folder is where the installation will be created: it
            // must pass as part of the tree, not only as an ancestor.
            auto parent = i == 0 ? inspect_root(TrustMode::entry, owners)
                                 : inspect_install_path_entry(chain[chain.size() - 2], names[i - 1],
                                                              TrustMode::entry, owners);
            if (!parent) {
                return std::unexpected(parent.error());
            }
            guard.hold(std::move(parent->fd));
            return guard;
        }
        auto entry = check_opened_entry(std::move(*opened), mode, owners);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        // Any level that is not a folder fails, the installation path itself included.
        if (!entry->directory) {
            return fail(k_install_not_directory);
        }
        if (last) {
            // The installation folder's device number is the reference that every entry below it
            // must share.
            const std::uint64_t device = entry->device;
            if (auto walked = walk_tree(guard, std::move(entry->fd), device, owners); !walked) {
                return std::unexpected(walked.error());
            }
            return guard;
        }
        chain.push_back(entry->fd.get());
        guard.hold(std::move(entry->fd));
    }
    return guard;
}

Result<CheckedEntry> inspect_install_path_entry(int parent, const std::string& name, TrustMode mode,
                                                const TrustedOwners& owners) {
    auto opened = platform::open_install_entry(parent, name);
    if (!opened) {
        return fail(with_error(k_path_open, opened.error()));
    }
    return check_opened_entry(std::move(*opened), mode, owners);
}

// Layout: revision byte (must be 1), sub-authority count, 6-byte big-endian authority, then that
// many 32-bit little-endian sub-authorities. Example: 01 01 00 00 00 00 00 05 12 00 00 00 gives
// "S-1-5-18".
Result<std::string> sid_to_string(std::span<const std::uint8_t> sid) {
    if (sid.size() < 8 || sid[0] != 1 || sid[1] > k_max_sub_authorities ||
        sid.size() < 8 + 4 * std::size_t{sid[1]}) {
        return fail(k_acl_invalid_sid);
    }
    std::uint64_t authority = 0;
    for (std::size_t i = 2; i < 8; ++i) {
        authority = authority << 8 | sid[i];
    }
    // Authorities that fit 32 bits are decimal, larger ones hexadecimal, as Windows writes them.
    std::string text = authority < (1ull << 32) ? fmt::format("S-1-{}", authority)
                                                : fmt::format("S-1-0x{:012X}", authority);
    for (std::size_t i = 0; i < sid[1]; ++i) {
        text += fmt::format("-{}", read32(sid, 8 + 4 * i));
    }
    // With at most 15 sub-authorities the text is normally short, but it is still capped at 255
    // characters.
    if (text.size() > k_max_sid_text) {
        return fail(k_acl_sid_too_long);
    }
    return text;
}

// The header holds revision byte 1, the control word at 2, the owner offset at 4 and the DACL
// offset at 16, each offset relative to the descriptor start. The checks run in this order:
// descriptor shape, presence of the owner and DACL, DACL bounds, owner SID, DACL revision, then
// rule by rule. This order decides which code a descriptor broken in several ways gets.
Result<AclSnapshot> walk_dacl(std::span<const std::uint8_t> descriptor) {
    if (descriptor.size() < k_descriptor_header || descriptor[0] != 1 ||
        (read16(descriptor, 2) & k_self_relative) == 0) {
        return fail(k_acl_invalid_descriptor);
    }
    const std::uint16_t control = read16(descriptor, 2);
    const std::size_t owner_at = read32(descriptor, 4);
    const std::size_t dacl_at = read32(descriptor, 16);
    if (!sid_fits(descriptor, owner_at) || (control & k_dacl_present) == 0 || dacl_at == 0 ||
        dacl_at > descriptor.size() || descriptor.size() - dacl_at < k_acl_header) {
        return fail(k_acl_missing_protection);
    }
    const std::uint8_t revision = descriptor[dacl_at];
    const std::size_t acl_size = read16(descriptor, dacl_at + 2);
    // Revisions 2 to 4 pass this bounds check, so a revision-3 list still has its owner read, and
    // can fail on that first, before being rejected as an unknown revision.
    if (revision < 2 || revision > 4 || acl_size < k_acl_header ||
        acl_size > descriptor.size() - dacl_at) {
        return fail(k_acl_missing_protection);
    }
    auto owner = sid_to_string(descriptor.subspan(owner_at));
    if (!owner) {
        return std::unexpected(owner.error());
    }
    if (revision != 2 && revision != 4) {
        return fail(k_acl_unknown_revision);
    }
    if (dacl_at > std::numeric_limits<std::size_t>::max() - acl_size) {
        return fail(k_acl_overflow);
    }
    const auto acl = descriptor.subspan(dacl_at, acl_size);
    // The rule count sits at offset 4 of the ACL header; the rules start right after the 8-byte
    // header.
    const std::size_t count = read16(acl, 4);

    AclSnapshot snapshot{.owner = std::move(*owner), .rules = {}};
    std::size_t at = k_acl_header;
    for (std::size_t index = 0; index < count; ++index) {
        // Rules follow one another by their sizes; one pointing past the list cannot be read.
        if (at >= acl.size()) {
            return fail(k_acl_unreadable_rule);
        }
        if (at < k_acl_header || acl.size() - at < 4) {
            return fail(k_acl_rule_bounds);
        }
        const std::uint8_t kind = acl[at];
        const std::uint8_t flags = acl[at + 1];
        const std::size_t size = read16(acl, at + 2);
        // Only allow (0) and deny (1) kinds are accepted, with flags no higher than the flag limit
        // and a size of at least 20 bytes that fits in what is left of the list.
        if (kind > 1 || flags > k_max_rule_flags || size < k_min_rule_size ||
            size > acl.size() - at) {
            return fail(k_acl_unsupported_rule);
        }
        const auto rule = acl.subspan(at, size);
        // A rule is a 4-byte header and a 4-byte mask, then a SID that must fill the rest exactly.
        // Example: 2 sub-authorities require size 8 + 8 + 4 * 2 = 24.
        const std::size_t sub_count = rule[9];
        if (rule[8] != 1 || size != 16 + 4 * sub_count) {
            return fail(k_acl_sid_bounds);
        }
        if (sub_count > k_max_sub_authorities) {
            return fail(k_acl_invalid_sid);
        }
        auto sid = sid_to_string(rule.subspan(8));
        if (!sid) {
            return std::unexpected(sid.error());
        }
        snapshot.rules.push_back(
            AclRule{.sid = std::move(*sid), .mask = read32(rule, 4), .kind = kind, .flags = flags});
        // Each size is at least 20, so the offset always moves forward and the loop ends after
        // count rules or at a bounds failure.
        at += size;
    }
    return snapshot;
}

// The owner must be trusted. Deny rules and rules for trusted SIDs or the owner-rights SID are
// skipped. Inherit-only rules are skipped in ancestor mode, but in entry mode only for the
// creator-owner SID. Any other rule that grants any bit of the mode's write mask fails.
Result<void> check_trusted_principals(const AclSnapshot& snapshot, TrustMode mode,
                                      const TrustedOwners& owners) {
    if (!owners.contains(snapshot.owner)) {
        return fail(k_acl_untrusted_owner);
    }
    const std::uint32_t write_rights =
        mode == TrustMode::ancestor ? k_ancestor_write_rights : k_entry_write_rights;
    for (const AclRule& rule : snapshot.rules) {
        if (rule.kind == 1 || owners.contains(rule.sid) || rule.sid == k_sid_owner_rights) {
            continue;
        }
        const bool inherit_only = (rule.flags & k_inherit_only) != 0;
        if (inherit_only && (mode == TrustMode::ancestor || rule.sid == k_sid_creator_owner)) {
            continue;
        }
        if ((rule.mask & write_rights) != 0) {
            return fail(k_acl_untrusted_write);
        }
    }
    return {};
}

} // namespace orvane::update

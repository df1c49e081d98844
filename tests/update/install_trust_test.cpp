/*
 * Exercises the installation-trust checks. verify_install_tree judges a folder, its ancestors and
 * everything beneath it by owner, mode bits, POSIX ACLs, links, depth and entry count. The other
 * tests cover normalize_update_path, walk_dacl reading a hand-built self-relative descriptor,
 * check_trusted_principals in ancestor and entry modes, and synthesise_descriptor turning mode
 * bits into rules. Table rows each build their own temp tree and compare one string: "<trusted>",
 * "<read>" or the refusal text constant. Several rows chown files to other ids, so they expect a
 * process allowed to give files away.
 */
#include "platform/install_fs.h"
#include "testing/temp_dir.h"
#include "update/install_trust.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Folds a result into one comparable string, so a failing EXPECT_EQ prints the refusal that
// actually came back instead of a bare false.
std::string outcome(const Result<InstallTreeGuard>& result) {
    return result ? "<trusted>" : result.error().text;
}

// The folders the tests build in must pass as ancestors, or every row below would fail for a
// reason that has nothing to do with it: name the folder that does not.
void require_trusted_ancestors(const fs::path& folder) {
    // Judged with the owners of the account running the test, the same owners a plain
    // verify_install_tree call is compared against in the InstallTree rows.
    const TrustedOwners owners = TrustedOwners::for_effective_user(::geteuid());
    auto parent = platform::open_install_root();
    ASSERT_TRUE(parent);
    fs::path so_far = "/";
    UniqueFd current = std::move(*parent);
    // Each component is inspected by name relative to the descriptor of its parent, and the
    // descriptor it yields becomes the parent for the next name. The walk therefore follows the
    // opened folders and never re-resolves a full path string.
    for (const auto& name : folder.relative_path()) {
        // so_far only labels the failure message with the folder that was refused.
        so_far /= name;
        auto entry =
            inspect_install_path_entry(current.get(), name.string(), TrustMode::ancestor, owners);
        ASSERT_TRUE(entry) << "test folder ancestor " << so_far
                           << " is not trusted: " << entry.error().text;
        current = std::move(entry->fd);
    }
}

class InstallTree : public ::testing::Test {
protected:
    void SetUp() override {
        require_trusted_ancestors(temp.path());
        // The umask may have left the new folder with another mode; chmod gives every test the
        // same 0755 starting point.
        fs::create_directory(install);
        ::chmod(install.c_str(), 0755);
    }

    TempDir temp;
    // Built from temp, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path install = temp / "Orvane";
};

// Sets a POSIX ACL attribute: the owner, group and other entries plus optional named entries.
void set_acl(const fs::path& path, const char* attribute,
             std::vector<std::array<std::uint32_t, 3>> extra, std::uint16_t mask) {
    // A four-byte header, then 8-byte entries. Each entry is one little-endian word with the tag
    // in the low 16 bits and the permissions in the high 16, followed by the 32-bit id. For
    // example add(0x01, 7, 0xFFFFFFFF) appends 01 00 07 00 FF FF FF FF.
    std::vector<std::uint8_t> raw{2, 0, 0, 0};
    auto add = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        for (std::uint32_t value : {std::uint32_t(tag) | std::uint32_t(perm) << 16, id}) {
            for (int shift = 0; shift < 32; shift += 8) {
                raw.push_back(static_cast<std::uint8_t>(value >> shift));
            }
        }
    };
    // Entries are written in ascending tag order, with named users placed after the owner entry
    // and named groups after the group entry, as the xattr layout expects. The unnamed entries
    // carry 0xFFFFFFFF in their id slot.
    add(0x01, 7, 0xFFFFFFFF);
    for (const auto& entry : extra) {
        if (entry[0] == 0x02) {
            add(0x02, static_cast<std::uint16_t>(entry[1]), entry[2]);
        }
    }
    add(0x04, 5, 0xFFFFFFFF);
    for (const auto& entry : extra) {
        if (entry[0] == 0x08) {
            add(0x08, static_cast<std::uint16_t>(entry[1]), entry[2]);
        }
    }
    // The caller's mask goes in its own entry, so a test can let a named entry's write bit through
    // (7) or take it away (5).
    add(0x10, mask, 0xFFFFFFFF);
    add(0x20, 5, 0xFFFFFFFF);
    ASSERT_EQ(::setxattr(path.c_str(), attribute, raw.data(), raw.size(), 0), 0) << path;
}

TEST_F(InstallTree, JudgesEveryEntryOfTheTreeAndItsAncestors) {
    // plant builds the scenario and returns the path handed to verify_install_tree, which need not
    // be the prepared folder. allow_missing lets that path be absent.
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& temp, const fs::path& install)> plant;
        std::string expected;
        bool allow_missing = false;
    };
    // An id, used for ownership and ACL entries, that stands for another account.
    const uid_t stranger = 4242;
    const Case cases[] = {
        {"plain tree",
         [](auto&, auto& d) {
             fs::create_directories(d / "updater");
             write_file(d / "updater" / "status.json", "{}");
             write_file(d / "Orvane", "elf");
             return d;
         },
         "<trusted>"},
        {"link in the tree",
         [](auto&, auto& d) {
             // The link points at an existing folder, so the refusal is for the link itself and
             // not for a missing target.
             fs::create_directory_symlink("/usr", d / "lib");
             return d;
         },
         k_path_link_or_encrypted},
        {"dangling link in the tree",
         [](auto&, auto& d) {
             // Even a link that resolves nowhere is refused as a link, rather than being reported
             // as a missing entry.
             fs::create_symlink(d / "nowhere", d / "Orvane");
             return d;
         },
         k_path_link_or_encrypted},
        {"link among the ancestors",
         [](auto& t, auto& d) {
             // "via" points back at t, so the returned path reaches the real folder. Only the link
             // among the ancestors can cause the refusal.
             fs::create_directory_symlink(t, t / "via");
             return t / "via" / d.filename();
         },
         k_path_link_or_encrypted},
        {"hard-linked file",
         [](auto& t, auto& d) {
             write_file(d / "Orvane", "elf");
             // The second name lies outside the tree, yet the file's link count of 2 is refused
             // with the same text as a symbolic link.
             fs::create_hard_link(d / "Orvane", t / "second-name");
             return d;
         },
         k_path_link_or_encrypted},
        {"other-writable file",
         [](auto&, auto& d) {
             write_file(d / "Orvane", "elf");
             // 0646 adds only the other-write bit to an otherwise ordinary file.
             fs::permissions(d / "Orvane", fs::perms(0646));
             return d;
         },
         k_acl_untrusted_write},
        {"group-writable file of a user group",
         [=](auto&, auto& d) {
             write_file(d / "Orvane", "elf");
             // The group becomes stranger's and 0664 gives that group write, which is refused. The
             // next row, with the same mode under group 0, is trusted.
             EXPECT_EQ(::chown((d / "Orvane").c_str(), 0, stranger), 0);
             fs::permissions(d / "Orvane", fs::perms(0664));
             return d;
         },
         k_acl_untrusted_write},
        {"group-writable file of the root group",
         [](auto&, auto& d) {
             write_file(d / "Orvane", "elf");
             EXPECT_EQ(::chown((d / "Orvane").c_str(), 0, 0), 0);
             fs::permissions(d / "Orvane", fs::perms(0664));
             return d;
         },
         "<trusted>"},
        {"other-writable sticky installation folder",
         [](auto&, auto& d) {
             // 01777 is refused on the installation folder itself, while the "sticky
             // other-writable ancestor" row accepts the same mode one level up.
             fs::permissions(d, fs::perms(01777));
             return d;
         },
         k_acl_untrusted_write},
        {"sticky other-writable ancestor",
         [](auto& t, auto&) {
             fs::create_directory(t / "shared");
             fs::permissions(t / "shared", fs::perms(01777));
             fs::create_directory(t / "shared" / "Orvane");
             return t / "shared" / "Orvane";
         },
         "<trusted>"},
        {"other-writable ancestor without the sticky bit",
         [](auto& t, auto&) {
             fs::create_directory(t / "open");
             // Without the sticky bit an other-writable ancestor is refused, because anyone could
             // rename or replace the folders below it.
             fs::permissions(t / "open", fs::perms(0777));
             fs::create_directory(t / "open" / "Orvane");
             return t / "open" / "Orvane";
         },
         k_acl_untrusted_write},
        {"file of a foreign owner",
         [=](auto&, auto& d) {
             write_file(d / "Orvane", "elf");
             // Only the owner changes here; the default mode alone does not save a file of a
             // foreign owner.
             EXPECT_EQ(::chown((d / "Orvane").c_str(), stranger, 0), 0);
             return d;
         },
         k_acl_untrusted_owner},
        {"ACL granting a user write",
         [=](auto&, auto& d) {
             write_file(d / "Orvane", "elf");
             // A named user with rwx under a mask of 7 keeps effective write. Row "ACL write taken
             // away by its mask" repeats this with mask 5, whose cleared write bit makes the file
             // trusted.
             set_acl(d / "Orvane", "system.posix_acl_access", {{0x02, 7, stranger}}, 7);
             return d;
         },
         k_acl_untrusted_write},
        {"ACL granting a group write",
         [=](auto&, auto& d) {
             write_file(d / "Orvane", "elf");
             // Permission 6 (read and write) for a named group under mask 7 still grants write.
             set_acl(d / "Orvane", "system.posix_acl_access", {{0x08, 6, stranger}}, 7);
             return d;
         },
         k_acl_untrusted_write},
        {"ACL write taken away by its mask",
         [=](auto&, auto& d) {
             write_file(d / "Orvane", "elf");
             set_acl(d / "Orvane", "system.posix_acl_access", {{0x02, 7, stranger}}, 5);
             return d;
         },
         "<trusted>"},
        {"default ACL handing write to children",
         [=](auto&, auto& d) {
             // A default ACL on the installation folder is refused, since every entry created in
             // it later would inherit write for stranger.
             set_acl(d, "system.posix_acl_default", {{0x02, 7, stranger}}, 7);
             return d;
         },
         k_acl_untrusted_write},
        {"default ACL on an ancestor",
         [=](auto& t, auto&) {
             fs::create_directory(t / "parent");
             set_acl(t / "parent", "system.posix_acl_default", {{0x02, 7, stranger}}, 7);
             // A default ACL on an ancestor is not held against it. The new child, however,
             // inherits both a default and an access ACL, and either would grant stranger write on
             // the child, so both are removed and the mode reset.
             fs::create_directory(t / "parent" / "Orvane");
             // The new folder inherited the rule; take it off again.
             EXPECT_EQ(::removexattr((t / "parent" / "Orvane").c_str(), "system.posix_acl_default"),
                       0);
             EXPECT_EQ(::removexattr((t / "parent" / "Orvane").c_str(), "system.posix_acl_access"),
                       0);
             ::chmod((t / "parent" / "Orvane").c_str(), 0755);
             return t / "parent" / "Orvane";
         },
         "<trusted>"},
        {"installation folder is a file",
         [](auto& t, auto&) {
             // A regular file where the installation folder should be.
             write_file(t / "file", "x");
             return t / "file";
         },
         k_install_not_directory},
        {"missing folder", [](auto& t, auto&) { return t / "absent"; },
         std::string(k_install_inspect) + "：No such file or directory (os error 2)"},
        {"missing folder allowed", [](auto& t, auto&) { return t / "absent" / "deeper"; },
         "<trusted>", true},
        {"missing folder allowed under a sticky folder",
         [](auto& t, auto&) {
             fs::create_directory(t / "shared");
             fs::permissions(t / "shared", fs::perms(01777));
             return t / "shared" / "absent";
         },
         k_acl_untrusted_write, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own TempDir, so nothing planted by one row is seen by the next.
        TempDir case_temp;
        const fs::path folder = case_temp / "Orvane";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        // plant receives the row's temp folder and the pre-made 0755 "Orvane" inside it.
        const fs::path checked = c.plant(case_temp.path(), folder);
        EXPECT_EQ(outcome(verify_install_tree(checked.string(), c.allow_missing)), c.expected);
    }
}

TEST_F(InstallTree, GuardHoldsTheCheckedFolders) {
    fs::create_directories(install / "updater");
    write_file(install / "updater" / "a", "");
    auto guard = verify_install_tree(install.string(), false);
    ASSERT_TRUE(guard) << guard.error().text;
    // "/", each ancestor, the installation folder and "updater".
    const auto ancestors = std::distance(install.begin(), install.end());
    EXPECT_EQ(guard->size(), static_cast<std::size_t>(ancestors) + 1);

    // Neither "absent" nor "more" exists, which is accepted only because allow_missing is true.
    auto missing = verify_install_tree((install / "absent" / "more").string(), true);
    ASSERT_TRUE(missing) << missing.error().text;
    // Every folder down to the installation folder, then the installation folder once more,
    // checked as the place the tree will be created.
    EXPECT_EQ(missing->size(), static_cast<std::size_t>(ancestors) + 1);
}

TEST_F(InstallTree, BoundsDepthAndEntryCount) {
    fs::path deep = install;
    // 64 nested "d" folders below the installation folder are still accepted.
    for (int level = 1; level <= 64; ++level) {
        deep /= "d";
    }
    fs::create_directories(deep);
    EXPECT_EQ(outcome(verify_install_tree(install.string(), false)), "<trusted>");
    // A 65th level makes the same call fail with the depth limit.
    fs::create_directory(deep / "d");
    EXPECT_EQ(outcome(verify_install_tree(install.string(), false)), k_tree_depth_limit);
    // The deep chain is removed so its folders do not count towards the entry total that follows.
    fs::remove_all(install / "d");

    // 50,000 entries: 49,999 files and the folder holding them.
    fs::create_directory(install / "many");
    // An open with O_CREAT followed by close leaves an empty file, which is enough to be one
    // entry.
    for (int i = 0; i < 49'999; ++i) {
        const int fd = ::open((install / "many" / std::to_string(i)).c_str(),
                              O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_EQ(outcome(verify_install_tree(install.string(), false)), "<trusted>");
    // This is entry 50,001, one past what the earlier call accepted, so the count limit is
    // reported.
    write_file(install / "one-more", "");
    EXPECT_EQ(outcome(verify_install_tree(install.string(), false)), k_tree_count_limit);
}

TEST_F(InstallTree, TrustsThePerUserInstallationOfItsOwnUserOnly) {
    const uid_t user = 4242;
    // Handing the folder to uid 4242 needs privilege, so the test expects to run as root.
    ASSERT_EQ(::chown(install.c_str(), user, user), 0);
    write_file(install / "Orvane", "elf");
    ASSERT_EQ(::chown((install / "Orvane").c_str(), user, user), 0);
    EXPECT_EQ(outcome(verify_install_tree(install.string(), false,
                                          TrustedOwners::for_effective_user(user))),
              "<trusted>");
    // The same tree is refused for the neighbouring uid 4243: only the owner's own effective user
    // vouches for it.
    EXPECT_EQ(outcome(verify_install_tree(install.string(), false,
                                          TrustedOwners::for_effective_user(user + 1))),
              k_acl_untrusted_owner);
    // Root's owners do not cover a per-user tree either, even though root could write it anyway.
    EXPECT_EQ(
        outcome(verify_install_tree(install.string(), false, TrustedOwners::for_effective_user(0))),
        k_acl_untrusted_owner);
}

TEST(InstallPath, NormalisesAndRefusesUnsafeForms) {
    // Exactly k_max_path_bytes bytes long: the slash plus k_max_path_bytes - 1 letters. The next
    // row's extra byte is refused.
    const std::string longest = "/" + std::string(k_max_path_bytes - 1, 'a');
    // Accepted rows come back unchanged, so "//" and "./" pass while ".." is refused. The NUL row
    // is built with an explicit length of 8 so that the NUL survives the string constructor.
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/opt/orvane", "/opt/orvane"},
        {"/opt//orvane/./", "/opt//orvane/./"},
        {"/opt/or\\vane", "/opt/or\\vane"},
        {"/opt/<pipe|>", "/opt/<pipe|>"},
        {longest, longest},
        {longest + "a", k_path_invalid},
        {"", k_path_absolute_required},
        {"opt/orvane", k_path_absolute_required},
        {"C:\\Apps", k_path_absolute_required},
        {"/opt/../etc", k_path_traversal},
        {"/opt/orvane.", k_path_alias},
        {"/opt/orvane ", k_path_alias},
        {"/opt/or:vane", k_path_alias},
        {"/opt/or*", k_path_alias},
        {"/opt/or?", k_path_alias},
        {"/opt/\"or\"", k_path_alias},
        {std::string("/opt/a\0b", 8), k_path_invalid},
        {"/opt/a\nb", k_path_invalid},
        {"/opt/a\rb", k_path_invalid},
        {"/opt/\xff", k_path_encoding},
        {"/opt/\xed\xa0\x80", k_path_encoding},
    };
    for (const auto& c : cases) {
        auto normal = normalize_update_path(c.path);
        // Only the first 40 bytes label a failure, which keeps the longest rows readable.
        EXPECT_EQ(normal ? *normal : normal.error().text, c.expected) << c.path.substr(0, 40);
    }
}

TEST(InstallVolume, RefusesRootsAndVolumesWithoutOwnersOrLocalDisk) {
    EXPECT_EQ(outcome(verify_install_tree("/", false)), k_volume_root_rejected);
    // Refused as a volume root even though allow_missing is true.
    EXPECT_EQ(outcome(verify_install_tree("//./", true)), k_volume_root_rejected);
    // Checked only where /dev/shm exists; the expected refusal is k_volume_not_fixed.
    if (fs::is_directory("/dev/shm")) {
        EXPECT_EQ(outcome(verify_install_tree("/dev/shm/orvane", true)), k_volume_not_fixed);
    }
    // A folder under /proc is refused because ACLs are not supported there.
    EXPECT_EQ(outcome(verify_install_tree("/proc/sys", false)), k_volume_acl_unsupported);
}

// A descriptor written by hand, one knob per malformed variant.
struct DescriptorRecipe {
    // Each field defaults to a value that walk_dacl reads successfully; every row of
    // ReportsEachMalformedPartByItsCode changes only one of them.
    std::vector<std::uint8_t> owner = sid(5, {18});
    struct Rule {
        std::uint8_t kind = 0;
        std::uint8_t flags = 0;
        // The mask the TrustRules row "read and execute" uses.
        std::uint32_t mask = 0x1200A9;
        std::vector<std::uint8_t> sid = DescriptorRecipe::sid(5, {32, 545});
        // Added to the declared size only; the bytes actually written do not change.
        int size_delta = 0;
    };
    std::vector<Rule> rules{Rule{}};
    // Both bits must be set. Leaving only 0x0004 gives the "not self-relative" refusal, and
    // leaving only 0x8000 gives "no DACL".
    std::uint16_t control = 0x8004;
    std::uint8_t revision = 1;
    std::uint8_t acl_revision = 2;
    int acl_size_delta = 0;
    // Bytes inside the ACL after the last rule.
    std::vector<std::uint8_t> acl_tail;
    // Distorts only the rule count written in the ACL header.
    int count_delta = 0;
    bool no_dacl_offset = false;
    bool no_owner_offset = false;

    // Layout: revision, sub-authority count, a 48-bit authority written big-endian, then each
    // sub-authority as a 32-bit little-endian word. sid(22, {1, 4242}) is 2 + 6 + 8 = 16 bytes and
    // reads back as "S-1-22-1-4242".
    static std::vector<std::uint8_t> sid(std::uint64_t authority, std::vector<std::uint32_t> subs,
                                         std::uint8_t revision = 1) {
        std::vector<std::uint8_t> out{revision, static_cast<std::uint8_t>(subs.size())};
        for (int shift = 40; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(authority >> shift));
        }
        for (std::uint32_t sub : subs) {
            for (int shift = 0; shift < 32; shift += 8) {
                out.push_back(static_cast<std::uint8_t>(sub >> shift));
            }
        }
        return out;
    }

    // Produces a 20-byte header, with the owner SID at offset 20 and the ACL straight after it.
    // The group and SACL offsets stay 0. With the defaults, the owner takes 12 bytes, the one rule
    // 8 + 16 = 24, and the ACL 8 + 24 = 32, so the DACL offset is 32 and the descriptor 64 bytes.
    std::vector<std::uint8_t> build() const {
        auto put = [](std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        };
        std::vector<std::uint8_t> acl;
        for (const Rule& rule : rules) {
            acl.push_back(rule.kind);
            acl.push_back(rule.flags);
            // A rule's size counts its 8-byte type, flags, size and mask header plus its SID.
            put(acl, 8 + rule.sid.size() + rule.size_delta, 2);
            put(acl, rule.mask, 4);
            acl.insert(acl.end(), rule.sid.begin(), rule.sid.end());
        }
        acl.insert(acl.end(), acl_tail.begin(), acl_tail.end());
        std::vector<std::uint8_t> out{revision, 0};
        put(out, control, 2);
        // An offset of 0 is what the "no owner" and "null DACL" rows use to mean absent.
        put(out, no_owner_offset ? 0 : 20, 4);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, no_dacl_offset ? 0 : 20 + owner.size(), 4);
        out.insert(out.end(), owner.begin(), owner.end());
        out.push_back(acl_revision);
        out.push_back(0);
        // The ACL's 8-byte header is included in its own size.
        put(out, 8 + acl.size() + acl_size_delta, 2);
        put(out, rules.size() + count_delta, 2);
        put(out, 0, 2);
        out.insert(out.end(), acl.begin(), acl.end());
        return out;
    }
};

std::string walk_outcome(const std::vector<std::uint8_t>& descriptor) {
    auto snapshot = walk_dacl(descriptor);
    return snapshot ? "<read>" : snapshot.error().text;
}

// The "ACL revision" rows show that 3, 4 and 5 each lead to a different outcome, so every revision
// is pinned separately.
TEST(WalkDacl, ReportsEachMalformedPartByItsCode) {
    using R = DescriptorRecipe;
    const struct {
        const char* name;
        std::function<void(R&)> edit;
        std::string expected;
    } cases[] = {
        {"valid", [](R&) {}, "<read>"},
        {"descriptor revision 2", [](R& r) { r.revision = 2; }, k_acl_invalid_descriptor},
        {"not self-relative", [](R& r) { r.control = 0x0004; }, k_acl_invalid_descriptor},
        {"no DACL", [](R& r) { r.control = 0x8000; }, k_acl_missing_protection},
        {"null DACL", [](R& r) { r.no_dacl_offset = true; }, k_acl_missing_protection},
        {"no owner", [](R& r) { r.no_owner_offset = true; }, k_acl_missing_protection},
        {"owner of revision 2", [](R& r) { r.owner = R::sid(5, {18}, 2); },
         k_acl_missing_protection},
        {"ACL beyond the descriptor", [](R& r) { r.acl_size_delta = 4; }, k_acl_missing_protection},
        {"ACL revision 5", [](R& r) { r.acl_revision = 5; }, k_acl_missing_protection},
        {"ACL revision 3", [](R& r) { r.acl_revision = 3; }, k_acl_unknown_revision},
        {"ACL revision 4", [](R& r) { r.acl_revision = 4; }, "<read>"},
        {"more rules counted than held", [](R& r) { r.count_delta = 1; }, k_acl_unreadable_rule},
        {"rule header cut by the ACL end",
         [](R& r) {
             // The header claims 2 rules, but after the first only 2 bytes remain, fewer than a
             // rule's 4-byte type, flags and size.
             r.count_delta = 1;
             r.acl_tail = {0, 0};
         },
         k_acl_rule_bounds},
        {"audit rule", [](R& r) { r.rules[0].kind = 2; }, k_acl_unsupported_rule},
        {"critical flag", [](R& r) { r.rules[0].flags = 0x20; }, k_acl_unsupported_rule},
        {"rule shorter than 20", [](R& r) { r.rules[0].size_delta = -5; }, k_acl_unsupported_rule},
        {"rule overrunning the ACL", [](R& r) { r.rules[0].size_delta = 4; },
         k_acl_unsupported_rule},
        {"rule SID of revision 2", [](R& r) { r.rules[0].sid = R::sid(5, {11}, 2); },
         k_acl_sid_bounds},
        {"rule longer than its SID",
         [](R& r) {
             // The declared size 28 stays inside the ACL thanks to the 4-byte tail, but the
             // 16-byte SID then leaves 4 bytes of the rule unaccounted for.
             r.rules[0].size_delta = 4;
             r.acl_tail = {0, 0, 0, 0};
         },
         k_acl_sid_bounds},
        {"SID of 16 sub-authorities",
         [](R& r) { r.rules[0].sid = R::sid(5, std::vector<std::uint32_t>(16, 1)); },
         k_acl_invalid_sid},
    };
    for (const auto& c : cases) {
        R recipe;
        c.edit(recipe);
        EXPECT_EQ(walk_outcome(recipe.build()), c.expected) << c.name;
    }
    // Two bytes, shorter than the 20-byte header.
    EXPECT_EQ(walk_outcome({1, 0}), k_acl_invalid_descriptor);
}

TEST(WalkDacl, ReadsOwnerAndRulesInOrder) {
    DescriptorRecipe recipe;
    recipe.owner = DescriptorRecipe::sid(22, {1, 4242});
    // The second SID's authority, 0x123456789ABC, is expected back in hex, while authorities 22
    // and 1 print in decimal. Rules must come back in the order they were written.
    recipe.rules = {
        {.kind = 1, .flags = 0x0B, .mask = 0x1F01FF, .sid = DescriptorRecipe::sid(1, {0})},
        {.kind = 0,
         .flags = 0x10,
         .mask = 0x6,
         .sid = DescriptorRecipe::sid(0x123456789ABCull, {7})},
    };
    auto snapshot = walk_dacl(recipe.build());
    ASSERT_TRUE(snapshot) << snapshot.error().text;
    EXPECT_EQ(snapshot->owner, "S-1-22-1-4242");
    const std::vector<AclRule> expected{
        {.sid = "S-1-1-0", .mask = 0x1F01FF, .kind = 1, .flags = 0x0B},
        {.sid = "S-1-0x123456789ABC-7", .mask = 0x6, .kind = 0, .flags = 0x10},
    };
    EXPECT_EQ(snapshot->rules, expected);
}

TEST(TrustRules, SeparateAncestorAndEntryRights) {
    const std::string users = "S-1-5-32-545";
    const std::string authenticated = "S-1-5-11";
    // An empty expectation means the rule is accepted in that mode. The rows contrast the two
    // modes: adding subfolders (0x4) and inherit-only flags (0x0B) pass on an ancestor but not on
    // an entry, while write attributes (0x100) and CREATOR OWNER rights on the folder itself fail
    // in both.
    const struct {
        const char* name;
        std::string owner;
        AclRule rule;
        const char* ancestor;
        const char* entry;
    } cases[] = {
        {"users may add subfolders",
         k_sid_local_system,
         {authenticated, 0x4, 0, 0},
         "",
         k_acl_untrusted_write},
        {"inherit-only modify for users",
         k_sid_local_system,
         {authenticated, 0x1301BF, 0, 0x0B},
         "",
         k_acl_untrusted_write},
        {"deny everything", k_sid_local_system, {users, 0x1F01FF, 1, 0}, "", ""},
        {"read and execute", k_sid_local_system, {users, 0x1200A9, 0, 0}, "", ""},
        {"write attributes only",
         k_sid_local_system,
         {users, 0x100, 0, 0},
         k_acl_untrusted_write,
         k_acl_untrusted_write},
        {"creator owner inherit-only",
         k_sid_local_system,
         {k_sid_creator_owner, 0x1F01FF, 0, 0x0B},
         "",
         ""},
        {"creator owner on the folder itself",
         k_sid_local_system,
         {k_sid_creator_owner, 0x1F01FF, 0, 0},
         k_acl_untrusted_write,
         k_acl_untrusted_write},
        {"owner rights", k_sid_local_system, {k_sid_owner_rights, 0x1F01FF, 0, 0}, "", ""},
        {"trusted installer",
         k_sid_trusted_installer,
         {k_sid_administrators, 0x1F01FF, 0, 0},
         "",
         ""},
        {"user-owned with a strict list",
         "S-1-22-1-1000",
         {k_sid_local_system, 0x1F01FF, 0, 0},
         k_acl_untrusted_owner,
         k_acl_untrusted_owner},
    };
    // The owners of uid 0. The last row's owner, "S-1-22-1-1000", is not among them and is refused
    // before any rule is looked at.
    const TrustedOwners owners = TrustedOwners::for_effective_user(0);
    for (const auto& c : cases) {
        // A single-rule snapshot, judged once in each mode.
        const AclSnapshot snapshot{c.owner, {c.rule}};
        for (const auto& [mode, expected] :
             {std::pair{TrustMode::ancestor, c.ancestor}, std::pair{TrustMode::entry, c.entry}}) {
            auto result = check_trusted_principals(snapshot, mode, owners);
            EXPECT_EQ(result ? "" : result.error().text, expected)
                << c.name << (mode == TrustMode::ancestor ? " (ancestor)" : " (entry)");
        }
    }
}

TEST(PosixDescriptor, TranslatesModeBitsIntoRules) {
    // Expects both synthesis and walking to succeed, so every later check reads real rules.
    auto rules_of = [](platform::PosixSecurity security) {
        auto descriptor = platform::synthesise_descriptor(security);
        EXPECT_TRUE(descriptor);
        auto snapshot = walk_dacl(*descriptor);
        EXPECT_TRUE(snapshot) << snapshot.error().text;
        return *snapshot;
    };
    // A root-owned 01777 folder yields three rules: owner, then group 0 as k_sid_administrators,
    // then others as "S-1-1-0".
    const AclSnapshot tmp =
        rules_of({.owner = 0, .group = 0, .mode = S_IFDIR | 01777, .directory = true});
    EXPECT_EQ(tmp.owner, k_sid_local_system);
    ASSERT_EQ(tmp.rules.size(), 3u);
    // Both 0xC0000 bits must appear in the owner's rule.
    EXPECT_EQ(tmp.rules[0].mask & 0xC0000u, 0xC0000u);
    EXPECT_EQ(tmp.rules[1].sid, k_sid_administrators);
    EXPECT_EQ(tmp.rules[2].sid, "S-1-1-0");
    // Sticky: others may add, not remove.
    EXPECT_EQ(tmp.rules[2].mask & 0x46u, 0x6u);

    const AclSnapshot open =
        rules_of({.owner = 1000, .group = 1000, .mode = S_IFDIR | 0777, .directory = true});
    EXPECT_EQ(open.owner, "S-1-22-1-1000");
    EXPECT_EQ(open.rules[1].sid, "S-1-22-2-1000");
    EXPECT_EQ(open.rules[2].mask & 0x46u, 0x46u);

    // An access ACL of five bytes, a four-byte header plus one stray byte, makes synthesis fail.
    EXPECT_FALSE(
        platform::synthesise_descriptor({.mode = S_IFREG | 0644, .access_acl = {2, 0, 0, 0, 1}}));
}

} // namespace
} // namespace orvane::update

/*
 * Tests how an installed version is found and checked. The version is read from an ELF note in the
 * executable or from a file-backed registry that mirrors the Windows Uninstall keys, and a receipt
 * can turn the result into "verified". The registry tests cover case-insensitive lookups, link
 * refusal, the modes of the folders a write makes or opens for root and for other users, and
 * check_writable agreeing with the real write without leaving keys or staging files behind.
 * Installation builds a temp install with its own registry, which each row arranges before
 * read_installed_version runs. The rest checks installation-file hashing and process scans against
 * spawned, renamed copies of a sleeper program.
 */
#include "platform/exe_version.h"
#include "platform/registry.h"
#include "support/hash.h"
#include "testing/elf_notes.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"
#include "update/feed_verification.h"
#include "update/installation.h"
#include "update/updater_files.h"

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the started copies inherit this process's environment.
extern char** environ;

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using testing::elf_with_notes;
using testing::ElfNote;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Used both when writing pending records and when reading the installed version, so the installer
// URL in a pending record matches what the reader expects.
constexpr std::string_view k_host = "updates.orvane.test";

std::string version_text(const std::optional<SemanticVersion>& version) {
    return version ? to_string(*version) : "<none>";
}

TEST(ExecutableVersion, ReadsTheFirstVersionNote) {
    // The built test programs carry version notes of their own.
    EXPECT_EQ(version_text(read_exe_product_version(ORVANE_EXECUTABLE)), "1.11.8");
    EXPECT_EQ(version_text(read_exe_product_version(ORVANE_TEST_SLEEPER)), "9.8.7-test.1");

    TempDir temp;
    const std::string long_text(257, '1');
    // The rows show that only the first version-bearing note counts, that a note of another owner
    // or type is ignored, and that oversized or truncated data gives no version rather than an
    // error.
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"one note", elf_with_notes({{{.text = "1.12.0"}}}), "1.12.0"},
        {"two notes, the first no version",
         elf_with_notes({{{.text = "1.12.0.0"}, {.text = "1.12.1"}}}), "1.12.1"},
        {"two segments", elf_with_notes({{{.text = "2.0.0"}}, {{.text = "3.0.0"}}}), "2.0.0"},
        {"other owner", elf_with_notes({{{.owner = "GNU", .text = "1.0.0"}}}), "<none>"},
        {"other type", elf_with_notes({{{.type = 3, .text = "1.0.0"}}}), "<none>"},
        {"text of 257 bytes", elf_with_notes({{{.text = long_text}}}), "<none>"},
        {"segment beyond the file", elf_with_notes({{{.text = "1.0.0"}}}, 64), "<none>"},
        {"truncated", elf_with_notes({{{.text = "1.0.0"}}}).substr(0, 90), "<none>"},
        {"more than 1 MiB of notes",
         elf_with_notes({{{.text = "1.0.0"}, {.text = std::string(1'048'576, 'x')}}}), "<none>"},
        {"not ELF", "#!/bin/sh\n", "<none>"},
    };
    for (const auto& c : cases) {
        // Every row overwrites the same file, so no earlier row's bytes can be read.
        const fs::path path = temp / "Orvane";
        write_file(path, c.bytes);
        EXPECT_EQ(version_text(read_exe_product_version(path.string())), c.expected) << c.name;
    }
}

TEST(Registry, ReadsKeysAndValuesAsFiles) {
    TempDir temp;
    // Keys become nested folders and values become files holding the type name, a newline and the
    // data, as the next expectation shows.
    const platform::FileRegistry registry((temp / "registry").string());
    using platform::RegistryType;
    ASSERT_TRUE(
        registry.write_value(k_uninstall_key, "DisplayVersion", {RegistryType::string, "1.11.8"}));
    EXPECT_EQ(read_file(temp / "registry" / "SOFTWARE" / "Microsoft" / "Windows" /
                        "CurrentVersion" / "Uninstall" / "Orvane" / "DisplayVersion"),
              "REG_SZ\n1.11.8");
    // Key and value names are matched case-insensitively against the stored "SOFTWARE\...\Orvane"
    // and "DisplayVersion".
    const std::string upper_key = "software\\MICROSOFT\\windows\\CurrentVersion\\UNINSTALL\\orvane";
    auto value = registry.read_value(upper_key, "displayversion");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, "1.11.8");

    const fs::path key = temp / "registry" / "SOFTWARE" / "Microsoft" / "Windows" /
                         "CurrentVersion" / "Uninstall" / "Orvane";
    // An unrecognised type line is reported as such rather than read as a string.
    write_file(key / "Odd", "REG_QWORD_LITTLE\n1");
    EXPECT_EQ(registry.read_value(k_uninstall_key, "Odd").error(),
              platform::k_registry_unknown_type);
    EXPECT_EQ(registry.read_value(k_uninstall_key, "Missing").error(),
              platform::k_registry_not_found);
    // A value that is a symbolic link is treated as missing, not followed.
    fs::create_symlink(key / "DisplayVersion", key / "Linked");
    EXPECT_EQ(registry.read_value(k_uninstall_key, "Linked").error(),
              platform::k_registry_not_found);
    // The same holds for a key folder: the real parent still opens, but the linked key does not.
    fs::create_directory_symlink(key, key.parent_path() / "Linked");
    EXPECT_TRUE(registry.open_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    EXPECT_EQ(registry.open_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Linked")
                  .error(),
              platform::k_registry_not_found);

    // For uid 0 the machine root lies under /var/lib rather than in the passed folder; for other
    // users it is "registry" inside the passed folder.
    EXPECT_EQ(platform::machine_registry_root(0, "/home/u/.local/share/app.orvane.quorvel"),
              "/var/lib/app.orvane.quorvel/registry");
    EXPECT_EQ(platform::machine_registry_root(1000, "/home/u/.local/share/app.orvane.quorvel"),
              "/home/u/.local/share/app.orvane.quorvel/registry");
}

// Every folder below the temp folder, links not followed, closed to everyone but its owner.
void close_every_folder(const fs::path& top) {
    // recursive_directory_iterator does not enter linked folders by default. is_directory follows
    // links, so is_symlink is checked as well to leave link targets unchanged.
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            fs::permissions(entry.path(), fs::perms::owner_all);
        }
    }
}

fs::perms mode_of(const fs::path& path) {
    // Masking with perms::all (0777) drops sticky and set-id bits, so comparisons see only the rwx
    // bits.
    return fs::status(path).permissions() & fs::perms::all;
}

// Where the machine's product folder ("/var/lib/app.orvane.quorvel") lies in these tests.
constexpr char k_product_folder[] = "lib/app.orvane.quorvel";

// An earlier setup under a strict umask may have left the machine's product folder above the
// machine registry closed, which locks every user's relaunch watcher out of the record: root's
// next write opens the folders from the root up to the product folder, and nothing above it
// (the system's) or beside it. An administrator may have moved the product folder to a larger
// disk and left a link in its place: the write goes through the link, and what the link leads
// to is opened only when root owns it. A per-user registry, root's own included, lies in a
// private application-data folder, which no write opens.
TEST(Registry, AWriteOpensTheMachinesProductFoldersAboveTheRootAndNoOthers) {
    struct Case {
        const char* name;
        const char* root; // below the temp folder, as every path here
        std::vector<std::pair<const char*, const char*>> links; // link, the folder it leads to
        const char* foreign; // a folder another account owns (given to it when root runs this)
        std::vector<const char*> opened;      // 0755 after a write by root, else left 0700
        std::vector<const char*> kept_closed; // 0700 whoever writes
    };
    const Case cases[] = {
        {"the machine registry",
         "lib/app.orvane.quorvel/registry",
         {},
         nullptr,
         {"lib/app.orvane.quorvel"},
         {"lib"}},
        {"a folder between the product folder and the root",
         "lib/app.orvane.quorvel/keys/registry",
         {},
         nullptr,
         {"lib/app.orvane.quorvel", "lib/app.orvane.quorvel/keys"},
         {"lib"}},
        {"no product folder above", "lib/other/registry", {}, nullptr, {}, {"lib", "lib/other"}},
        {"a per-user registry in a folder of the product's name",
         "home/.local/share/app.orvane.quorvel/registry",
         {},
         nullptr,
         {},
         {"home/.local/share/app.orvane.quorvel", "home/.local/share", "home"}},
        {"the product folder a link to another disk",
         "lib/app.orvane.quorvel/registry",
         {{"lib/app.orvane.quorvel", "disk/orvane"}},
         nullptr,
         {"disk/orvane"},
         {"lib", "disk"}},
        {"the product folder a link to a folder root does not own",
         "lib/app.orvane.quorvel/registry",
         {{"lib/app.orvane.quorvel", "home/orvane"}},
         "home/orvane",
         {},
         {"home/orvane", "home"}},
    };
    // Whether opened folders end up 0755 depends on the writer being root.
    const bool machine = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        // Links are made first, so create_directories(root) passes through them and builds the
        // registry inside the target.
        for (const auto& [link, target] : c.links) {
            fs::create_directories(temp / target);
            fs::create_directories((temp / link).parent_path());
            fs::create_directory_symlink(temp / target, temp / link);
        }
        const fs::path root = temp / c.root;
        fs::create_directories(root);
        // Every folder starts at 0700, so any 0755 afterwards was set by the write.
        close_every_folder(temp.path());
        if (c.foreign != nullptr && machine) {
            // The foreign folder is handed to uid and gid 65534 only when running as root, since
            // only root may give it away.
            ASSERT_EQ(::chown((temp / c.foreign).c_str(), 65534, 65534), 0);
        }
        // Recorded so that the temp folder itself, standing for the system's folders above the
        // product folder, is shown to be left untouched.
        const auto mode_before = fs::status(temp.path()).permissions();
        // The second argument tells the registry where the machine's product folder is, which
        // bounds what a write by root opens.
        const platform::FileRegistry registry(root.string(), (temp / k_product_folder).string());
        ASSERT_TRUE(registry.write_value(k_uninstall_key, "DisplayVersion",
                                         {platform::RegistryType::string, "1.11.8"}));
        EXPECT_EQ(registry.read_value(k_uninstall_key, "DisplayVersion")->data, "1.11.8");
        for (const auto& [link, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(temp / link)) << link;
            // The value lands inside the target folder, and the link is left in place.
            EXPECT_TRUE(fs::is_directory(temp / target / "registry" / "SOFTWARE")) << target;
        }
        // The root itself ends up 0755 whoever writes.
        EXPECT_EQ(mode_of(root), fs::perms(0755));
        for (const char* folder : c.opened) {
            EXPECT_EQ(mode_of(temp / folder), machine ? fs::perms(0755) : fs::perms(0700))
                << folder;
        }
        for (const char* folder : c.kept_closed) {
            EXPECT_EQ(mode_of(temp / folder), fs::perms(0700)) << folder;
        }
        EXPECT_EQ(fs::status(temp.path()).permissions(), mode_before);
    }
}

TEST(Registry, AWriteMakesTheMissingFoldersAboveTheRoot) {
    // A fresh account has no application-data folder yet when the setup program records itself,
    // and a fresh machine no product folder: the first is made private, whoever writes, and the
    // second open to every user when root makes it.
    const bool machine = ::geteuid() == 0;
    const struct {
        const char* name;
        const char* root; // below the temp folder, all of it missing
        // Each pair is a folder the write must create and the mode it must get.
        std::vector<std::pair<const char*, fs::perms>> made;
    } cases[] = {
        {"a per-user registry",
         "share/app.orvane.quorvel/registry",
         {{"share", fs::perms(0700)}, {"share/app.orvane.quorvel", fs::perms(0700)}}},
        {"the machine registry",
         "lib/app.orvane.quorvel/registry",
         {{"lib", machine ? fs::perms(0755) : fs::perms(0700)},
          {"lib/app.orvane.quorvel", machine ? fs::perms(0755) : fs::perms(0700)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const platform::FileRegistry registry((temp / c.root).string(),
                                              (temp / k_product_folder).string());
        ASSERT_TRUE(registry.write_value(k_uninstall_key, "DisplayVersion",
                                         {platform::RegistryType::string, "1.11.8"}));
        EXPECT_EQ(registry.read_value(k_uninstall_key, "DisplayVersion")->data, "1.11.8");
        for (const auto& [folder, mode] : c.made) {
            EXPECT_EQ(mode_of(temp / folder), mode) << folder;
        }
        // As in the earlier test, the registry root itself is 0755.
        EXPECT_EQ(mode_of(temp / c.root), fs::perms(0755));
    }
    // Reading never makes anything.
    TempDir temp;
    // The root does not exist; a read must fail and leave "none" uncreated.
    const platform::FileRegistry absent((temp / "none" / "registry").string());
    EXPECT_FALSE(absent.read_value(k_uninstall_key, "DisplayVersion"));
    EXPECT_FALSE(fs::exists(temp / "none"));
}

// The setup program asks, before it replaces anything, whether the Uninstall entry could be
// written. The check fails where the write would fail, succeeds where it would succeed, and
// makes no key: a product key without its values would hide the older key from readers.
TEST(Registry, CheckWritableAgreesWithTheWriteAndMakesNoKey) {
    // The machine registry's place below each row's temp folder.
    const fs::path root_below = fs::path(k_product_folder) / "registry";
    const struct {
        const char* name;
        std::function<void(const TempDir&)> arrange;
        int expected; // 0: writable
    } cases[] = {
        {"nothing yet", [](const TempDir&) {}, 0},
        {"the key and a value there",
         [&](const TempDir& temp) {
             // Seeded through a registry without a product folder, so the seeding write opens
             // nothing.
             ASSERT_TRUE(platform::FileRegistry((temp / root_below).string())
                             .write_value(k_uninstall_key, "DisplayName",
                                          {platform::RegistryType::string, "Orvane"}));
         },
         0},
        {"the product folder a link to another disk",
         [](const TempDir& temp) {
             fs::create_directories(temp / "disk" / "orvane");
             fs::create_directories(temp / "lib");
             fs::create_directory_symlink(temp / "disk" / "orvane", temp / k_product_folder);
         },
         0},
        {"the product folder a link to nothing",
         [](const TempDir& temp) {
             fs::create_directories(temp / "lib");
             fs::create_directory_symlink(temp / "gone", temp / k_product_folder);
         },
         platform::k_registry_not_found},
        {"the root a link",
         [&](const TempDir& temp) {
             fs::create_directories(temp / "elsewhere");
             fs::create_directories(temp / k_product_folder);
             fs::create_directory_symlink(temp / "elsewhere", temp / root_below);
         },
         platform::k_registry_not_found},
        {"a file in the root's place",
         [&](const TempDir& temp) {
             fs::create_directories(temp / k_product_folder);
             write_file(temp / root_below, "");
         },
         platform::k_registry_not_found},
        {"a file in a key's place",
         [&](const TempDir& temp) {
             fs::create_directories(temp / root_below / "SOFTWARE" / "Microsoft");
             write_file(temp / root_below / "SOFTWARE" / "Microsoft" / "Windows", "");
         },
         platform::k_registry_not_found},
    };
    // Reports any entry whose name starts with ".value-". One left behind would mean the check
    // wrote a staging file and did not remove it.
    const auto staging_left = [](const fs::path& top) {
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (entry.path().filename().string().starts_with(".value-")) {
                return true;
            }
        }
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        c.arrange(temp);
        // Whether the key existed beforehand, read through a separate registry, so the check can
        // be shown to add no key.
        const bool had_key = platform::FileRegistry((temp / root_below).string())
                                 .open_key(k_uninstall_key)
                                 .has_value();
        const platform::FileRegistry registry((temp / root_below).string(),
                                              (temp / k_product_folder).string());
        const auto checked = registry.check_writable(k_uninstall_key);
        // 0 stands for success; otherwise the registry error code is compared directly.
        EXPECT_EQ(checked ? 0 : checked.error(), c.expected);
        EXPECT_EQ(registry.open_key(k_uninstall_key).has_value(), had_key);
        EXPECT_FALSE(staging_left(temp.path()));
        const auto written = registry.write_value(k_uninstall_key, "DisplayVersion",
                                                  {platform::RegistryType::string, "1.12.0"});
        // The real write must end with the very code the check predicted.
        EXPECT_EQ(written ? 0 : written.error(), c.expected);
    }
}

TEST(Registry, EarlierKeyOnlyWhenTheProductKeyIsMissing) {
    using platform::RegistryType;
    const struct {
        const char* name;
        std::vector<std::tuple<const char*, const char*, platform::RegistryValue>> values;
        std::string expected;
    } cases[] = {
        {"product key",
         {{k_uninstall_key, "DisplayVersion", {RegistryType::string, "1.12.0"}}},
         "1.12.0"},
        {"trailing NULs, expandable",
         {{k_uninstall_key,
           "DisplayVersion",
           {RegistryType::expandable_string, std::string("1.12.0\0\0", 8)}}},
         "1.12.0"},
        {"earlier key only",
         {{k_earlier_uninstall_key, "DisplayVersion", {RegistryType::string, "1.10.2"}}},
         "1.10.2"},
        {"product key without the value",
         {{k_uninstall_key, "DisplayName", {RegistryType::string, "Orvane"}},
          {k_earlier_uninstall_key, "DisplayVersion", {RegistryType::string, "1.10.2"}}},
         "<none>"},
        {"not a string",
         {{k_uninstall_key, "DisplayVersion", {RegistryType::dword, "1.12.0"}}},
         "<none>"},
        {"not a version",
         {{k_uninstall_key, "DisplayVersion", {RegistryType::string, "v1.12"}}},
         "<none>"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        const platform::FileRegistry registry(temp.path().string());
        for (const auto& [key, name, value] : c.values) {
            ASSERT_TRUE(registry.write_value(key, name, value));
        }
        EXPECT_EQ(version_text(read_registered_version(registry)), c.expected) << c.name;
    }
}

// An installation in a temp folder: "Orvane" with a version note, the updater folder, and a
// registry of its own.
struct Installation {
    TempDir temp;
    // install and updater are built from temp, so they must stay declared after it.
    fs::path install = temp / "Orvane";
    fs::path updater = install / "updater";
    // The registry lives beside the installation, not inside it.
    platform::FileRegistry registry{(temp / "registry").string()};

    Installation() { fs::create_directories(updater); }

    // Writes an ELF whose only note carries version, and returns the SHA-256 hex digest of exactly
    // those bytes.
    std::string stamp(const std::string& version) {
        const std::string bytes = elf_with_notes({{{.text = version}}});
        write_file(install / "Orvane", bytes);
        return sha256_hex(as_bytes(bytes));
    }
    void helper(const std::string& version, const std::string& bytes) {
        // The updater copy is named after the version it belongs to.
        write_file(updater / ("OrvaneUpdater-" + version), bytes);
    }
    void registered(const std::string& version) {
        ASSERT_TRUE(registry.write_value(k_uninstall_key, "DisplayVersion",
                                         {platform::RegistryType::string, version}));
    }
    void receipt(const std::string& text) { write_file(updater / "installation.json", text); }
    // A complete, verifiable installation of `version`.
    std::string complete(const std::string& version) {
        const std::string digest = stamp(version);
        helper(version, read_file(install / "Orvane"));
        registered(version);
        receipt(R"({"schema":1,"version":")" + version + R"(","sha256":")" + digest + R"("})");
        return digest;
    }
    void pending(const std::string& version) {
        // Carries no proof and a placeholder signature; the URL comes from expected_installer_url
        // with k_host.
        const records::Pending record{
            .version = version,
            .platform = {.signature = "sig", .url = expected_installer_url(k_host, version)},
            .proof = std::nullopt};
        write_file(updater / "pending.json", serialize_pending_update(record));
    }
    std::string installed(bool previous_error = false, bool ignore_pending = false) const {
        auto result = read_installed_version(updater.string(), previous_error, ignore_pending,
                                             {.registry = registry, .update_host = k_host});
        if (!result) {
            return result.error().text;
        }
        // Formats the version followed by " verified" or " unverified", or returns the error text
        // when no version was found.
        return to_string(result->version) + (result->verified ? " verified" : " unverified");
    }
};

TEST(InstalledVersion, ResolvesSourcesAndVerifiesTheReceipt) {
    const struct {
        const char* name;
        std::function<void(Installation&)> set_up;
        bool previous_error;
        std::string expected;
    } cases[] = {
        {"complete 1.11.8", [](Installation& i) { i.complete("1.11.8"); }, false,
         "1.11.8 verified"},
        {"1.11.0 needs no receipt",
         [](Installation& i) {
             i.stamp("1.11.0");
             i.registered("1.11.0");
         },
         false, "1.11.0 verified"},
        {"1.11.0 after a failed run",
         [](Installation& i) {
             // The same 1.11.0 setup that is verified without a receipt becomes unverified when
             // previous_error is set.
             i.stamp("1.11.0");
             i.registered("1.11.0");
         },
         true, "1.11.0 unverified"},
        {"1.11.0 with its pending record",
         [](Installation& i) {
             i.stamp("1.11.0");
             i.registered("1.11.0");
             // A pending record for the installed version likewise leaves it unverified.
             i.pending("1.11.0");
         },
         false, "1.11.0 unverified"},
        {"1.11.1 without a receipt",
         [](Installation& i) {
             i.stamp("1.11.1");
             // From 1.11.1 on, a receipt is required.
             i.registered("1.11.1");
         },
         false, "1.11.1 unverified"},
        {"1.11.1 with the receipt after a failed run",
         [](Installation& i) { i.complete("1.11.1"); }, true, "1.11.1 verified"},
        {"executable 1.12.0, registry 1.11.8",
         [](Installation& i) {
             i.stamp("1.12.0");
             // The executable's note wins over the registry, but the two disagree and there is no
             // receipt, so the result is unverified.
             i.registered("1.11.8");
         },
         false, "1.12.0 unverified"},
        {"registry only", [](Installation& i) { i.registered("1.11.8"); }, false,
         "1.11.8 unverified"},
        {"four-part product version",
         [](Installation& i) {
             i.stamp("1.12.0.0");
             i.registered("1.11.8");
         },
         false, "1.11.8 unverified"},
        {"no source", [](Installation&) {}, false, k_text_version_unknown},
        {"receipt in upper-case hex",
         [](Installation& i) {
             const std::string digest = i.complete("1.12.0");
             // The receipt is rewritten with the same digest in upper case and is still accepted.
             std::string upper = digest;
             for (char& c : upper) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             i.receipt(R"({"schema":1,"version":"1.12.0","sha256":")" + upper + R"("})");
         },
         false, "1.12.0 verified"},
        {"receipt of 4097 bytes",
         [](Installation& i) {
             const std::string digest = i.complete("1.12.0");
             std::string text = R"({"schema":1,"version":"1.12.0","sha256":")" + digest + R"("})";
             // The receipt is padded with spaces to 4097 bytes, which leaves it unverified
             // although its JSON is unchanged.
             text.resize(4097, ' ');
             i.receipt(text);
         },
         false, "1.12.0 unverified"},
        {"receipt of schema 2",
         [](Installation& i) {
             const std::string digest = i.complete("1.12.0");
             i.receipt(R"({"schema":2,"version":"1.12.0","sha256":")" + digest + R"("})");
         },
         false, "1.12.0 unverified"},
        {"updater copy differs",
         [](Installation& i) {
             i.complete("1.12.0");
             // The updater copy's bytes no longer match the executable.
             i.helper("1.12.0", "other");
         },
         false, "1.12.0 unverified"},
    };
    for (const auto& c : cases) {
        Installation installation;
        c.set_up(installation);
        EXPECT_EQ(installation.installed(c.previous_error), c.expected) << c.name;
    }
    Installation ignored;
    ignored.stamp("1.11.0");
    ignored.registered("1.11.0");
    ignored.pending("1.11.0");
    // With ignore_pending set, the pending record that made this setup unverified in the table is
    // disregarded.
    EXPECT_EQ(ignored.installed(false, true), "1.11.0 verified");
}

TEST(InstallationFile, HashesRegularFilesOnly) {
    TempDir temp;
    write_file(temp / "Orvane", "abc");
    // A link to a regular file is refused, not followed.
    fs::create_symlink(temp / "Orvane", temp / "link");
    fs::create_directory(temp / "folder");
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"Orvane", sha256_hex(as_bytes("abc"))},
        {"link", k_text_file_not_regular},
        {"folder", k_text_file_not_regular},
        {"absent", k_text_file_missing},
    };
    for (const auto& c : cases) {
        auto digest = hash_installation_file((temp / c.name).string());
        EXPECT_EQ(digest ? *digest : digest.error().text, c.expected) << c.name;
    }
}

// The sleeper program copied under `name` and started; stopped and reaped when dropped.
class RunningCopy {
public:
    // Copies the sleeper program under name, so a process scan sees that name, and runs it with
    // "60" as its argument.
    RunningCopy(const fs::path& folder, const std::string& name) {
        const fs::path path = folder / name;
        fs::copy_file(ORVANE_TEST_SLEEPER, path);
        fs::permissions(path, fs::perms(0755));
        const std::string program = path.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    // SIGKILL followed by waitpid, so the copy is both stopped and reaped and no exited process
    // lingers for a later scan.
    ~RunningCopy() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

std::string scan_text(const Result<bool>& result) {
    // A failed scan shows as its error text; otherwise the result is "running" or "not running".
    return result ? (*result ? "running" : "not running") : result.error().text;
}

TEST(ProcessScans, FindTheProgramAndSetupPackagesByName) {
    TempDir temp;
    // Contains the pid, so copies left by other test runs cannot match.
    const std::string app = "orvane-test-" + std::to_string(::getpid());
    const ProcessScans scans(app);
    // The pid becomes the third version part, giving a three-part version unique to this run.
    std::string setup = "orvane-setup-9.0." + std::to_string(::getpid());
    EXPECT_EQ(scan_text(scans.find_running_app_processes()), "not running");
    {
        RunningCopy old(temp.path(), app + ".old");
        RunningCopy x86(temp.path(), setup + "-x86.exe");
        // Neither copy counts as the program: "app.old" is not "app", and the setup name is not
        // scanned as the program.
        EXPECT_EQ(scan_text(scans.find_running_app_processes()), "not running");
        const ProcessScans other(app + ".old");
        // A scan for the exact name "app.old" does find that copy.
        EXPECT_EQ(scan_text(other.find_running_app_processes()), "running");
    }
    {
        std::string upper = app;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        RunningCopy program(temp.path(), upper);
        RunningCopy package(temp.path(), setup + "-x64.exe");
        // The upper-case copy is found, so program names are matched case-insensitively. The x64
        // package is reported as a running setup package.
        EXPECT_EQ(scan_text(scans.find_running_app_processes()), "running");
        EXPECT_EQ(scan_text(scans.find_running_setup_packages()), "running");
    }
    // Both copies were killed and reaped when their scope ended.
    EXPECT_EQ(scan_text(scans.find_running_app_processes()), "not running");

    const struct {
        const char* name;
        bool matches;
    } names[] = {
        {"orvane-setup-1.12.0-x64.exe", true},  {"Orvane-Setup-1.12.0-X64.EXE", true},
        {"Orvane-Setup-latest-x64.exe", false}, {"Orvane-Setup-1.12.0-x86.exe", false},
        {"orvane-setup-1.12-x64.exe", false},   {"orvane-setup--x64.exe", false},
    };
    // Only a three-part numeric version with x64 matches, in any letter case. "latest", x86, a
    // two-part version and an empty version all fail.
    for (const auto& n : names) {
        EXPECT_EQ(ProcessScans::is_setup_package_name(n.name), n.matches) << n.name;
    }
}

} // namespace
} // namespace orvane::update

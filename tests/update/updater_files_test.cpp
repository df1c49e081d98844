#include "testing/returns_promptly.h"
#include "testing/temp_dir.h"
#include "update/feed_verification.h"
#include "update/updater_files.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The host given to the installer address check; a pending record must carry exactly the address
// built from it.
constexpr std::string_view k_host = "updates.orvane.test";
// The freshness threshold in milliseconds, matching the updatedAt values below; a status record
// counts only when its updatedAt is at least this.
constexpr std::uint64_t k_since = 1'750'000'000'000;

std::string status_outcome(const fs::path& folder) {
    return read_update_status(folder.string(), k_since).value_or("<none>");
}

TEST(UpdateStatus, WritesCompactRecordsAndReadsOnlyFreshOnes) {
    TempDir temp;
    // A fixed clock makes updatedAt equal to k_since, so the written records can be compared byte
    // for byte.
    const ManualClock clock(static_cast<std::int64_t>(k_since));
    write_update_status(temp.path().string(), "checking", std::nullopt, "正在检查更新。", clock);
    EXPECT_EQ(
        read_file(temp / "status.json"),
        R"({"phase":"checking","version":null,"message":"正在检查更新。","updatedAt":1750000000000})");
    // The quotes and the line break in the message come out escaped as \" and \n.
    write_update_status(temp.path().string(), "error", "1.12.0", "a \"quoted\"\nline", clock);
    EXPECT_EQ(
        read_file(temp / "status.json"),
        R"({"phase":"error","version":"1.12.0","message":"a \"quoted\"\nline","updatedAt":1750000000000})");
    // A folder that cannot be published into: the write is dropped, nothing is thrown.
    write_update_status((temp / "absent").string(), "checking", std::nullopt, "x", clock);
    // The failed write does not create the folder either.
    EXPECT_FALSE(fs::exists(temp / "absent"));

    // Pads a record with trailing spaces to an exact byte size, which probes the read limit
    // without changing the JSON.
    auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return text;
    };
    // Its updatedAt equals k_since, the boundary that still counts as fresh.
    const std::string fresh = R"({"phase":"installed","updatedAt":1750000000000})";
    const struct {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"equal to since", fresh, "installed"},
        {"one millisecond older", R"({"phase":"installed","updatedAt":1749999999999})", "<none>"},
        {"any phase text", R"({"phase":"whatever","updatedAt":1750000000001})", "whatever"},
        {"exponent", R"({"phase":"installed","updatedAt":1.75e12})", "<none>"},
        {"string", R"({"phase":"installed","updatedAt":"1750000000000"})", "<none>"},
        {"negative", R"({"phase":"installed","updatedAt":-1})", "<none>"},
        {"phase a number", R"({"phase":7,"updatedAt":1750000000000})", "<none>"},
        {"array", R"(["installed",1750000000000])", "<none>"},
        {"65536 bytes", padded(fresh, 65'536), "installed"},
        {"65537 bytes", padded(fresh, 65'537), "<none>"},
        {"trailing text", fresh + "x", "<none>"},
    };
    // The cases show the rules. updatedAt must be a plain non-negative integer not below k_since,
    // and phase must be a string but may hold any text. The top level must be an object, and the
    // file may hold at most 65536 bytes. Trailing spaces count toward that size but are otherwise
    // accepted, while any other text after the object is refused.
    for (const auto& c : cases) {
        // Each case overwrites the same status.json in the one shared folder.
        write_file(temp / "status.json", c.content);
        EXPECT_EQ(status_outcome(temp.path()), c.expected) << c.name;
    }
    fs::remove(temp / "status.json");
    // A missing file reads as no status, not as an error.
    EXPECT_EQ(status_outcome(temp.path()), "<none>");

    // The relaunch watcher polls this file: anything but a regular file reads as no status at
    // once, a FIFO without a writer included.
    ASSERT_EQ(::mkfifo((temp / "status.json").c_str(), 0600), 0);
    EXPECT_TRUE(testing::returns_promptly([&] { return status_outcome(temp.path()) == "<none>"; }));
    fs::remove(temp / "status.json");
    // The link is created before its target, but the target then holds a fresh, valid record; the
    // read still refuses it, so links are not followed.
    fs::create_symlink(temp / "elsewhere.json", temp / "status.json");
    write_file(temp / "elsewhere.json", fresh);
    EXPECT_EQ(status_outcome(temp.path()), "<none>");
}

// Builds a pending record with the given version and address, a fixed signature and a null proof,
// in the field order the serialiser uses.
std::string pending_text(const std::string& version, const std::string& url) {
    return R"({"version":")" + version + R"(","platform":{"signature":"c2ln","url":")" + url +
           R"("},"proof":null})";
}

TEST(PendingRecord, ReadsOnlyPinnedPlainReleases) {
    // The only address accepted for 1.12.0; the cases that change its letter case or its version
    // must fail the pin check.
    const std::string url = expected_installer_url(k_host, "1.12.0");
    std::string upper_url = url;
    // Changes only the letter case of the installer name inside the address, which shows that the
    // address comparison is case-sensitive.
    upper_url.replace(upper_url.find("Orvane"), 6, "ORVANE");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string expected;
    } cases[] = {
        {"absent", [](const fs::path&) {}, "<none>"},
        {"valid",
         [&](const fs::path& d) { write_file(d / "pending.json", pending_text("1.12.0", url)); },
         "1.12.0"},
        {"without proof",
         [&](const fs::path& d) {
             // The proof member may be left out entirely.
             write_file(d / "pending.json",
                        R"({"version":"1.12.0","platform":{"signature":"c2ln","url":")" + url +
                            R"("}})");
         },
         "1.12.0"},
        {"empty object", [](const fs::path& d) { write_file(d / "pending.json", "{}"); },
         k_text_pending_invalid},
        {"truncated",
         [&](const fs::path& d) {
             // Cutting the record to its first 20 bytes ends it in the middle of a string, so
             // parsing fails.
             write_file(d / "pending.json", pending_text("1.12.0", url).substr(0, 20));
         },
         k_text_pending_invalid},
        {"pre-release",
         [&](const fs::path& d) {
             // A pre-release version fails the package pin rather than the version check, even
             // though it carries its own matching address.
             write_file(
                 d / "pending.json",
                 pending_text("1.12.0-beta.1", expected_installer_url(k_host, "1.12.0-beta.1")));
         },
         k_text_package_pin_invalid},
        {"leading v",
         [&](const fs::path& d) { write_file(d / "pending.json", pending_text("v1.12.0", url)); },
         k_text_version_invalid},
        {"address in other letter case",
         [&](const fs::path& d) {
             write_file(d / "pending.json", pending_text("1.12.0", upper_url));
         },
         k_text_package_pin_invalid},
        {"signature of 4097 bytes",
         [&](const fs::path& d) {
             // The signature length is bounded, and a signature of 4097 bytes fails the pin check.
             write_file(d / "pending.json", R"({"version":"1.12.0","platform":{"signature":")" +
                                                std::string(4097, 'a') + R"(","url":")" + url +
                                                R"("}})");
         },
         k_text_package_pin_invalid},
        {"link to a valid file",
         [&](const fs::path& d) {
             write_file(d / "elsewhere.json", pending_text("1.12.0", url));
             // A link to a valid record is an error, unlike the dangling link below, which reads
             // as no record.
             fs::create_symlink(d / "elsewhere.json", d / "pending.json");
         },
         k_local_file_invalid},
        {"dangling link",
         [](const fs::path& d) { fs::create_symlink(d / "gone", d / "pending.json"); }, "<none>"},
        {"folder", [](const fs::path& d) { fs::create_directory(d / "pending.json"); },
         k_local_file_invalid},
    };
    for (const auto& c : cases) {
        TempDir temp;
        c.plant(temp.path());
        // The result is three-way: an error, an empty value for no record, or a record whose
        // version is reported.
        auto pending = read_pending_update(temp.path().string(), k_host);
        const std::string outcome =
            !pending ? pending.error().text : (*pending ? (*pending)->version : "<none>");
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

TEST(PendingRecord, SerialisesCompactlyInFieldOrder) {
    // The record must come out with its members in declaration order, with no spaces, and with the
    // newline inside the proof feed escaped.
    const records::Pending pending{
        .version = "1.12.0",
        .platform = {.signature = "c2ln", .url = "https://h/windows/Orvane-Setup-1.12.0-x64.exe"},
        .proof = records::Envelope{.feed = "F\n", .signature = "S"}};
    EXPECT_EQ(
        serialize_pending_update(pending),
        R"({"version":"1.12.0","platform":{"signature":"c2ln","url":"https://h/windows/Orvane-Setup-1.12.0-x64.exe"},"proof":{"feed":"F\n","signature":"S"}})");
}

TEST(Watermark, MissingIsNoneButALinkIsRefused) {
    // A complete watermark whose observed_at value is the outcome the valid cases report.
    const std::string valid =
        R"({"schema":1,"observed_at":1750000000,"envelope":{"feed":"f","signature":"s"}})";
    std::string padded = valid;
    // This is the same size probe as in the status test: 65536 bytes is accepted and one byte more
    // is refused.
    padded.resize(65'536, ' ');
    std::string too_large = valid;
    too_large.resize(65'537, ' ');
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string expected;
    } cases[] = {
        {"missing", [](const fs::path&) {}, "<none>"},
        {"valid", [&](const fs::path& d) { write_file(d / "freshness-watermark.json", valid); },
         "1750000000"},
        {"65536 bytes",
         [&](const fs::path& d) { write_file(d / "freshness-watermark.json", padded); },
         "1750000000"},
        {"65537 bytes",
         [&](const fs::path& d) { write_file(d / "freshness-watermark.json", too_large); },
         k_local_file_invalid},
        {"unknown member",
         [&](const fs::path& d) {
             // A member outside the schema is refused with the watermark's own error rather than
             // the generic file error.
             write_file(d / "freshness-watermark.json", R"({"schema":1,"extra":0})");
         },
         k_watermark_file_invalid},
        {"dangling link",
         [](const fs::path& d) { fs::create_symlink(d / "gone", d / "freshness-watermark.json"); },
         k_local_file_invalid},
    };
    for (const auto& c : cases) {
        TempDir temp;
        c.plant(temp.path());
        auto watermark = read_freshness_watermark(temp.path().string());
        const std::string outcome =
            !watermark ? watermark.error().text
                       : (*watermark ? std::to_string((*watermark)->observed_at) : "<none>");
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

TEST(BoundedFile, RefusesPackagesAboveTheLimit) {
    TempDir temp;
    // Checks both sides of the limit: exactly k_package_limit bytes is read whole, and one byte
    // more is refused.
    for (const std::size_t size : {k_package_limit, k_package_limit + 1}) {
        write_file(temp / "package", "");
        // Resizing an empty file gives it the wanted size without writing the bytes one by one.
        fs::resize_file(temp / "package", size);
        auto file = read_bounded_update_file((temp / "package").string(), k_package_limit);
        EXPECT_EQ(file ? std::to_string(file->bytes.size()) : file.error().text,
                  size == k_package_limit ? std::to_string(size) : k_local_file_invalid);
    }
    // A bare relative name has no parent folder to write into, so the write fails with the
    // missing-parent error.
    EXPECT_EQ(
        write_update_file("status.json", as_bytes("x"), installer::FileMode::data).error().text,
        k_parent_missing);
}

TEST(UpdaterFolder, MustBeNamedUpdater) {
    // Only a parent folder named exactly "updater", in lower case, yields the folder. A wrong
    // letter case, an extra character or an executable at the root counts as not protected, and
    // "/" has no usable folder at all.
    const struct {
        const char* executable;
        std::string expected;
    } cases[] = {
        {"/opt/orvane/updater/OrvaneUpdater-1.11.8", "/opt/orvane/updater"},
        {"/opt/orvane/Updater/OrvaneUpdater-1.11.8", k_text_updater_not_protected},
        {"/opt/orvane/updater2/OrvaneUpdater-1.11.8", k_text_updater_not_protected},
        {"/OrvaneUpdater-1.11.8", k_text_updater_not_protected},
        {"/", k_text_updater_folder_invalid},
    };
    for (const auto& c : cases) {
        auto folder = updater_directory_of(c.executable);
        EXPECT_EQ(folder ? *folder : folder.error().text, c.expected) << c.executable;
    }
}

TEST(UpdaterFolder, SecurityCheckKeepsExecutablesInsideTheInstallation) {
    TempDir temp;
    const fs::path install = temp / "Orvane";
    // The installation folder holds the updater folder, and that updater folder is the one being
    // checked.
    fs::create_directories(install / "updater");
    ::chmod(install.c_str(), 0755);
    write_file(install / "Orvane", "elf");
    write_file(temp / "outside", "elf");
    // This sibling's name starts with the installation's name, to show that containment is decided
    // by whole path components and not by a string prefix.
    fs::create_directory(temp / "Orvane-other");
    write_file(temp / "Orvane-other" / "x", "elf");
    const std::string updater = (install / "updater").string();
    const struct {
        const char* name;
        std::optional<std::string> executable;
        std::string expected;
    } cases[] = {
        {"no executable", std::nullopt, "<ok>"},
        {"inside", (install / "Orvane").string(), "<ok>"},
        {"outside", (temp / "outside").string(), k_executable_outside_installation},
        {"a folder inside", (install / "updater").string(), k_executable_outside_installation},
        {"sharing the folder's name as a prefix", (install.string() + "-other/x"),
         k_executable_outside_installation},
        {"missing", (install / "absent").string(), "No such file or directory (os error 2)"},
        {"traversal", (install / ".." / "outside").string(), "UPDATE_PATH_TRAVERSAL_REJECTED"},
    };
    // An executable passes only as an existing file under the installation. A folder, an outside
    // file or a sibling that shares the name prefix fails. A missing file surfaces the system
    // error, and a ".." component is refused with its own code.
    for (const auto& c : cases) {
        auto checked = check_updater_directory_security(updater, c.executable);
        EXPECT_EQ(checked ? "<ok>" : checked.error().text, c.expected) << c.name;
    }
    // A world-writable installation folder makes the check itself fail, with the failure prefix
    // followed by the untrusted-write code.
    fs::permissions(install, fs::perms(0777));
    auto open = check_updater_directory_security(updater, std::nullopt);
    EXPECT_EQ(open ? "<ok>" : open.error().text,
              std::string(k_text_folder_check_failed) + "UPDATE_ACL_UNTRUSTED_WRITE");
}

TEST(UpdaterFolder, CleaningRemovesOnlyPackagesOfOtherVersions) {
    // The names are two versioned packages, one lower-case name, one name with no version and an
    // unrelated file; each case also adds a folder named like a 2.0.0 package.
    const std::vector<std::string> names{
        "Orvane-Setup-1.11.9-x64.exe", "Orvane-Setup-1.12.0-x64.exe", "orvane-setup-1.11.9-x64.exe",
        "Orvane-Setup-latest-x64.exe", "status.json"};
    const struct {
        // The version whose package survives; an empty value means that no package is kept.
        std::optional<SemanticVersion> keep;
        std::set<std::string> left;
    } cases[] = {
        {parse_semantic_version("1.12.0"),
         {"Orvane-Setup-1.12.0-x64.exe", "orvane-setup-1.11.9-x64.exe",
          "Orvane-Setup-latest-x64.exe", "status.json", "Orvane-Setup-2.0.0-x64.exe"}},
        {std::nullopt,
         {"orvane-setup-1.11.9-x64.exe", "Orvane-Setup-latest-x64.exe", "status.json",
          "Orvane-Setup-2.0.0-x64.exe"}},
    };
    for (const auto& c : cases) {
        TempDir temp;
        for (const std::string& name : names) {
            write_file(temp / name, "x");
        }
        // A folder of a package's name stays.
        fs::create_directory(temp / "Orvane-Setup-2.0.0-x64.exe");
        // Only files with the exact-case package pattern and a parsed version other than keep are
        // removed; the lower-case name, the "latest" name, status.json and the folder all stay.
        clean_update_folder(temp.path().string(), c.keep);
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            left.insert(entry.path().filename().string());
        }
        EXPECT_EQ(left, c.left);
    }
}

} // namespace
} // namespace orvane::update

/*
 * Tests the on-disk identity store: a random version-4 device id written once and then read back
 * by fixed rules, a classroom id derived from the machine identifier or falling back to the device
 * id, refusal of symbolic links, and agreement between concurrent first starts. Each helper call
 * builds a fresh DeviceIdentityFiles over the fixture folder and one shared PoisonableMutex, so
 * state passes between calls only through the files on disk and that lock. A second fixture checks
 * the device name taken from COMPUTERNAME, HOSTNAME or the kernel host name.
 */
#include "classroom/device_identity_files.h"
#include "support/uuid.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::classroom {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Guid the derivation tests feed in; k_derived_id below is tied to it and must change with it.
constexpr char k_machine_guid[] = "0123456789abcdef0123456789abcdef";
// uuid5(NAMESPACE_OID, "app.orvane.quorvel/classroom-device/" + k_machine_guid), computed
// independently of this code.
constexpr char k_derived_id[] = "336d64c1-e99d-509f-a31c-9aaae5d6ea4b";

// Maps a result to "<success>" or its error text, so a single EXPECT_EQ can check either outcome
// against one expected string.
std::string error_of(const auto& result) {
    return result ? std::string("<success>") : result.error().text;
}

class DeviceIdentityFilesTest : public ::testing::Test {
protected:
    // Builds a new store on every call. The folder lambda captures this, so a test that reassigns
    // folder redirects every store built afterwards; guid is captured by value, and nullopt stands
    // for a machine that reports no identifier.
    DeviceIdentityFiles files(std::optional<std::string> guid = std::nullopt) {
        return DeviceIdentityFiles(
            DeviceIdentitySources{
                .app_data_folder = [this]() -> Result<fs::path> { return folder; },
                .machine_guid = [guid] { return guid; },
            },
            lock);
    }
    fs::path file(const char* name) const { return folder / name; }

    TempDir temp;
    // Not created here: the first test finds it made by the store itself.
    fs::path folder = temp.path() / "data" / "app.orvane.quorvel";
    // Shared by every store one test builds, so poisoning it once affects all later calls in that
    // test.
    PoisonableMutex lock;
};

// The first call creates the id and the second must return it without rewriting the file; no
// pending file may remain after creation.
TEST_F(DeviceIdentityFilesTest, DeviceIdIsCreatedOnceAsALowerCaseVersionFourAndStaysStable) {
    const auto first = files().load_device_id();
    ASSERT_TRUE(first) << first.error().text;
    const std::string stored = read_file(file(k_device_id_file));
    EXPECT_EQ(stored, *first);
    ASSERT_EQ(stored.size(), 36U);
    EXPECT_EQ(stored, Uuid::parse(stored)->to_string()); // hyphenated lower case
    EXPECT_EQ(Uuid::parse(stored)->version(), 4);
    EXPECT_FALSE(fs::exists(file("device-id.pending")));

    EXPECT_EQ(files().load_device_id(), first);
    EXPECT_EQ(read_file(file(k_device_id_file)), stored);
}

// The cases show the rules: outer blanks, including multi-byte ones, are trimmed; braces, a
// urn:uuid prefix and the unhyphenated form are kept but lower-cased; 36 characters plus 92 spaces
// (128 bytes) pass while 129 bytes fail, so the size limit is checked before trimming; empty,
// blank, short or prefixed content is corrupt; a byte that is not UTF-8 gives the read text
// followed by the not-UTF-8 text.
TEST_F(DeviceIdentityFilesTest, StoredContentIsReadByTheFileRules) {
    const std::string upper = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    struct Case {
        std::string content;
        std::string expected; // the value, or the failure text
    };
    const std::string corrupt = k_text_device_id_corrupt;
    const Case cases[] = {
        {upper + "\r\n", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
        {"\xE3\x80\x80 \t" + upper + "\xC2\xA0", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
        {"{" + upper + "}", "{7c9e6679-7425-40de-944b-e07fc1f90ae7}"},
        {"urn:uuid:" + upper, "urn:uuid:7c9e6679-7425-40de-944b-e07fc1f90ae7"},
        {"7C9E6679742540DE944BE07FC1F90AE7", "7c9e6679742540de944be07fc1f90ae7"},
        {upper + std::string(128 - upper.size(), ' '), "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
        {upper + std::string(129 - upper.size(), ' '), corrupt},
        {"", corrupt},
        {" \n\t ", corrupt},
        {"7C9E6679-7425-40DE-944B-E07FC1F90AE", corrupt},
        {"x" + upper, corrupt},
        {upper + "\xFF", std::string(k_text_device_id_read) + k_text_not_utf8},
    };
    for (const auto& c : cases) {
        fs::create_directories(folder);
        write_file(file(k_device_id_file), c.content);
        const auto read = files().load_device_id();
        // Puts the value or the failure text into one string so both kinds of case share a check.
        EXPECT_EQ(read ? *read : read.error().text, c.expected) << c.content;
        // Reading never rewrites the file.
        EXPECT_EQ(read_file(file(k_device_id_file)), c.content);
    }
}

// A pending file holding a valid-looking id is not taken as the identifier: a new one is generated
// and committed, and the pending file is gone afterwards.
TEST_F(DeviceIdentityFilesTest, LeftoverPendingFileIsOverwrittenNeverAdopted) {
    fs::create_directories(folder);
    const std::string stale = "0f8fad5b-d9cb-469f-a165-70867728950e";
    write_file(file("device-id.pending"), stale + " and some bytes after it");
    const auto id = files().load_device_id();
    ASSERT_TRUE(id) << id.error().text;
    EXPECT_NE(*id, stale);
    EXPECT_EQ(read_file(file(k_device_id_file)), *id);
    EXPECT_FALSE(fs::exists(file("device-id.pending")));
}

// Both id files are links to a readable file with a valid id, yet each load fails.
TEST_F(DeviceIdentityFilesTest, LinksAreRefusedAndNeverFollowed) {
    fs::create_directories(folder);
    const fs::path elsewhere = temp.path() / "elsewhere";
    write_file(elsewhere, "0f8fad5b-d9cb-469f-a165-70867728950e");
    fs::create_symlink(elsewhere, file(k_device_id_file));
    const auto id = files().load_device_id();
    EXPECT_FALSE(id) << *id;
    fs::create_symlink(elsewhere, file(k_classroom_device_id_file));
    const auto classroom = files().load_classroom_device_id(true);
    EXPECT_FALSE(classroom) << *classroom;
    // The link target keeps its bytes, so nothing was written through the link.
    EXPECT_EQ(read_file(elsewhere), "0f8fad5b-d9cb-469f-a165-70867728950e");

    // A linked folder on the way is refused as well: nothing is created behind it.
    const fs::path real = temp.path() / "real";
    fs::create_directories(real);
    // Works because the store's folder lambda reads this member at call time.
    folder = temp.path() / "linked";
    fs::create_directory_symlink(real, folder);
    EXPECT_FALSE(files().load_device_id());
    // An empty target folder shows nothing was created behind the linked folder.
    EXPECT_TRUE(fs::is_empty(real));
}

// Mixed case and surrounding blanks in the guid give the same id as the lower-case k_machine_guid,
// so the guid is trimmed and lower-cased before derivation; a blank guid derives nothing.
TEST_F(DeviceIdentityFilesTest, ClassroomIdFromTheMachineIsStableAcrossCaseAndBlanks) {
    const auto derived =
        files(std::string(" \t0123456789ABCDEF0123456789abcdef\n")).load_classroom_device_id(true);
    ASSERT_TRUE(derived) << derived.error().text;
    EXPECT_EQ(*derived, k_derived_id);
    EXPECT_EQ(read_file(file(k_classroom_device_id_file)), k_derived_id);
    EXPECT_EQ(classroom_device_id_from_machine(k_machine_guid), k_derived_id);
    EXPECT_EQ(classroom_device_id_from_machine(" \n"), std::nullopt);
    // The device id is not needed for it.
    EXPECT_FALSE(fs::exists(file(k_device_id_file)));
}

// Both an absent and a blank-only guid take this path; remove_all gives each iteration an empty
// folder, so the files checked are the ones written in that round.
TEST_F(DeviceIdentityFilesTest, ClassroomIdWithoutAMachineIdentifierIsTheDeviceId) {
    for (const std::optional<std::string>& guid : {std::optional<std::string>(), {"  "}}) {
        fs::remove_all(folder);
        const auto classroom = files(guid).load_classroom_device_id(true);
        ASSERT_TRUE(classroom) << classroom.error().text;
        EXPECT_EQ(read_file(file(k_device_id_file)), *classroom);
        EXPECT_EQ(read_file(file(k_classroom_device_id_file)), *classroom);
    }
}

// With false the machine guid is not used: a random version-4 id is stored and no device id file
// is written.
TEST_F(DeviceIdentityFilesTest, ClassroomIdIsFixedWhenFirstCreated) {
    const auto random = files(std::string(k_machine_guid)).load_classroom_device_id(false);
    ASSERT_TRUE(random) << random.error().text;
    EXPECT_EQ(Uuid::parse(*random)->version(), 4);
    EXPECT_FALSE(fs::exists(file(k_device_id_file)));
    // A computer that gains a classroom identity later keeps its value.
    EXPECT_EQ(files(std::string(k_machine_guid)).load_classroom_device_id(true), random);
}

// Twenty rounds, each in its own folder, raise the chance that the six threads actually race on
// creation.
TEST_F(DeviceIdentityFilesTest, ConcurrentFirstStartsAgreeOnOneIdentifier) {
    // Each thread has a lock of its own, as separate processes would: only the creation lock
    // on disk keeps them apart.
    for (int round = 0; round < 20; ++round) {
        folder = temp.path() / ("round-" + std::to_string(round));
        constexpr int k_starts = 6;
        std::vector<std::unique_ptr<PoisonableMutex>> locks;
        // Prefilled with a failure so a thread that never assigns its slot fails the check.
        std::vector<Result<std::string>> results(k_starts, fail("not run"));
        std::vector<std::thread> starts;
        for (int i = 0; i < k_starts; ++i) {
            locks.push_back(std::make_unique<PoisonableMutex>());
        }
        for (int i = 0; i < k_starts; ++i) {
            starts.emplace_back([&, i] {
                // Copies the folder into the thread so the store's lambda holds a value rather
                // than a reference to the fixture member.
                const fs::path mine = folder;
                DeviceIdentityFiles own(
                    DeviceIdentitySources{
                        .app_data_folder = [mine]() -> Result<fs::path> { return mine; },
                        .machine_guid = [] { return std::optional<std::string>(); },
                    },
                    *locks[i]);
                results[i] = own.load_device_id();
            });
        }
        for (auto& start : starts) {
            start.join();
        }
        // Read after every join: each thread's result must equal the single committed file
        // content.
        const std::string committed = read_file(folder / k_device_id_file);
        for (const auto& result : results) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(*result, committed);
        }
    }
}

// Both ids are created first, so the failures below come from the lock, not from missing files.
TEST_F(DeviceIdentityFilesTest, BrokenLockAndUnresolvableFolderAreReported) {
    ASSERT_TRUE(files(std::string(k_machine_guid)).load_classroom_device_id(true));
    ASSERT_TRUE(files().load_device_id());
    try {
        // The guard is released while the exception unwinds, and the expectation below shows the
        // lock then reports itself broken.
        auto guard = lock.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // Even with the device id file present, loading it takes the lock and so fails.
    EXPECT_EQ(error_of(files().load_device_id()), k_text_device_lock_broken);
    // The quick path of an existing classroom id needs no lock.
    EXPECT_EQ(files().load_classroom_device_id(true), k_derived_id);

    DeviceIdentityFiles unresolved(
        DeviceIdentitySources{
            .app_data_folder = []() -> Result<fs::path> { return fail("no home"); },
            .machine_guid = [] { return std::optional<std::string>(); },
        },
        lock);
    // The message is the data-folder text followed by the source's own error text.
    EXPECT_EQ(error_of(unresolved.load_device_id()), std::string(k_text_data_folder) + "no home");
}

// Saves COMPUTERNAME and HOSTNAME before each test; TearDown unsets both and then restores only
// the saved ones, so a variable absent at the start stays absent.
class DeviceNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
            if (const char* value = std::getenv(name)) {
                m_saved.emplace_back(name, value);
            }
        }
    }
    void TearDown() override {
        unsetenv("COMPUTERNAME");
        unsetenv("HOSTNAME");
        for (const auto& [name, value] : m_saved) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// COMPUTERNAME wins when set, and a set but blank COMPUTERNAME gives the default instead of
// falling back to HOSTNAME; HOSTNAME is read only when COMPUTERNAME is unset; a value that is
// blank after trimming, multi-byte blanks included, gives the default.
TEST_F(DeviceNameTest, EnvironmentOrderTrimmingAndDefault) {
    struct Case {
        const char* computer_name; // nullptr: unset
        const char* host_name;
        std::string expected;
    };
    const Case cases[] = {
        {"  教室一号 ", "other", "教室一号"},
        {" \t", "other", k_default_device_name},
        {nullptr, "  lab-pc\n", "lab-pc"},
        {nullptr, "\xE3\x80\x80", k_default_device_name},
    };
    for (const auto& c : cases) {
        unsetenv("COMPUTERNAME");
        unsetenv("HOSTNAME");
        if (c.computer_name) {
            setenv("COMPUTERNAME", c.computer_name, 1);
        }
        if (c.host_name) {
            setenv("HOSTNAME", c.host_name, 1);
        }
        EXPECT_EQ(read_device_name(), c.expected) << (c.computer_name ? c.computer_name : "-");
    }
    // Neither variable: the kernel's host name, else the default.
    unsetenv("COMPUTERNAME");
    unsetenv("HOSTNAME");
    char host[256] = {};
    // Passing one byte less than the zero-filled buffer keeps a terminating zero even if the name
    // is truncated.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string expected = std::string(host).empty() ? k_default_device_name : host;
    EXPECT_EQ(read_device_name(), expected);
}

} // namespace
} // namespace orvane::classroom

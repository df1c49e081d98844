#include "fakes/memory_credential_backend.h"
#include "platform/credential_store.h"
#include "platform/linux/file_credential_backend.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr char k_service[] = "app.orvane.quorvel";

TEST(CredentialText, Utf16RoundTripAndRefusals) {
    const std::string texts[] = {"", "abc", "教师会话", "😀 x", std::string("a\0b", 3)};
    for (const auto& text : texts) {
        const auto wide = utf8_to_utf16le(text);
        ASSERT_TRUE(wide) << text;
        EXPECT_EQ(utf16le_to_utf8(*wide), text);
    }
    EXPECT_EQ(*utf8_to_utf16le("A教"), (Bytes{0x41, 0x00, 0x59, 0x65}));
    EXPECT_EQ(utf8_to_utf16le("😀")->size(), 4U);

    const Bytes bad_utf16[] = {
        {0x41}, {0x00, 0xd8}, {0x00, 0xdc, 0x41, 0x00}, {0x00, 0xd8, 0x41, 0x00}};
    for (const auto& bytes : bad_utf16) {
        EXPECT_FALSE(utf16le_to_utf8(bytes));
    }
    const char* bad_utf8[] = {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe6\x95"};
    for (const char* text : bad_utf8) {
        EXPECT_FALSE(utf8_to_utf16le(text)) << text;
    }
}

TEST(CredentialEntry, LimitsOfNamesAndSecret) {
    testing::MemoryCredentialBackend backend(k_service);
    EXPECT_TRUE(CredentialEntry::open(backend, k_service, std::string(513, 'u')));
    const auto long_name = CredentialEntry::open(backend, k_service, std::string(514, 'u'));
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error().fault, CredentialFault::Refused);

    const auto entry = CredentialEntry::open(backend, k_service, "teacher-refresh-token");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->target_name(), "teacher-refresh-token.app.orvane.quorvel");
    EXPECT_TRUE(entry->write_text(std::string(1280, 'x')));
    // 1,281 code units are 2,562 bytes: refused before the store sees anything.
    EXPECT_FALSE(entry->write_text(std::string(1281, 'y')));
    EXPECT_FALSE(entry->write_text("\xff"));
    EXPECT_EQ(backend.text("teacher-refresh-token"), std::string(1280, 'x'));

    backend.put_raw("teacher-refresh-token", Bytes{0x00, 0xd8});
    const auto unreadable = entry->read_text();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().fault, CredentialFault::Failed);
}

class FileCredentials : public ::testing::Test {
protected:
    FileCredentialBackend backend_with_key(const std::string& key_folder) const {
        return FileCredentialBackend(dir / "data" / "credentials", UserProtect(dir / key_folder));
    }

    TempDir dir;
};

TEST_F(FileCredentials, RoundTripReplaceAndRemove) {
    auto backend = backend_with_key("key");
    const auto entry = CredentialEntry::open(backend, k_service, "classroom-device-token");
    ASSERT_TRUE(entry);
    const auto missing = entry->read_text();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().fault, CredentialFault::NotFound);

    ASSERT_TRUE(entry->write_text("cdt_first-secret-text"));
    ASSERT_TRUE(entry->write_text("cdt_教室-second"));
    EXPECT_EQ(entry->read_text().value(), "cdt_教室-second");

    const auto file = backend.file_of(entry->target_name());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_EQ(testing::read_file(file).find("second"), std::string::npos);
    EXPECT_EQ(testing::read_file(file).find("classroom-device-token"), std::string::npos);
    // Only the one credential file remains: no temporary file of the two writes is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    ASSERT_TRUE(entry->remove());
    const auto removed = entry->remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().fault, CredentialFault::NotFound);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(FileCredentials, AnotherKeyOrAnotherNameCannotRead) {
    auto mine = backend_with_key("key");
    auto theirs = backend_with_key("other-key");
    const auto entry = CredentialEntry::open(mine, k_service, "teacher-refresh-token");
    ASSERT_TRUE(entry->write_text("trt_secret-of-mine-000"));

    // Either is there but can never be read: it may only be deleted.
    const auto foreign = theirs.read(entry->target_name());
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().fault, CredentialFault::Unreadable);

    // A sealed file moved under another credential's name is not that credential.
    const std::string other_target = "classroom-device-token.app.orvane.quorvel";
    std::filesystem::copy_file(mine.file_of(entry->target_name()), mine.file_of(other_target));
    const auto moved = mine.read(other_target);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().fault, CredentialFault::Unreadable);
    ASSERT_TRUE(mine.remove(other_target));

    // A refused key says nothing about the file: that is no reason to delete it.
    ::chmod((dir / "key" / "user-protect.key").c_str(), 0644);
    const auto refused = mine.read(entry->target_name());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, CredentialFault::Failed);
}

// A writer killed at any point of its replacements leaves the credential readable, holding
// one of the texts it wrote. The kills land at random fractions of a write as measured here,
// so they fall inside writes whatever the machine's speed.
TEST_F(FileCredentials, KilledWriterLeavesOldOrNewRecord) {
    const std::string old_text = "trt_" + std::string(1000, 'o');
    const std::string new_text = "trt_" + std::string(1200, 'n');
    const std::string user = "teacher-refresh-token";
    std::chrono::nanoseconds write_time{};
    {
        auto backend = backend_with_key("key");
        const auto entry = CredentialEntry::open(backend, k_service, user);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(entry->write_text(old_text));
        }
        write_time = (std::chrono::steady_clock::now() - start) / 5;
    }
    std::mt19937 random(2718);
    for (int round = 0; round < 80; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            auto backend = backend_with_key("key");
            const auto entry = CredentialEntry::open(backend, k_service, user);
            for (int i = 0;; ++i) {
                if (!entry->write_text(i % 2 == 0 ? new_text : old_text)) {
                    ::_exit(3);
                }
                const char done = 'w';
                if (::write(pipe_fds[1], &done, 1) != 1) {
                    ::_exit(4);
                }
            }
        }
        ::close(pipe_fds[1]);
        // Let a varying number of writes finish, then kill the writer inside a later one.
        for (int i = 0; i <= static_cast<int>(random() % 3); ++i) {
            char done = 0;
            ASSERT_EQ(::read(pipe_fds[0], &done, 1), 1);
        }
        std::this_thread::sleep_for(write_time * (random() % 2000) / 1000);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipe_fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << status;

        auto backend = backend_with_key("key");
        const auto text = CredentialEntry::open(backend, k_service, user)->read_text();
        ASSERT_TRUE(text) << "round " << round << ": " << text.error().detail;
        ASSERT_TRUE(*text == old_text || *text == new_text) << "round " << round;
    }
}

// A hundred writers killed, twenty at a time, at random points of their writes: what the
// killed writes left behind (each a whole sealed copy of the secret) is gone once the folder's
// lock is next taken, as every start and every logout takes it; after the logout's deletion no
// file holds the secret any more. Files of other names are never touched.
TEST_F(FileCredentials, NoCopyOfAKilledWriteOutlivesTheNextLockOrTheLogout) {
    const std::string user = "teacher-refresh-token";
    auto backend = backend_with_key("key");
    const auto entry = CredentialEntry::open(backend, k_service, user);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(entry->write_text("trt_" + std::string(600, 's')));
    const auto write_time = std::chrono::steady_clock::now() - start;
    std::mt19937 random(31337);
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<pid_t> writers;
        for (int i = 0; i < 20; ++i) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto own = backend_with_key("key");
                const auto mine = CredentialEntry::open(own, k_service, user);
                for (;;) {
                    (void)mine->write_text("trt_" + std::string(600, static_cast<char>('a' + i)));
                }
            }
            writers.push_back(child);
        }
        std::this_thread::sleep_for(write_time * (1 + random() % 3000) / 1000);
        for (const pid_t writer : writers) {
            ::kill(writer, SIGKILL);
            ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
        }
    }

    const fs::path folder = backend.file_of(entry->target_name()).parent_path();
    const std::string own_name = backend.file_of(entry->target_name()).filename().string();
    // Names that are not ours, however close, are never touched.
    const std::vector<std::string> foreign = {"notes.tmp", own_name + ".tmp",
                                              own_name + "." + std::string(32, 'A') + ".tmp"};
    for (const auto& name : foreign) {
        testing::write_file(folder / name, "kept");
    }
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& file : fs::directory_iterator(folder)) {
            found.insert(file.path().filename().string());
        }
        return found;
    };
    RecordProperty("leftovers", static_cast<int>(names().size() - foreign.size() - 2));
    ASSERT_TRUE(backend.hold_across_processes());
    std::set<std::string> expected(foreign.begin(), foreign.end());
    expected.insert({own_name, "credentials.lock"});
    EXPECT_EQ(names(), expected);

    ASSERT_TRUE(entry->remove());
    for (const auto& name : names()) {
        const std::string bytes = testing::read_file(folder / name);
        const auto opened =
            UserProtect(dir / "key").dpapi_transform(as_bytes(bytes), ProtectDirection::decrypt);
        EXPECT_FALSE(opened) << name << " still holds a sealed secret";
    }
}

} // namespace
} // namespace orvane::platform

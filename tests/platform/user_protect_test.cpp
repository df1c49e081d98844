#include "platform/user_protect.h"
#include "testing/returns_promptly.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserProtect, RefusesSizesOutsideTheBoundsBeforeTouchingTheKey) {
    testing::TempDir temp;
    const UserProtect user(temp / "keys");
    struct Case {
        std::size_t size;
        ProtectDirection direction;
        const char* expected; // nullptr: success
    };
    const Case cases[] = {
        {0, ProtectDirection::encrypt, k_text_protect_size_invalid},
        {0, ProtectDirection::decrypt, k_text_protect_size_invalid},
        {1, ProtectDirection::encrypt, nullptr},
        {k_max_protect_input, ProtectDirection::encrypt, nullptr},
        {k_max_protect_input + 1, ProtectDirection::encrypt, k_text_protect_size_invalid},
        // Within the bound, so it reaches the key; arbitrary bytes are no blob.
        {k_max_unprotect_input, ProtectDirection::decrypt, k_text_protect_failed},
        {k_max_unprotect_input + 1, ProtectDirection::decrypt, k_text_protect_size_invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size));
        const Bytes input(c.size, 0x5a);
        auto result = user.dpapi_transform(input, c.direction);
        if (c.expected == nullptr) {
            ASSERT_TRUE(result) << result.error().text;
            auto back = user.dpapi_transform(*result, ProtectDirection::decrypt);
            ASSERT_TRUE(back) << back.error().text;
            EXPECT_TRUE(*back == input);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, c.expected);
        }
    }
    // Size refusals never created a key; the successful calls did.
    EXPECT_TRUE(fs::exists(temp / "keys" / "user-protect.key"));
}

TEST(UserProtect, ABlobOpensOnlyUnchangedAndWithItsOwnKey) {
    testing::TempDir temp;
    const UserProtect mine(temp / "mine");
    const UserProtect other(temp / "other");
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    auto blob = mine.dpapi_transform(secret, ProtectDirection::encrypt);
    ASSERT_TRUE(blob);
    EXPECT_EQ(std::search(blob->begin(), blob->end(), secret.begin(), secret.end()), blob->end());
    auto again = mine.dpapi_transform(secret, ProtectDirection::encrypt);
    EXPECT_FALSE(*again == *blob); // a fresh nonce every time

    for (std::size_t i = 0; i < blob->size(); ++i) {
        Bytes flipped = *blob;
        flipped[i] ^= 0x01;
        auto opened = mine.dpapi_transform(flipped, ProtectDirection::decrypt);
        ASSERT_FALSE(opened) << "byte " << i;
        EXPECT_EQ(opened.error().text, k_text_protect_failed);
    }
    auto foreign = other.dpapi_transform(*blob, ProtectDirection::decrypt);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text, k_text_protect_failed);
}

// The in-place entry points speak the same blob format as the copying one, in both
// directions, and keep the caller's header in front of the blob.
TEST(UserProtect, InPlaceEntryPointsShareTheBlobFormatAndKeepTheHeader) {
    testing::TempDir temp;
    const UserProtect user(temp / "keys");
    const std::string header = "HEADER-BYTES";
    // 20 bytes outgrow a short string without doubling it; 3 MiB take the mapped buffers.
    for (const std::size_t size : {std::size_t{1}, std::size_t{20}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        Bytes plain(size);
        for (std::size_t i = 0; i < size; ++i) {
            plain[i] = static_cast<std::uint8_t>(i * 31 + 7);
        }
        BigBytes sealed;
        sealed.assign(header.begin(), header.end());
        ASSERT_TRUE(user.encrypt_after_prefix(plain, sealed, header.size()));
        EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + header.size()), header);
        const ByteView blob = ByteView(sealed).subspan(header.size());
        auto copied = user.dpapi_transform(blob, ProtectDirection::decrypt);
        ASSERT_TRUE(copied);
        EXPECT_TRUE(*copied == plain);

        auto made = user.dpapi_transform(plain, ProtectDirection::encrypt);
        ASSERT_TRUE(made);
        std::string text = "left over";
        ASSERT_TRUE(user.decrypt_into(*made, text));
        EXPECT_TRUE(as_bytes(text).size() == plain.size() &&
                    std::equal(plain.begin(), plain.end(), as_bytes(text).begin()));
    }

    BigBytes out;
    auto too_large = user.encrypt_after_prefix(Bytes(k_max_protect_input + 1), out, 4);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().text, k_text_protect_size_invalid);

    // A failed decryption leaves nothing behind, not even what the string held before.
    auto blob = user.dpapi_transform(Bytes(64, 0x41), ProtectDirection::encrypt);
    ASSERT_TRUE(blob);
    (*blob)[blob->size() - 1] ^= 0x01;
    std::string text = "previous content";
    auto opened = user.decrypt_into(*blob, text);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, k_text_protect_failed);
    EXPECT_TRUE(text.empty());
}

TEST(UserProtect, TheKeyIsPrivateAndFirstUsersAgreeOnIt) {
    testing::TempDir temp;
    const fs::path folder = temp / "config" / "app.orvane.quorvel";
    const UserProtect user(folder);
    const Bytes data = {1, 2, 3};

    // Several first uses at once must all end up with one key.
    std::vector<Result<Bytes>> blobs(8);
    std::vector<std::thread> threads;
    for (auto& blob : blobs) {
        threads.emplace_back([&] { blob = user.dpapi_transform(data, ProtectDirection::encrypt); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& blob : blobs) {
        ASSERT_TRUE(blob) << blob.error().text;
        auto back = user.dpapi_transform(*blob, ProtectDirection::decrypt);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_TRUE(*back == data);
    }

    struct stat info {};
    ASSERT_EQ(::stat((folder / "user-protect.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Only the key and the lock that orders its making are left: no half-made key files.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"user-protect.key", "user-protect.lock"}));

    // A key folder that is no absolute path is refused, never taken as the working folder.
    auto nowhere = UserProtect({}).dpapi_transform(data, ProtectDirection::encrypt);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().text, k_text_protect_failed);
    EXPECT_FALSE(fs::exists("user-protect.key"));

    // A damaged key is never replaced behind the user's back: it fails.
    testing::write_file(folder / "user-protect.key", "short");
    ::chmod((folder / "user-protect.key").c_str(), 0600);
    auto refused = user.dpapi_transform(data, ProtectDirection::encrypt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, k_text_protect_key_unsafe);
}

// What each state of the key on disk allows: a usable key seals and opens, a refused one is
// never used as it is (and never changed), a key made while sealed files were already there
// reads as lost, never as another user's.
TEST(UserProtect, EachStateOfTheKeyOnDisk) {
    const Bytes data = {7, 8, 9};
    struct Case {
        const char* name;
        std::function<void(const fs::path& data_folder, const fs::path& earlier)> make;
        KeyState state;
        bool seals;
        bool opens_old_blob; // a blob sealed before the change still opens
    };
    const auto plant_key = [](const fs::path& path, mode_t mode) {
        testing::write_file(path, std::string(32, 'k'));
        ::chmod(path.c_str(), mode);
    };
    const Case cases[] = {
        {"a private key beside the data", [](const fs::path&, const fs::path&) {}, KeyState::usable,
         true, true},
        {"the configuration folder deleted (a settings reset)",
         [](const fs::path&, const fs::path& earlier) { fs::remove_all(earlier); },
         KeyState::usable, true, true},
        {"the key deleted, sealed files left",
         [](const fs::path& data_folder, const fs::path&) {
             fs::remove(data_folder / "user-protect.key");
         },
         KeyState::lost, true, false},
        {"the key deleted, only credentials left",
         [](const fs::path& data_folder, const fs::path&) {
             fs::remove(data_folder / "user-protect.key");
             fs::remove(data_folder / "student-cache.dpapi");
             fs::create_directories(data_folder / "credentials");
             testing::write_file(data_folder / "credentials" / "x.cred", "sealed");
         },
         KeyState::lost, true, false},
        {"the key deleted, nothing sealed",
         [](const fs::path& data_folder, const fs::path&) {
             fs::remove(data_folder / "user-protect.key");
             fs::remove(data_folder / "student-cache.dpapi");
         },
         KeyState::usable, true, false},
        {"a key readable by others",
         [](const fs::path& data_folder, const fs::path&) {
             ::chmod((data_folder / "user-protect.key").c_str(), 0644);
         },
         KeyState::unsafe, false, false},
        {"a link in the key's place",
         [&](const fs::path& data_folder, const fs::path&) {
             plant_key(data_folder / "elsewhere", 0600);
             fs::remove(data_folder / "user-protect.key");
             fs::create_symlink(data_folder / "elsewhere", data_folder / "user-protect.key");
         },
         KeyState::unsafe, false, false},
        {"a FIFO in the key's place",
         [](const fs::path& data_folder, const fs::path&) {
             fs::remove(data_folder / "user-protect.key");
             ::mkfifo((data_folder / "user-protect.key").c_str(), 0600);
         },
         KeyState::unsafe, false, false},
        {"the key only at the earlier place",
         [](const fs::path& data_folder, const fs::path& earlier) {
             fs::create_directories(earlier);
             fs::rename(data_folder / "user-protect.key", earlier / "user-protect.key");
         },
         KeyState::usable, true, true},
        {"an earlier key readable by others",
         [](const fs::path& data_folder, const fs::path& earlier) {
             fs::create_directories(earlier);
             fs::rename(data_folder / "user-protect.key", earlier / "user-protect.key");
             ::chmod((earlier / "user-protect.key").c_str(), 0644);
         },
         KeyState::unsafe, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir temp;
        const fs::path data_folder = temp / "data" / "app.orvane.quorvel";
        const fs::path earlier = temp / "config" / "app.orvane.quorvel";
        const UserProtect user(data_folder, earlier);
        auto old_blob = user.dpapi_transform(data, ProtectDirection::encrypt);
        ASSERT_TRUE(old_blob);
        testing::write_file(data_folder / "student-cache.dpapi", "sealed");
        struct stat before {};
        ::lstat((data_folder / "user-protect.key").c_str(), &before);

        c.make(data_folder, earlier);
        EXPECT_EQ(user.key_state(), c.state);
        auto sealed = user.dpapi_transform(data, ProtectDirection::encrypt);
        EXPECT_EQ(sealed.has_value(), c.seals);
        auto opened = user.dpapi_transform(*old_blob, ProtectDirection::decrypt);
        EXPECT_EQ(opened.has_value(), c.opens_old_blob);
        if (c.state == KeyState::unsafe) {
            EXPECT_EQ(sealed.error().text, k_text_protect_key_unsafe);
            EXPECT_EQ(opened.error().text, k_text_protect_key_unsafe);
            // Refused, not repaired: what is there stays as it was.
            EXPECT_FALSE(fs::exists(data_folder / "user-protect.key-lost"));
            continue;
        }
        struct stat key {};
        ASSERT_EQ(::lstat((data_folder / "user-protect.key").c_str(), &key), 0);
        EXPECT_TRUE(S_ISREG(key.st_mode));
        EXPECT_EQ(key.st_mode & 0777, 0600u);
        EXPECT_FALSE(fs::exists(earlier / "user-protect.key")); // taken over once
        struct stat folder {};
        ASSERT_EQ(::stat(data_folder.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
    }
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

std::vector<fs::path> set_aside_keys(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with("user-protect.key.refused-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// After the user confirmed starting over, a refused key is set aside (kept, closed to other
// users) and a new one made; the files it sealed are then lost. A usable key is never set
// aside.
TEST(UserProtect, ARefusedKeyIsSetAsideNotDeletedAndClosedToOthers) {
    struct Case {
        const char* name;
        bool at_earlier_place;
    };
    for (const Case c : {Case{"beside the data", false}, Case{"at the earlier place", true}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir temp;
        const fs::path data_folder = temp / "data" / "app.orvane.quorvel";
        const fs::path earlier = temp / "config" / "app.orvane.quorvel";
        const UserProtect user(data_folder, earlier);
        ASSERT_TRUE(user.dpapi_transform(Bytes{1}, ProtectDirection::encrypt));
        testing::write_file(data_folder / "student-cache.dpapi", "sealed");
        const fs::path refused_folder = c.at_earlier_place ? earlier : data_folder;
        if (c.at_earlier_place) {
            fs::create_directories(earlier);
            fs::rename(data_folder / "user-protect.key", earlier / "user-protect.key");
        }
        ::chmod((refused_folder / "user-protect.key").c_str(), 0644);
        const std::string old_key = testing::read_file(refused_folder / "user-protect.key");
        ASSERT_EQ(user.key_state(), KeyState::unsafe);

        ASSERT_TRUE(user.set_aside_unsafe_key());
        EXPECT_EQ(user.key_state(), KeyState::lost);
        const auto aside = set_aside_keys(refused_folder);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(testing::read_file(aside[0]), old_key);
        EXPECT_EQ(mode_of(aside[0]), 0600u);
        EXPECT_TRUE(user.dpapi_transform(Bytes{1}, ProtectDirection::encrypt));
        ASSERT_TRUE(user.set_aside_unsafe_key());
        EXPECT_EQ(set_aside_keys(data_folder).size() + set_aside_keys(earlier).size(), 1u);
    }
}

// The loss names the files that were there when the key was lost: those alone read as sealed
// with the lost key, whatever comes later (another user's file, a fresh write under the same
// name) does not, and once none of them is left the loss ends by itself.
TEST(UserProtect, ALossCoversTheFilesThatWereThereAndEndsWhenNoneIsLeft) {
    testing::TempDir temp;
    const fs::path data_folder = temp / "app.orvane.quorvel";
    const UserProtect user(data_folder);
    ASSERT_TRUE(user.dpapi_transform(Bytes{1}, ProtectDirection::encrypt));
    const fs::path store = data_folder / "student-cache.dpapi";
    const fs::path credential = data_folder / "credentials" / "a.cred";
    const fs::path recovery = data_folder / "student-cache-recovery-0123.dpapi";
    testing::write_file(store, "sealed");
    fs::create_directories(credential.parent_path());
    testing::write_file(credential, "sealed");
    testing::write_file(recovery, "sealed");
    fs::remove(data_folder / "user-protect.key");

    ASSERT_EQ(user.key_state(), KeyState::lost);
    EXPECT_TRUE(user.sealed_with_lost_key(store));
    EXPECT_TRUE(user.sealed_with_lost_key(credential));
    // The same folder reached through a link is the same place.
    fs::create_directory_symlink(data_folder, temp / "linked");
    EXPECT_TRUE(user.sealed_with_lost_key(temp / "linked" / "credentials" / "a.cred"));
    EXPECT_FALSE(user.sealed_with_lost_key(data_folder / "a.cred"));
    const fs::path later = data_folder / "classroom-emergency.dpapi";
    testing::write_file(later, "another user's");
    EXPECT_FALSE(user.sealed_with_lost_key(later));
    EXPECT_FALSE(user.sealed_with_lost_key(temp / "student-cache.dpapi"));

    // A fresh write renamed over the old file is not the old file.
    testing::write_file(data_folder / "fresh", "sealed with the new key");
    fs::rename(data_folder / "fresh", credential);
    EXPECT_FALSE(user.sealed_with_lost_key(credential));
    EXPECT_EQ(user.key_state(), KeyState::lost); // the store is still there

    // Recovery copies are never read back: they do not keep the loss alive.
    fs::remove(store);
    EXPECT_EQ(user.key_state(), KeyState::usable);
    EXPECT_FALSE(fs::exists(data_folder / "user-protect.key-lost"));
    testing::write_file(store, "another user's, after the loss");
    EXPECT_FALSE(user.sealed_with_lost_key(store));
    EXPECT_TRUE(fs::exists(recovery));
}

// A mark left by an earlier version holds no list: the sealed files not newer than the mark
// stand for what was lost.
TEST(UserProtect, AMarkWithoutAListCoversTheFilesOlderThanItself) {
    testing::TempDir temp;
    const fs::path data_folder = temp / "app.orvane.quorvel";
    const UserProtect user(data_folder);
    ASSERT_TRUE(user.dpapi_transform(Bytes{1}, ProtectDirection::encrypt));
    const fs::path old_file = data_folder / "student-cache.dpapi";
    const fs::path new_file = data_folder / "student-cache.latest.dpapi";
    testing::write_file(old_file, "sealed");
    testing::write_file(data_folder / "user-protect.key-lost", "");
    testing::write_file(new_file, "sealed");
    const auto at = [](const fs::path& path, std::int64_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    at(old_file, 1'000'000);
    at(data_folder / "user-protect.key-lost", 2'000'000);
    at(new_file, 3'000'000);

    EXPECT_EQ(user.key_state(), KeyState::lost);
    EXPECT_TRUE(user.sealed_with_lost_key(old_file));
    EXPECT_FALSE(user.sealed_with_lost_key(new_file));
    fs::remove(old_file);
    EXPECT_EQ(user.key_state(), KeyState::usable);
    EXPECT_FALSE(fs::exists(data_folder / "user-protect.key-lost"));
}

// The data folder carried elsewhere, as a user or an administrator does it.
struct Carry {
    const char* name;
    // Carries `from` to `to` (which does not exist yet); false when it cannot be done here.
    std::function<bool(const fs::path& from, const fs::path& to)> carry;
    // Where `to` is made: a folder on the test's file system, or on another one.
    bool other_file_system;
};

bool shell(const std::string& command) {
    const auto ran = testing::run_process("/bin/sh", {"-c", command});
    EXPECT_EQ(ran.exit_code, 0) << command << "\n" << ran.err;
    return ran.exit_code == 0;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A folder on a file system other than the temp folder's, removed afterwards; empty when the
// machine has none.
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const fs::path& near) {
        struct stat here {};
        struct stat there {};
        std::string pattern = "/dev/shm/orvane-test-XXXXXX";
        if (::stat(near.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 &&
            here.st_dev != there.st_dev && ::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~OtherFileSystemDir() {
        std::error_code ignored;
        if (!m_path.empty()) {
            fs::remove_all(m_path, ignored);
        }
    }
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The protected store and a credential sealed with the key in `folder`, as a program run
// leaves them: a header, then the blob.
void seal_files(const fs::path& folder) {
    const UserProtect user(folder);
    for (const fs::path name : {"student-cache.dpapi", "credentials/a.cred"}) {
        auto blob = user.dpapi_transform(Bytes{1, 2, 3}, ProtectDirection::encrypt);
        ASSERT_TRUE(blob);
        fs::create_directories((folder / name).parent_path());
        testing::write_file(folder / name, "HEADER" + std::string(blob->begin(), blob->end()));
    }
}

// A loss noticed in one place is still a loss after the folder was copied, restored from a
// backup or moved to another file system before the user chose the way out: the files it names
// are known by their bytes, which every copy keeps, while the folder's new device and inodes
// say nothing. A file sealed again under a lost one's name is still not the lost one.
TEST(UserProtect, ALossOutlivesACopyOfTheFolder) {
    const Carry carries[] = {
        {"cp -a",
         [](const fs::path& from, const fs::path& to) {
             return shell("cp -a " + quoted(from) + " " + quoted(to));
         },
         false},
        {"restored from a tar backup",
         [](const fs::path& from, const fs::path& to) {
             fs::create_directories(to);
             return shell("tar -C " + quoted(from) + " -cf - . | tar -C " + quoted(to) + " -xpf -");
         },
         false},
        {"moved to another file system",
         [](const fs::path& from, const fs::path& to) {
             return shell("mv " + quoted(from) + " " + quoted(to));
         },
         true},
    };
    for (const Carry& c : carries) {
        SCOPED_TRACE(c.name);
        testing::TempDir temp;
        OtherFileSystemDir other(temp.path());
        if (c.other_file_system && other.path().empty()) {
            ADD_FAILURE() << "no second file system at /dev/shm to move to";
            continue;
        }
        const fs::path before = temp / "before" / "app.orvane.quorvel";
        const fs::path after =
            (c.other_file_system ? other.path() : temp.path()) / "after" / "app.orvane.quorvel";
        seal_files(before);
        fs::remove(before / "user-protect.key");
        ASSERT_EQ(UserProtect(before).key_state(), KeyState::lost);

        fs::create_directories(after.parent_path());
        ASSERT_TRUE(c.carry(before, after));
        struct stat moved {};
        ASSERT_EQ(::stat((after / "student-cache.dpapi").c_str(), &moved), 0);
        const UserProtect user(after);
        EXPECT_EQ(user.key_state(), KeyState::lost);
        EXPECT_TRUE(user.sealed_with_lost_key(after / "student-cache.dpapi"));
        EXPECT_TRUE(user.sealed_with_lost_key(after / "credentials" / "a.cred"));

        // The store sealed again with the new key: no longer the lost one.
        auto fresh = user.dpapi_transform(Bytes{1, 2, 3}, ProtectDirection::encrypt);
        ASSERT_TRUE(fresh);
        testing::write_file(after / "fresh", "HEADER" + std::string(fresh->begin(), fresh->end()));
        fs::rename(after / "fresh", after / "student-cache.dpapi");
        EXPECT_FALSE(user.sealed_with_lost_key(after / "student-cache.dpapi"));
        EXPECT_EQ(user.key_state(), KeyState::lost); // the credential is still the lost one
        fs::remove(after / "credentials" / "a.cred");
        EXPECT_EQ(user.key_state(), KeyState::usable);
        EXPECT_FALSE(fs::exists(after / "user-protect.key-lost"));
    }
}

// A mark of the first version names its files by device, inode, size and time. It is read as
// before, and while its files are still in place it is written anew naming them by their
// bytes, so that a copy made afterwards keeps the loss.
TEST(UserProtect, AFirstVersionMarkIsReadAndNamedAnewByBytes) {
    testing::TempDir temp;
    const fs::path before = temp / "before" / "app.orvane.quorvel";
    seal_files(before);
    std::string mark = "orvane-key-lost 1\n";
    for (const char* name : {"student-cache.dpapi", "credentials/a.cred"}) {
        struct stat info {};
        ASSERT_EQ(::stat((before / name).c_str(), &info), 0);
        mark += std::to_string(info.st_dev) + ' ' + std::to_string(info.st_ino) + ' ' +
                std::to_string(info.st_size) + ' ' + std::to_string(info.st_mtim.tv_sec) + ' ' +
                std::to_string(info.st_mtim.tv_nsec) + ' ' + name + '\n';
    }
    // The key made after the loss, as the first version left it.
    fs::remove(before / "user-protect.key");
    ASSERT_TRUE(
        UserProtect(temp / "elsewhere").dpapi_transform(Bytes{1}, ProtectDirection::encrypt));
    fs::rename(temp / "elsewhere" / "user-protect.key", before / "user-protect.key");
    testing::write_file(before / "user-protect.key-lost", mark);

    const UserProtect user(before);
    EXPECT_EQ(user.key_state(), KeyState::lost);
    EXPECT_TRUE(user.sealed_with_lost_key(before / "student-cache.dpapi"));
    const std::string rewritten = testing::read_file(before / "user-protect.key-lost");
    EXPECT_TRUE(rewritten.starts_with("orvane-key-lost 2\n")) << rewritten;

    const fs::path after = temp / "after" / "app.orvane.quorvel";
    fs::create_directories(after.parent_path());
    ASSERT_TRUE(shell("cp -a " + quoted(before) + " " + quoted(after)));
    const UserProtect copied(after);
    EXPECT_EQ(copied.key_state(), KeyState::lost);
    EXPECT_TRUE(copied.sealed_with_lost_key(after / "student-cache.dpapi"));
    EXPECT_TRUE(copied.sealed_with_lost_key(after / "credentials" / "a.cred"));
}

// Something other than a plain file under the mark's name never holds the key's making (and
// the locks its callers hold) for good: it is replaced by a real mark, or read as one without
// a list.
TEST(UserProtect, AFifoUnderTheMarksNameNeverBlocks) {
    for (const bool key_present : {false, true}) {
        SCOPED_TRACE(key_present ? "key present" : "key lost");
        testing::TempDir temp;
        const fs::path data_folder = temp / "app.orvane.quorvel";
        const UserProtect user(data_folder);
        ASSERT_TRUE(user.dpapi_transform(Bytes{1}, ProtectDirection::encrypt));
        testing::write_file(data_folder / "student-cache.dpapi", "sealed");
        ASSERT_EQ(::mkfifo((data_folder / "user-protect.key-lost").c_str(), 0600), 0);
        if (!key_present) {
            fs::remove(data_folder / "user-protect.key");
        }
        EXPECT_TRUE(testing::returns_promptly(
            [&] {
                return user.key_state() == KeyState::lost &&
                       user.sealed_with_lost_key(data_folder / "student-cache.dpapi") &&
                       user.dpapi_transform(Bytes{1}, ProtectDirection::encrypt).has_value();
            },
            std::chrono::seconds(60)));
    }
}

} // namespace
} // namespace orvane::platform

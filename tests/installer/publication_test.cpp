/*
 * Tests that write a file into a folder in one atomic step, that retry transient OS errors, and
 * that check installer payload files. Each publication test calls publish_file_atomically through
 * a RecordingClock, so retry waits are recorded instead of slept and a test can act between
 * attempts. Afterwards names_in lists the folder to show that no staging or lock file is left
 * behind. LockHolder forks a child that holds the folder's lock, which forces a publication to
 * wait. The sweep cases plant staging entries whose names, sizes, kinds and modification times are
 * set relative to k_now_ms. retry_transient and verify_install_file are driven with scripted
 * errors and with a file held open for writing by another process.
 */
#include "installer/publication.h"
#include "support/hash.h"
#include "support/uuid.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Fixed current time in milliseconds. The inner ManualClock starts here, and the sweep tests
// divide it by 1000 so that planted modification times are measured against the same instant.
constexpr std::int64_t k_now_ms = 1'750'000'000'000;

// A clock that never really sleeps and keeps every wait it was asked for; `on_sleep` lets a
// test act between two attempts.
class RecordingClock final : public Clock {
public:
    // Time reads go straight to the inner ManualClock, so every RecordingClock starts at k_now_ms.
    std::int64_t unix_seconds() const override { return m_clock.unix_seconds(); }
    std::int64_t unix_millis() const override { return m_clock.unix_millis(); }
    Monotonic monotonic() const override { return m_clock.monotonic(); }
    // The wait is recorded before on_sleep runs, so the callback receives a count that includes
    // this wait: the first sleep passes 1 and the second passes 2.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        waits.push_back(duration);
        if (on_sleep) {
            on_sleep(waits.size());
        }
        return m_clock.sleep_for(duration, stop);
    }

    // Every requested duration, in call order. Tests compare it with k_all_waits, or expect it to
    // be empty when no retry happened.
    std::vector<std::chrono::milliseconds> waits;
    // Optional. When empty it is skipped; when set, it lets a test change the world between two
    // attempts.
    std::function<void(std::size_t)> on_sleep;

private:
    ManualClock m_clock{k_now_ms};
};

// The full wait sequence of a retry loop that gives up: three sleeps between four attempts, as the
// TransientRetry cases show.
const std::vector<std::chrono::milliseconds> k_all_waits{250ms, 750ms, 1500ms};

// Filenames rather than paths, collected in a set so a comparison does not depend on directory
// order. A leftover lock or staging file shows up as an extra name.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Turns the result into one comparable string: "<published>" on success, otherwise the error's
// text. The folder is passed apart from the destination, so tests can name destinations outside
// it.
std::string publish(const fs::path& folder, const std::string& destination,
                    std::string_view content, Clock& clock, FileMode mode = FileMode::data) {
    auto result =
        publish_file_atomically(folder.string(), destination, as_bytes(content), mode, clock);
    return result ? "<published>" : result.error().text;
}

TEST(Publication, CreatesAndReplacesWithExactModesAndNoLeftovers) {
    TempDir temp;
    RecordingClock clock;
    // Under umask 077, ordinary file creation would drop the group and other bits. Expecting 0644
    // and 0755 below shows the published modes do not depend on the umask. The old mask is
    // restored so later files are unaffected.
    const mode_t old_mask = ::umask(077);
    EXPECT_EQ(publish(temp.path(), (temp / "status.json").string(), "{\"phase\":1}", clock),
              "<published>");
    EXPECT_EQ(
        publish(temp.path(), (temp / "OrvaneUpdater").string(), "elf", clock, FileMode::executable),
        "<published>");
    ::umask(old_mask);
    EXPECT_EQ(read_file(temp / "status.json"), "{\"phase\":1}");
    EXPECT_EQ(fs::status(temp / "status.json").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(temp / "OrvaneUpdater").permissions(), fs::perms(0755));

    // Replacing exchanges the files: the old one is gone, even for a reader holding it open.
    const int old_fd = ::open((temp / "status.json").c_str(), O_RDONLY | O_CLOEXEC);
    // The fstat below needs a valid descriptor; with -1 the link-count check would be meaningless.
    ASSERT_GE(old_fd, 0);
    EXPECT_EQ(publish(temp.path(), (temp / "status.json").string(), "", clock), "<published>");
    // fstat on the descriptor that is still open: a link count of 0 means the old file was
    // unlinked, not rewritten in place.
    struct stat old_file {};
    ASSERT_EQ(::fstat(old_fd, &old_file), 0);
    ::close(old_fd);
    EXPECT_EQ(old_file.st_nlink, 0u);
    EXPECT_EQ(read_file(temp / "status.json"), "");

    // Only the two destinations remain, so neither the staging file nor the lock file was left in
    // the folder.
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"status.json", "OrvaneUpdater"}));
    // No other process held the lock, so no wait was requested.
    EXPECT_TRUE(clock.waits.empty());
}

// A destination is accepted only when, after doubled slashes and "." are collapsed, it names a
// file directly inside the folder. A subfolder, another folder, a backslash in the name, "..", the
// folder itself and the root are all refused.
TEST(Publication, AcceptsOnlyDestinationsDirectlyInTheFolder) {
    TempDir temp;
    fs::create_directory(temp / "sub");
    RecordingClock clock;
    const std::string folder = temp.path().string();
    const struct {
        std::string destination;
        std::string expected;
    } cases[] = {
        {folder + "//a.json", "<published>"},
        {folder + "/./b.json", "<published>"},
        {folder + "/sub/c.json", k_destination_outside},
        {"/elsewhere/d.json", k_destination_outside},
        {folder + "\\e.json", k_destination_outside},
        {folder + "/..", k_destination_outside},
        {folder, k_destination_outside},
        {"/", k_destination_outside},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(publish(temp.path(), c.destination, "x", clock), c.expected) << c.destination;
    }
    // "sub" is the folder created above. The refused cases wrote nothing.
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"a.json", "b.json", "sub"}));

    // When the folder is missing the call fails with this message, and the folder is not created
    // as a side effect.
    const std::string missing =
        publish(temp / "absent", (temp / "absent" / "f").string(), "x", clock);
    EXPECT_NE(missing.find("无法安全访问课件缓存（状态 0xc0000034）"), std::string::npos)
        << missing;
    EXPECT_FALSE(fs::exists(temp / "absent"));
}

// The destination is an existing directory, so the final move fails with the OS text for error 21.
// The directory survives, no staging file or lock is left, and the failure is not retried.
TEST(Publication, FailedMoveLeavesDestinationAndNoStagingOrLock) {
    TempDir temp;
    RecordingClock clock;
    fs::create_directory(temp / "status.json");
    EXPECT_EQ(publish(temp.path(), (temp / "status.json").string(), "new", clock),
              "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(temp / "status.json"));
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"status.json"}));
    EXPECT_TRUE(clock.waits.empty());
}

// A lock file left on disk, with no process holding a lock on it, causes no wait. The publication
// removes it when done.
TEST(Publication, LeftoverLockFileDoesNotBlock) {
    TempDir temp;
    RecordingClock clock;
    write_file(temp / k_lock_name, "");
    EXPECT_EQ(publish(temp.path(), (temp / "a").string(), "x", clock), "<published>");
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_FALSE(fs::exists(temp / k_lock_name));
}

// A second process holding the folder's lock, the way a publication there holds it, until the
// parent writes to `release`; it then unlinks and closes it like a finishing publication.
class LockHolder {
public:
    // Two pipes connect the processes. The child reports on `ready` whether it got the exclusive
    // flock ('y' or 'n') and later 'd'. The parent writes to `release` to let the child go. The
    // constructor blocks until the first byte, so the lock is held before the test publishes.
    explicit LockHolder(const fs::path& folder) {
        int ready[2];
        int release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            const fs::path lock = folder / k_lock_name;
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // LOCK_EX blocks until this child holds the lock alone, so a 'y' means the lock is
            // really held.
            char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
            // Blocks until the parent writes a byte. If the parent closes its write end instead,
            // read returns 0 and the child also proceeds.
            [[maybe_unused]] auto r = ::read(release[0], &byte, 1);
            ::unlink(lock.c_str());
            ::close(fd);
            // 'd' is sent only after the unlink and close, so a parent that reads it knows the
            // lock file is gone.
            byte = 'd';
            w = ::write(ready[1], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The child's pipe ends were closed just above, so reads here see end of file if the child
        // exits early.
        m_ready = ready[0];
        m_release = release[1];
        char byte = 0;
        EXPECT_EQ(::read(m_ready, &byte, 1), 1);
        EXPECT_EQ(byte, 'y');
    }
    // Releases the lock if the test has not done so, then reaps the child with waitpid so no
    // zombie is left behind.
    ~LockHolder() {
        release();
        ::close(m_ready);
        ::close(m_release);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    // Safe to call more than once, so a test can release from on_sleep and the destructor will not
    // write again. It returns only after 'd', when the lock is dropped and its file unlinked.
    void release() {
        if (m_released) {
            return;
        }
        m_released = true;
        char byte = 'r';
        EXPECT_EQ(::write(m_release, &byte, 1), 1);
        EXPECT_EQ(::read(m_ready, &byte, 1), 1);
    }

private:
    pid_t m_pid = -1;
    int m_ready = -1;
    int m_release = -1;
    bool m_released = false;
};

// In the first block the lock is held throughout: four attempts with waits of 250, 750 and 1500
// ms, then the failure message. In the second block the lock is released during the second wait.
TEST(Publication, WaitsForAnotherProcessHoldingTheLock) {
    TempDir temp;
    {
        LockHolder holder(temp.path());
        RecordingClock clock;
        EXPECT_EQ(publish(temp.path(), (temp / "a").string(), "x", clock),
                  "无法安全访问课件缓存（状态 0xc0000043）。");
        EXPECT_EQ(clock.waits, k_all_waits);
        // Only the holder's lock file remains; the failed publication staged nothing.
        EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{k_lock_name}));
    }
    {
        LockHolder holder(temp.path());
        RecordingClock clock;
        // Count 2 is the 750 ms wait. Releasing here lets the third attempt succeed, so exactly
        // two waits are recorded.
        clock.on_sleep = [&](std::size_t count) {
            if (count == 2) {
                holder.release();
            }
        };
        EXPECT_EQ(publish(temp.path(), (temp / "a").string(), "x", clock), "<published>");
        EXPECT_EQ(clock.waits, (std::vector<std::chrono::milliseconds>{250ms, 750ms}));
        EXPECT_EQ(read_file(temp / "a"), "x");
        // The lock name is gone as well: the holder unlinked its own file, and the publication
        // removed the one it used.
        EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"a"}));
    }
}

// Builds a name that follows the staging pattern: the prefix, the UUID in to_string's form, then
// the suffix.
std::string staging_name(const Uuid& uuid) {
    return std::string(k_staging_prefix) + uuid.to_string() + k_staging_suffix;
}

// Sets both access and modification time to whole seconds. AT_SYMLINK_NOFOLLOW changes a link
// itself rather than its target.
void set_mtime(const fs::path& path, std::int64_t unix_seconds) {
    const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Each case plants one entry in a fresh "updater" folder, publishes once, and checks whether the
// entry is gone. Entries are deleted only when they are a regular file with a single link, have a
// version 4 UUID name in lower case with the expected suffix, are at least a day old, are not in
// the future and are no larger than the payload limit.
TEST(Publication, SweepsOnlyStaleStagingFiles) {
    const std::int64_t now = k_now_ms / 1000;
    // The boundary is inclusive: now - day is swept, while now - day + 1 is kept.
    const std::int64_t day = k_stale_after_seconds;
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> plant;
        bool deleted;
    };
    auto stale_file = [&](const fs::path& d, std::int64_t mtime) {
        const fs::path path = d / staging_name(Uuid::new_v4());
        write_file(path, "old");
        set_mtime(path, mtime);
        return path;
    };
    const Case cases[] = {
        {"exactly one day old", [&](auto& d) { return stale_file(d, now - day); }, true},
        {"a second younger", [&](auto& d) { return stale_file(d, now - day + 1); }, false},
        {"written in the future", [&](auto& d) { return stale_file(d, now + 60); }, false},
        {"256 MiB, sparse",
         [&](auto& d) {
             const fs::path path = stale_file(d, now - 2 * day);
             // Extending the file changes its modification time, so it is set again after
             // resize_file.
             fs::resize_file(path, k_max_payload_bytes);
             set_mtime(path, now - 2 * day);
             return path;
         },
         true},
        {"256 MiB + 1, sparse",
         [&](auto& d) {
             const fs::path path = stale_file(d, now - 2 * day);
             fs::resize_file(path, k_max_payload_bytes + 1);
             set_mtime(path, now - 2 * day);
             return path;
         },
         false},
        {"upper-case UUID",
         [&](auto& d) {
             std::string upper = Uuid::new_v4().to_string();
             for (char& c : upper) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             const fs::path path = d / (std::string(k_staging_prefix) + upper + k_staging_suffix);
             write_file(path, "old");
             set_mtime(path, now - 2 * day);
             return path;
         },
         false},
        {"UUID of version 5",
         [&](auto& d) {
             const fs::path path = d / staging_name(Uuid::new_v5(Uuid::oid_namespace(), "x"));
             write_file(path, "old");
             set_mtime(path, now - 2 * day);
             return path;
         },
         false},
        {"no .tmp suffix",
         [&](auto& d) {
             const fs::path path =
                 d / (std::string(k_staging_prefix) + Uuid::new_v4().to_string() + ".bak");
             write_file(path, "old");
             set_mtime(path, now - 2 * day);
             return path;
         },
         false},
        {"folder",
         [&](auto& d) {
             const fs::path path = d / staging_name(Uuid::new_v4());
             fs::create_directory(path);
             set_mtime(path, now - 2 * day);
             return path;
         },
         false},
        {"hard-linked file",
         [&](auto& d) {
             const fs::path path = stale_file(d, now - 2 * day);
             // The second name outside the updater folder raises the link count to 2, so the file
             // is kept.
             fs::create_hard_link(path, d.parent_path() / "keep-second-name");
             return path;
         },
         false},
        {"symbolic link",
         [&](auto& d) {
             // The target lies outside the updater folder and is itself stale. Neither the target
             // nor the link is removed.
             const fs::path target = stale_file(d.parent_path(), now - 2 * day);
             const fs::path path = d / staging_name(Uuid::new_v4());
             fs::create_symlink(target, path);
             return path;
         },
         false},
    };
    for (const Case& c : cases) {
        TempDir temp;
        fs::create_directory(temp / "updater");
        const fs::path planted = c.plant(temp / "updater");
        RecordingClock clock;
        EXPECT_EQ(publish(temp / "updater", (temp / "updater" / "a").string(), "x", clock),
                  "<published>");
        // symlink_status checks the planted entry itself, so a link counts as kept even if its
        // target disappears.
        EXPECT_EQ(!fs::exists(fs::symlink_status(planted)), c.deleted) << c.name;
    }
}

// 70 stale files are planted. The first publication sweeps 64 of them, and the second sweeps the
// remaining 6.
TEST(Publication, SweepsAtMost64StaleFilesAtATime) {
    TempDir temp;
    for (int i = 0; i < 70; ++i) {
        const fs::path path = temp / staging_name(Uuid::new_v4());
        write_file(path, "");
        set_mtime(path, k_now_ms / 1000 - 2 * k_stale_after_seconds);
    }
    RecordingClock clock;
    EXPECT_EQ(publish(temp.path(), (temp / "a").string(), "x", clock), "<published>");
    // 70 - 64 = 6 stale files remain, plus the published "a".
    EXPECT_EQ(names_in(temp.path()).size(), 6u + 1u);
    EXPECT_EQ(publish(temp.path(), (temp / "a").string(), "y", clock), "<published>");
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"a"}));
}

// EBUSY, ETXTBSY and EAGAIN are retried, with at most four attempts. ENOENT and a failure with
// code 0 return after the first attempt. The trailing 0 in "persistent busy" is never reached.
TEST(TransientRetry, RetriesOnlyTransientErrorsFourTimes) {
    const struct {
        const char* name;
        std::vector<int> errors; // 0 = success
        std::size_t attempts;
        std::vector<std::chrono::milliseconds> waits;
        bool succeeds;
    } cases[] = {
        {"persistent busy", {EBUSY, EBUSY, EBUSY, EBUSY, 0}, 4, k_all_waits, false},
        {"text file busy, then done", {ETXTBSY, 0}, 2, {250ms}, true},
        {"would block three times", {EAGAIN, EAGAIN, EAGAIN, 0}, 4, k_all_waits, true},
        {"not found", {ENOENT, 0}, 1, {}, false},
        {"no error code", {-1, 0}, 1, {}, false},
    };
    for (const auto& c : cases) {
        RecordingClock clock;
        std::size_t attempts = 0;
        auto result = retry_transient(clock, [&]() -> OsResult<int> {
            // Each call consumes the next scripted error, so attempts ends up as the number of
            // calls made.
            const int error = c.errors[attempts++];
            if (error == 0) {
                return 7;
            }
            // A negative entry builds a failure with code 0, to show that a failure without an
            // errno is not retried.
            return std::unexpected(error > 0 ? os_failure(error) : OsFailure{"CODE", 0});
        });
        EXPECT_EQ(attempts, c.attempts) << c.name;
        EXPECT_EQ(clock.waits, c.waits) << c.name;
        EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
    }
}

// Only a regular file no larger than k_max_payload_bytes opens. A link, a folder, a FIFO or a file
// one byte over the limit gets k_file_invalid; a missing file gets the OS text.
TEST(PayloadFile, RefusesWhatIsNoPlainFileOfAtMost256MiB) {
    TempDir temp;
    write_file(temp / "plain", "abc");
    fs::create_symlink(temp / "plain", temp / "link");
    fs::create_directory(temp / "folder");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    write_file(temp / "largest", "");
    fs::resize_file(temp / "largest", k_max_payload_bytes);
    write_file(temp / "too-large", "");
    fs::resize_file(temp / "too-large", k_max_payload_bytes + 1);
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"plain", "<open>"},
        {"largest", "<open>"},
        {"link", k_file_invalid},
        {"folder", k_file_invalid},
        {"fifo", k_file_invalid},
        {"too-large", k_file_invalid},
        {"absent", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto fd = verify_install_file((temp / c.name).string());
        EXPECT_EQ(fd ? "<open>" : fd.error().text, c.expected) << c.name;
    }
    // The expected digest comes from sha256_hex. The upper-case hex given next yields a successful
    // call that reports false, not an error.
    auto matches = file_matches_sha256((temp / "plain").string(), sha256_hex(as_bytes("abc")));
    ASSERT_TRUE(matches);
    EXPECT_TRUE(*matches);
    auto upper =
        file_matches_sha256((temp / "plain").string(),
                            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    ASSERT_TRUE(upper);
    EXPECT_FALSE(*upper);
}

TEST(PayloadFile, FileOpenForWritingElsewhereIsRetriedThenReported) {
    TempDir temp;
    write_file(temp / "Orvane", "elf");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child keeps the file open for writing until it is killed, and writes 'y' once the open
    // has succeeded.
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open((temp / "Orvane").c_str(), O_WRONLY | O_CLOEXEC);
        char byte = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child really holds the file open before verifying it.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');

    RecordingClock clock;
    // While the writer holds the file, every attempt fails with EAGAIN, so retry_transient uses
    // all three waits before returning the error.
    auto fd =
        retry_transient(clock, [&] { return verify_install_file((temp / "Orvane").string()); });
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().code, EAGAIN);
    EXPECT_EQ(fd.error().text, "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(clock.waits, k_all_waits);

    // Once the writer is gone the same file opens.
    EXPECT_TRUE(verify_install_file((temp / "Orvane").string()));
}

} // namespace
} // namespace orvane::installer

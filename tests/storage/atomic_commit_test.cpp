/*
 * Checks that commit_cache_file replaces a file named under a ProtectedRoot so that a reader or a
 * crash only ever finds complete old or complete new content, and that write_temp_cache_file will
 * not overwrite a name that already exists. Small helpers open the test folder as a root, list
 * leftover temporary files by their prefix and suffix, and reduce a Result to its error text. The
 * tests build up in stages. They start with plain create and replace, then refusal of links and
 * folders as targets, then a reader thread racing the committer, and end with a forked committer
 * killed by SIGKILL at random moments, checking each surviving generation.
 */
#include "storage/atomic_commit.h"
#include "storage/cache_codes.h"
#include "storage/protected_root.h"
#include "testing/temp_dir.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The failure is only reported through EXPECT_TRUE, with the error text, so the root is then moved
// out to the caller as a value.
ProtectedRoot open_root(const fs::path& path) {
    auto root = open_protected_root(path.string(), Creation::open_existing);
    EXPECT_TRUE(root) << root.error().text;
    return std::move(*root);
}

// A name counts only if it has both the temporary prefix and the suffix. The tests call this after
// every commit, successful or refused, to show that no temporary file is left behind.
std::vector<std::string> temp_files(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(k_temp_file_prefix) && name.ends_with(k_temp_file_suffix)) {
            found.push_back(name);
        }
    }
    return found;
}

// Turning success into the string "<success>" lets a single EXPECT_EQ compare either outcome
// against an expected code.
std::string code_of(const Result<void>& result) {
    return result ? "<success>" : result.error().text;
}

TEST(AtomicCommit, CreatesAndReplacesTargetsLeavingNoTemporaryFile) {
    TempDir temp;
    ProtectedRoot root = open_root(temp.path());
    // Three commits cover creating the file, replacing it with longer content, and replacing the
    // 14-byte "second, longer" with nothing. The last one shows that no tail of the older content
    // survives.
    ASSERT_TRUE(commit_cache_file(root, "target", as_bytes("first")));
    EXPECT_EQ(read_file(temp / "target"), "first");
    ASSERT_TRUE(commit_cache_file(root, "target", as_bytes("second, longer")));
    EXPECT_EQ(read_file(temp / "target"), "second, longer");
    ASSERT_TRUE(commit_cache_file(root, "target", {}));
    EXPECT_EQ(read_file(temp / "target"), "");
    EXPECT_TRUE(temp_files(temp.path()).empty());

    const std::string name = new_temp_cache_name();
    // The prefix "student-cache-" is 14 characters and ".tmp" is 4, which leaves 32 characters
    // between them. The next check shows that two calls give different names.
    EXPECT_EQ(name.size(), 14u + 32u + 4u);
    EXPECT_TRUE(name.starts_with("student-cache-") && name.ends_with(".tmp"));
    EXPECT_NE(name, new_temp_cache_name());
}

TEST(AtomicCommit, RefusesTargetsThatAreNoPlainFile) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    // Each layout is planted in a fresh folder before the root is opened, so the commit meets it
    // as an existing target.
    const Case cases[] = {
        {"hard-linked file",
         [](const fs::path& d) {
             write_file(d / "target", "old");
             fs::create_hard_link(d / "target", d / "second");
         }},
        {"symbolic link",
         [](const fs::path& d) {
             write_file(d / "elsewhere", "old");
             fs::create_symlink(d / "elsewhere", d / "target");
         }},
        {"folder",
         [](const fs::path& d) {
             fs::create_directory(d / "target");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        c.plant(temp.path());
        ProtectedRoot root = open_root(temp.path());
        // All three layouts are refused with the same code, whether the target is a second name of
        // one file, a link, or a folder.
        EXPECT_EQ(code_of(commit_cache_file(root, "target", as_bytes("new"))),
                  k_cache_commit_failed);
        EXPECT_TRUE(temp_files(temp.path()).empty());
        // is_regular_file follows links, so this also runs for the symbolic link case and reads
        // "old" through it. Only the folder case skips the check.
        if (fs::is_regular_file(temp / "target")) {
            EXPECT_EQ(read_file(temp / "target"), "old");
        }
    }
}

TEST(AtomicCommit, AnExistingNameIsNeverWrittenOver) {
    TempDir temp;
    write_file(temp / "taken", "someone else's");
    ProtectedRoot root = open_root(temp.path());
    // The call is refused with a write-failure code instead of truncating or replacing the other
    // file.
    auto written = write_temp_cache_file(root, "taken", as_bytes("mine"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, k_cache_write_failed);
    EXPECT_EQ(read_file(temp / "taken"), "someone else's");

    auto fresh = write_temp_cache_file(root, "fresh", as_bytes("mine"));
    ASSERT_TRUE(fresh) << fresh.error().text;
    // Resetting the returned handle closes it.
    fresh->reset();
    EXPECT_EQ(read_file(temp / "fresh"), "mine"); // closing keeps the file
}

TEST(AtomicCommit, AReaderSeesTheOldOrTheNewContentWhole) {
    TempDir temp;
    ProtectedRoot root = open_root(temp.path());
    // The two contents differ in length as well as in their bytes, so any cut-off or mixed read
    // matches neither of them.
    const std::string a(256 * 1024, 'a');
    const std::string b(300 * 1024, 'b');
    ASSERT_TRUE(commit_cache_file(root, "target", as_bytes(a)));
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    // The reader loops over whole-file reads until done is set. Any read that equals neither
    // version counts as torn.
    std::thread reader([&] {
        while (!done) {
            const std::string seen = read_file(temp / "target");
            if (seen != a && seen != b) {
                ++torn;
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        // Forty commits alternate the two contents. Because i starts even, the first commit writes
        // b over the a committed above.
        ASSERT_TRUE(commit_cache_file(root, "target", as_bytes(i % 2 == 0 ? b : a)));
    }
    done = true;
    // Joining before the check makes sure the reader's last count is included.
    reader.join();
    EXPECT_EQ(torn, 0);
}

// The content of generation `g`: its number first, then bytes derived from it, so any mixture of
// two generations or a cut-off file is recognised.
std::string generation_content(std::uint64_t g) {
    // The generation number and a colon come first, so the surviving file names which generation
    // it should be.
    std::string content = std::to_string(g) + ":";
    // For example, g = 3 gives "3:" padded with 'd' to 4096 + 3 = 4099 bytes, so every generation
    // has its own length and fill byte.
    content.resize(4096 + g % 7919, static_cast<char>('a' + g % 26));
    return content;
}

TEST(AtomicCommit, AKilledCommitterLeavesTheOldOrTheNewContent) {
    TempDir temp;
    // How long one commit takes here, so the kills land inside commits whatever the load.
    std::chrono::nanoseconds commit_time{};
    {
        // Five commits of generation 0 are timed and averaged. This also leaves a valid target for
        // the first round to compare against.
        ProtectedRoot root = open_root(temp.path());
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(commit_cache_file(root, "target", as_bytes(generation_content(0))));
        }
        commit_time = (std::chrono::steady_clock::now() - start) / 5;
    }
    // A fixed seed makes the kill timings repeat from run to run.
    std::mt19937 random(12345);
    std::uint64_t last = 0;
    for (int round = 0; round < 200; ++round) {
        int done_pipe[2];
        ASSERT_EQ(::pipe(done_pipe), 0);
        // Each round starts one past the last surviving generation, so generations only increase
        // across rounds.
        const std::uint64_t start = last + 1;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child only commits, generation after generation, telling the parent after
            // each one, until it is killed.
            ::close(done_pipe[0]);
            // If the root does not open, the loop never runs and the child exits with 4. That is
            // not a signal, so the parent's check fails.
            auto root = open_protected_root(temp.path().string(), Creation::open_existing);
            for (std::uint64_t g = start; root; ++g) {
                // One pipe byte follows each completed commit. _exit leaves the child without
                // running the test framework's teardown copied from the parent.
                if (!commit_cache_file(*root, "target", as_bytes(generation_content(g))) ||
                    ::write(done_pipe[1], "c", 1) != 1) {
                    ::_exit(3);
                }
            }
            ::_exit(4);
        }
        ::close(done_pipe[1]);
        // Let it finish a few commits, then kill it somewhere within the next ones.
        const int wait_for = static_cast<int>(random() % 3);
        char done = 0;
        // Reading wait_for bytes (0 to 2) guarantees that at least that many commits of this round
        // have finished.
        for (int i = 0; i < wait_for; ++i) {
            ASSERT_EQ(::read(done_pipe[0], &done, 1), 1);
        }
        // The sleep is 0 to just under two average commit times. For example, with a 2 ms commit
        // and random() % 2000 equal to 1500, it sleeps 3 ms.
        std::this_thread::sleep_for(commit_time * (random() % 2000) / 1000);
        ::kill(child, SIGKILL);
        ::close(done_pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the committer failed on its own: " << status;

        const std::string seen = read_file(temp / "target");
        // The number before the colon is parsed. The next assertion then requires the whole file
        // to equal that generation's content exactly.
        const std::uint64_t g = std::stoull(seen.substr(0, seen.find(':')));
        ASSERT_EQ(seen, generation_content(g)) << "round " << round;
        // The file holds either the previous round's survivor, when no commit of this round
        // finished, or a generation from this round, never an older one.
        ASSERT_TRUE(g == last || g >= start) << "round " << round;
        // With start = last + 1 and two reported commits, the child had finished start + 1 = last
        // + 2, so g must be at least that.
        ASSERT_GE(g, last + wait_for) << "round " << round; // reported commits are never lost
        last = g;
    }
}

} // namespace
} // namespace orvane::storage

/*
 * Tests read_student_cache, write_student_cache and rebuild_student_cache through a
 * StudentCacheContext that names the app data folder, the key protector and a PoisonableMutex. The
 * fixture extends StudentCacheTest and hands each test a context on m_app_dir sharing the
 * fixture's one mutex. Outcomes are compared as code strings through code_of. The tests cover the
 * initial layout, refusals that must leave files untouched, the key-loss recovery paths, a
 * poisoned lock, writes from several threads and from two processes, cleanup of stale temporary
 * files, and a forked writer killed in the middle of a write.
 */
#include "storage/atomic_commit.h"
#include "storage/student_cache_cleanup.h"
#include "storage/student_cache_commands.h"
#include "student_cache_fixture.h"

#include "json/reader.h"
#include <algorithm>
#include <csignal>
#include <functional>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane::storage {
namespace {

namespace fs = std::filesystem;

class StudentCacheCommands : public StudentCacheTest {
protected:
    // Every context points at the same fixture mutex, so all the contexts in one process are
    // ordered by that lock.
    StudentCacheContext context() {
        return {.app_data_dir = m_app_dir, .protect = m_protect, .lock = &m_lock};
    }

    // The names are sorted so that the comparisons do not depend on directory iteration order.
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_app_dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_app_dir = m_temp / "share" / "app.orvane.quorvel";
    PoisonableMutex m_lock;
};

TEST_F(StudentCacheCommands, TheFirstReadCreatesTheFolderAndFindsNothing) {
    // The first read creates the folder with only the lock file in it, and returns an empty
    // optional instead of an error.
    auto read = read_student_cache(context());
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_FALSE(*read);
    EXPECT_TRUE(fs::is_directory(m_app_dir));
    EXPECT_EQ(folder_names(), std::vector<std::string>{k_lock_file_name});

    ASSERT_TRUE(write_student_cache(context(), R"({"schema":1,"entries":{"z":0,"a":"x"}})"));
    read = read_student_cache(context());
    ASSERT_TRUE(read);
    // The stored document comes back with its keys sorted. {"z":0,"a":"x"} under "entries" becomes
    // {"a":"x","z":0}, and "entries" comes before "schema".
    EXPECT_EQ(**read, R"({"entries":{"a":"x","z":0},"schema":1})");
}

TEST_F(StudentCacheCommands, RefusalsTouchNothing) {
    // A rebuild without confirmation is refused before the folder is even created.
    EXPECT_EQ(code_of(rebuild_student_cache(context(), false)), k_cache_recovery_confirm_required);
    EXPECT_FALSE(fs::exists(m_app_dir));
    // Invalid JSON is refused after the folder and lock file exist but before any store file is
    // written.
    EXPECT_EQ(code_of(write_student_cache(context(), "not json")), k_cache_json_invalid);
    EXPECT_EQ(folder_names(), std::vector<std::string>{k_lock_file_name});

    StudentCacheContext nowhere = context();
    nowhere.app_data_dir.reset();
    // Both a missing app data path and a path below a regular file give the same path-unavailable
    // code.
    EXPECT_EQ(code_of(read_student_cache(nowhere)), k_cache_path_unavailable);
    testing::write_file(m_temp / "file", "");
    nowhere.app_data_dir = m_temp / "file" / "app";
    EXPECT_EQ(code_of(write_student_cache(nowhere, R"({"schema":1,"entries":{}})")),
              k_cache_path_unavailable);
}

// The states of the key that used to lock a store for good, and the way out each offers: a
// lost or refused key lets the confirmed rebuild set the old files aside and start again;
// another user's store is never replaced.
TEST_F(StudentCacheCommands, ALostOrRefusedKeyLetsTheRebuildStartAgainButNeverAnotherUsers) {
    // The expected codes live in each case: read and write share read_code, and the confirmed
    // rebuild gives rebuild_code.
    const std::string document = R"({"schema":1,"entries":{"a":"x"}})";
    struct Case {
        const char* name;
        bool with_journal;
        std::function<void(const fs::path& app_dir)> make;
        std::string read_code;
        std::string rebuild_code;
    };
    const Case cases[] = {
        {"key deleted, journal and primary", true,
         [](const fs::path& app_dir) { fs::remove(app_dir / "user-protect.key"); },
         k_cache_key_lost, "<success>"},
        {"key deleted, primary alone", false,
         [](const fs::path& app_dir) { fs::remove(app_dir / "user-protect.key"); },
         k_cache_key_lost, "<success>"},
        {"key readable by others", true,
         [](const fs::path& app_dir) { ::chmod((app_dir / "user-protect.key").c_str(), 0644); },
         k_cache_key_unsafe, "<success>"},
        {"another user's store beside our key", true,
         [](const fs::path& app_dir) {
             // The blobs are sealed by a protector on another folder and given the sealed header,
             // so they look well formed but do not open with this folder's key.
             const platform::UserProtect other(app_dir.parent_path() / "other");
             for (const char* name : {"student-cache.dpapi", "student-cache.latest.dpapi"}) {
                 auto blob = other.dpapi_transform(as_bytes(R"({"schema":1,"entries":{}})"),
                                                   platform::ProtectDirection::encrypt);
                 ASSERT_TRUE(blob);
                 testing::write_file(app_dir / name,
                                     std::string(k_sealed_header) + std::string(as_text(*blob)));
             }
         },
         k_cache_journal_invalid, k_cache_recovery_not_allowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, and its own protector keeps its key in that
        // folder.
        fs::remove_all(m_app_dir);
        StudentCacheContext own = context();
        own.protect = platform::UserProtect(m_app_dir);
        ASSERT_TRUE(write_student_cache(own, document));
        if (!c.with_journal) {
            fs::remove(m_app_dir / "student-cache.latest.dpapi");
        }
        c.make(m_app_dir);
        // The primary's bytes are saved so that a refused rebuild can be shown to leave them
        // unchanged, and a successful one to keep them in a recovery copy.
        const std::string primary = testing::read_file(m_app_dir / "student-cache.dpapi");

        EXPECT_EQ(code_of(read_student_cache(own)), c.read_code);
        EXPECT_EQ(code_of(write_student_cache(own, document)), c.read_code);
        EXPECT_EQ(code_of(rebuild_student_cache(own, true)), c.rebuild_code);
        if (c.rebuild_code != "<success>") {
            EXPECT_EQ(testing::read_file(m_app_dir / "student-cache.dpapi"), primary);
            continue;
        }
        auto read = read_student_cache(own);
        ASSERT_TRUE(read) << read.error().text;
        // After a successful rebuild, the store reads back with empty entries and the key is
        // usable again.
        EXPECT_EQ(**read, R"({"entries":{},"schema":1})");
        EXPECT_EQ(own.protect.key_state(), platform::KeyState::usable);
        // Set aside, not deleted: the old primary's bytes are kept in a recovery copy.
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(m_app_dir)) {
            if (entry.path().filename().string().starts_with(k_recovery_file_prefix)) {
                // The recovery header is stripped and the rest decrypted under a 64 MiB limit (64
                // << 20). The plaintext must end with the old primary's bytes.
                auto plain = own.protect.dpapi_transform(
                    as_bytes(testing::read_file(entry.path())).subspan(k_recovery_header.size()),
                    platform::ProtectDirection::decrypt, 64 << 20);
                ASSERT_TRUE(plain);
                kept = kept || as_text(*plain).ends_with(primary);
            }
        }
        EXPECT_TRUE(kept);
    }
}

// A refused key with no store yet, only credentials it sealed: the confirmed rebuild sets the
// key aside and starts the store under a new one, and says so by succeeding. The loss covers
// the credentials alone: a store that comes later and does not open (another user's) is
// refused, and once the credentials are gone the loss is over.
TEST_F(StudentCacheCommands, ARefusedKeyWithoutAStoreStartsItAndTheLossCoversOnlyWhatItSealed) {
    StudentCacheContext own = context();
    own.protect = platform::UserProtect(m_app_dir);
    // One seal creates the key. Setting it to mode 0644 afterwards makes the key unsafe, and the
    // write below is refused because of it.
    ASSERT_TRUE(own.protect.dpapi_transform(as_bytes("x"), platform::ProtectDirection::encrypt));
    const fs::path credential = m_app_dir / "credentials" / "a.cred";
    fs::create_directories(credential.parent_path());
    testing::write_file(credential, "sealed with the refused key");
    ::chmod((m_app_dir / "user-protect.key").c_str(), 0644);
    EXPECT_EQ(code_of(write_student_cache(own, R"({"schema":1,"entries":{}})")),
              k_cache_key_unsafe);

    ASSERT_TRUE(rebuild_student_cache(own, true));
    auto read = read_student_cache(own);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(**read, R"({"entries":{},"schema":1})");
    // The rebuild succeeds, but the key state stays lost while the credential it sealed still
    // exists.
    EXPECT_EQ(own.protect.key_state(), platform::KeyState::lost);

    const platform::UserProtect other(m_temp / "other");
    auto blob = other.dpapi_transform(as_bytes(R"({"schema":1,"entries":{}})"),
                                      platform::ProtectDirection::encrypt);
    ASSERT_TRUE(blob);
    fs::remove(m_app_dir / k_journal_file_name);
    const std::string others = std::string(k_sealed_header) + std::string(as_text(*blob));
    // With no journal and a primary sealed by another protector, the read fails to decrypt. The
    // lost state does not permit a second rebuild over it, and the primary is left as it was.
    testing::write_file(m_app_dir / k_primary_file_name, others);
    EXPECT_EQ(code_of(read_student_cache(own)), k_cache_decrypt_failed);
    EXPECT_EQ(code_of(rebuild_student_cache(own, true)), k_cache_recovery_not_allowed);
    EXPECT_EQ(testing::read_file(m_app_dir / k_primary_file_name), others);

    // Once the credential is removed, the key is usable again, and no "user-protect.key-lost" file
    // is left behind.
    fs::remove(credential);
    EXPECT_EQ(own.protect.key_state(), platform::KeyState::usable);
    EXPECT_FALSE(fs::exists(m_app_dir / "user-protect.key-lost"));
}

TEST_F(StudentCacheCommands, AHolderThatThrewLeavesEveryOperationBusy) {
    ASSERT_TRUE(write_student_cache(context(), R"({"schema":1,"entries":{}})"));
    const auto before = fs::last_write_time(m_app_dir / k_primary_file_name);
    // The exception unwinds through a held guard, which poisons the shared mutex.
    EXPECT_THROW(
        {
            auto guard = m_lock.lock();
            throw std::runtime_error("operation ends abnormally");
        },
        std::runtime_error);
    // Every command then reports busy, and the primary's write time shows that none of them wrote.
    EXPECT_EQ(code_of(read_student_cache(context())), k_cache_busy);
    EXPECT_EQ(code_of(write_student_cache(context(), R"({"schema":1,"entries":{"a":1}})")),
              k_cache_busy);
    EXPECT_EQ(code_of(rebuild_student_cache(context(), true)), k_cache_busy);
    EXPECT_EQ(fs::last_write_time(m_app_dir / k_primary_file_name), before);
}

TEST_F(StudentCacheCommands, WritesIssuedTogetherHappenOneAfterTheOther) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 6; ++i) {
        // Six threads each write a different document through contexts that share the fixture
        // mutex.
        writers.emplace_back([this, i] {
            const std::string doc =
                R"({"schema":1,"entries":{"writer":)" + std::to_string(i) + "}}";
            EXPECT_TRUE(write_student_cache(context(), doc));
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Each write saw the one before it: the journal and primary agree, and the last digest
    // chain holds.
    EXPECT_EQ(testing::read_file(m_app_dir / k_primary_file_name),
              testing::read_file(m_app_dir / k_journal_file_name));
    auto read = read_student_cache(context());
    ASSERT_TRUE(read);
    EXPECT_TRUE((*read)->starts_with(R"({"entries":{"writer":)")) << **read;
}

TEST_F(StudentCacheCommands, StaleCommitFilesAreClearedButNothingElse) {
    fs::create_directories(m_app_dir);
    const std::string stale = new_temp_cache_name();
    const std::string fresh = new_temp_cache_name();
    const std::string recovery = new_recovery_file_name();
    const std::string lookalike = "student-cache-notours.tmp";
    for (const std::string& name : {stale, fresh, recovery, lookalike}) {
        testing::write_file(m_app_dir / name, "x");
    }
    // Three files are aged by 48 hours: a genuine temporary name, a recovery file, and a
    // lookalike. The fresh temporary name keeps the current time.
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const std::string& name : {stale, recovery, lookalike}) {
        fs::last_write_time(m_app_dir / name, two_days_ago);
    }
    // The read clears only the aged genuine temporary name. The recent one, the recovery file and
    // the lookalike all remain.
    ASSERT_TRUE(read_student_cache(context()));
    EXPECT_FALSE(fs::exists(m_app_dir / stale));
    for (const std::string& name : {fresh, recovery, lookalike}) {
        EXPECT_TRUE(fs::exists(m_app_dir / name)) << name;
    }
    EXPECT_TRUE(is_commit_temp_name(fresh));
    EXPECT_FALSE(is_commit_temp_name(lookalike));
    // A generated-style name with 32 uppercase letters in the middle is not recognised as a commit
    // temporary.
    EXPECT_FALSE(is_commit_temp_name("student-cache-" + std::string(32, 'A') + ".tmp"));
}

// A second copy of the program (whose start could not be handed over) has a lock of its own:
// only the lock file orders the two, and without it their commits interleave into a journal
// that conflicts with the primary for good.
TEST_F(StudentCacheCommands, TwoProcessesWritingOneStoreLeaveItReadable) {
    ASSERT_TRUE(write_student_cache(context(), R"({"schema":1,"entries":{}})"));
    constexpr int k_writes = 40;
    std::vector<pid_t> writers;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child has its own mutex, so only the lock file on disk orders the two
            // processes.
            PoisonableMutex own_lock; // each process has its own
            StudentCacheContext own = context();
            own.lock = &own_lock;
            int failures = 0;
            for (int i = 0; i < k_writes; ++i) {
                const std::string doc = R"({"schema":1,"entries":{"p":)" + std::to_string(process) +
                                        R"(,"i":)" + std::to_string(i) + "}}";
                // Each iteration writes and then reads, and any failure makes the child exit with
                // 1.
                failures += write_student_cache(own, doc) ? 0 : 1;
                failures += read_student_cache(own) ? 0 : 1;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        writers.push_back(child);
    }
    for (const pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a process saw a failed write or read: " << status;
    }
    for (int reads = 0; reads < 2; ++reads) {
        auto read = read_student_cache(context());
        ASSERT_TRUE(read) << read.error().text;
        ASSERT_TRUE(*read);
        // The last write of either child carries "i":39, and the store must still read after both
        // have finished.
        EXPECT_TRUE((*read)->find(R"("i":39)") != std::string::npos) << **read;
    }
}

// Document number g of the crash test.
std::string numbered_document(std::uint64_t g) {
    // For example, g = 5 gives {"schema":1,"entries":{"g":5,"pad":"ppppp"}}. The pad is g % 4096
    // bytes, so sizes vary from write to write.
    return R"({"schema":1,"entries":{"g":)" + std::to_string(g) + R"(,"pad":")" +
           std::string(g % 4096, 'p') + "\"}}";
}

TEST_F(StudentCacheCommands, AKilledWriterLosesNothingButTheWriteInFlight) {
    std::mt19937 random(4242);
    std::uint64_t last = 0;
    ASSERT_TRUE(write_student_cache(context(), numbered_document(0)));
    for (int round = 0; round < 60; ++round) {
        int done_pipe[2];
        ASSERT_EQ(::pipe(done_pipe), 0);
        const std::uint64_t start = last + 1;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done_pipe[0]);
            // The child writes consecutive documents forever, one pipe byte after each finished
            // write, until it is killed.
            for (std::uint64_t g = start;; ++g) {
                if (!write_student_cache(context(), numbered_document(g)) ||
                    ::write(done_pipe[1], "w", 1) != 1) {
                    ::_exit(3);
                }
            }
        }
        ::close(done_pipe[1]);
        const int wait_for = static_cast<int>(random() % 3);
        char done = 0;
        for (int i = 0; i < wait_for; ++i) {
            ASSERT_EQ(::read(done_pipe[0], &done, 1), 1);
        }
        // The sleep is up to 30 ms after the reported writes, so the kill lands at varied points
        // of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
        // Every write the child finished and reported.
        std::uint64_t finished = static_cast<std::uint64_t>(wait_for);
        // The read end stays open after the kill. The child is dead and the parent's write end is
        // closed, so reads drain the remaining bytes and then return 0, which counts every
        // reported write.
        while (::read(done_pipe[0], &done, 1) == 1) {
            ++finished;
        }
        ::close(done_pipe[0]);

        auto read = read_student_cache(context());
        ASSERT_TRUE(read) << "round " << round << ": " << read.error().text;
        const std::string& doc = **read;
        const auto at = doc.find(R"("g":)");
        ASSERT_NE(at, std::string::npos) << doc;
        // stoull stops at the comma that follows the digits.
        const std::uint64_t g = std::stoull(doc.substr(at + 4));
        // The last finished write, or the one in flight when its journal was already in place.
        ASSERT_TRUE(g == last + finished || g == last + finished + 1)
            << "round " << round << ": " << g << " after " << last << " + " << finished;
        // The documents are compared as parsed JSON because reads return sorted keys, so the
        // stored text differs in order from numbered_document.
        ASSERT_EQ(*json::parse_json_value_from_text(doc),
                  *json::parse_json_value_from_text(numbered_document(g)));
        last = g;
    }
    // Across all rounds, at least one write must have survived, so the test cannot pass without
    // making progress.
    EXPECT_GT(last, 0u);
}

} // namespace
} // namespace orvane::storage

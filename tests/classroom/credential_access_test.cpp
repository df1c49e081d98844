/*
 * Tests CredentialAccess, the lock-guarded layer that reads and writes tokens, generations and
 * related records through a credential backend. Each token slot has its own prefix, storable
 * length range and generation counter. The classroom slot is frozen while a release record is
 * pending, and a discard carrying a stale generation is refused. The lock becomes permanently
 * broken after a backend exception. The classroom binding counts only for the token whose hash it
 * stores. The last test forks a child against the Linux file backend to show that holding the lock
 * also holds the folder's lock file.
 */
#include "classroom/credential_access.h"
#include "fakes/memory_credential_backend.h"
#include "platform/linux/file_credential_backend.h"
#include "testing/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::classroom {
namespace {

using testing::CredentialOp;
using testing::FaultKind;

// A token of the given slot's prefix padded with 'k' to `length` characters.
std::string token(TokenSlot slot, std::size_t length = 32) {
    std::string text(token_prefix(slot));
    text.resize(length, 'k');
    return text;
}

// One lowercase and one uppercase UUID; both are accepted as binding fields.
constexpr char k_uuid_a[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_uuid_b[] = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

class CredentialAccessTest : public ::testing::Test {
protected:
    std::string error_of(const auto& result) { return result ? "ok" : result.error().text; }
    std::uint64_t generation(TokenSlot slot) { return access.lock().value().generation(slot); }
    // Writes a well-formed pending-release record straight into the backend, past the access
    // layer.
    void put_release() {
        backend.put_text(
            k_user_classroom_release_pending,
            records::serialize_pending_classroom_release({token(TokenSlot::Classroom), k_uuid_a}));
    }

    testing::MemoryCredentialBackend backend{k_credential_service};
    CredentialAccess access{backend};
};

TEST(TokenSlots, PrefixesAndForms) {
    for (const TokenSlot slot : k_token_slots) {
        const auto prefix = token_prefix(slot);
        // Each prefix is four characters, the last being an underscore.
        ASSERT_EQ(prefix.size(), 4U);
        EXPECT_EQ(prefix[3], '_');
    }
    EXPECT_NE(token_prefix(TokenSlot::TeacherLegacy), token_prefix(TokenSlot::TeacherRefresh));
    EXPECT_NE(token_prefix(TokenSlot::TeacherRefresh), token_prefix(TokenSlot::Classroom));

    struct Case {
        std::string text;
        bool well_formed;
        bool storable;
    };
    const auto slot = TokenSlot::Classroom;
    // A well-formed token starts with the slot's prefix at any length. A storable one also has 20
    // to 256 characters.
    const Case cases[] = {
        {token(slot, 4), true, false},
        {token(slot, 19), true, false},
        {token(slot, 20), true, true},
        {token(slot, 256), true, true},
        {token(slot, 257), true, false},
        {token(slot).substr(0, 3), false, false},
        {token(TokenSlot::TeacherRefresh), false, false},
        {"x" + token(slot), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_well_formed_token(slot, c.text), c.well_formed) << c.text;
        EXPECT_EQ(is_storable_token(slot, c.text), c.storable) << c.text;
    }
}

// An empty store reads every slot as absent at generation 0, and removals of absent tokens
// succeed.
TEST_F(CredentialAccessTest, EmptyStoreReadsAbsentAndRemovalsSucceed) {
    for (const TokenSlot slot : k_token_slots) {
        const auto read = access.read_token_credential(slot);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_FALSE(read->token);
        EXPECT_EQ(read->generation, 0U);
    }
    EXPECT_EQ(access.is_classroom_release_pending(), false);
    EXPECT_EQ(error_of(access.delete_identity_token(TokenSlot::Classroom)), "ok");
    // Returns the removed refresh token, here none.
    EXPECT_EQ(access.remove_teacher_tokens().value(), std::nullopt);
    auto held = access.lock().value();
    EXPECT_EQ(held.read_teacher_session_binding().value(), std::nullopt);
    EXPECT_EQ(held.read_classroom_credential_binding(token(TokenSlot::Classroom)), std::nullopt);
}

TEST_F(CredentialAccessTest, SlotContentsAndReadFailures) {
    backend.put_text(k_user_teacher_refresh_token, token(TokenSlot::TeacherRefresh, 300));
    const auto read = access.read_token_credential(TokenSlot::TeacherRefresh);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->token, token(TokenSlot::TeacherRefresh, 300)); // no upper bound on reading

    // Too short, or carrying another slot's prefix: both read as malformed.
    for (const std::string& bad : {std::string("cd"), token(TokenSlot::TeacherRefresh)}) {
        backend.put_text(k_user_classroom_device_token, bad);
        EXPECT_EQ(error_of(access.read_token_credential(TokenSlot::Classroom)),
                  k_text_token_malformed);
    }
    // A scripted read fault surfaces as the token-read error.
    backend.script_fault(CredentialOp::Read, k_user_teacher_device_token);
    EXPECT_EQ(error_of(access.read_token_credential(TokenSlot::TeacherLegacy)), k_text_token_read);
}

// A pending release refuses reads, deletes and identity changes on the classroom slot only, and
// keeps the token and generation. The teacher slots work as usual.
TEST_F(CredentialAccessTest, PendingReleaseFreezesOnlyTheClassroomSlot) {
    backend.put_text(k_user_classroom_device_token, token(TokenSlot::Classroom));
    put_release();
    EXPECT_EQ(access.is_classroom_release_pending(), true);
    EXPECT_EQ(error_of(access.read_token_credential(TokenSlot::Classroom)), k_code_release_pending);
    EXPECT_EQ(error_of(access.delete_identity_token(TokenSlot::Classroom)), k_code_release_pending);
    EXPECT_EQ(error_of(access.begin_identity_change(TokenSlot::Classroom)), k_code_release_pending);
    EXPECT_EQ(generation(TokenSlot::Classroom), 0U);
    EXPECT_TRUE(backend.contains(k_user_classroom_device_token));
    EXPECT_EQ(error_of(access.read_token_credential(TokenSlot::TeacherRefresh)), "ok");
    EXPECT_EQ(error_of(access.begin_identity_change(TokenSlot::TeacherLegacy)), "ok");

    // Unparsable, a token too short, and a key that is not a UUID: each makes the record corrupt.
    const char* corrupt[] = {
        "{",
        R"({"token":"short","key":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
        R"({"token":"cdt_kkkkkkkkkkkkkkkkkkkk","key":"not-a-uuid"})",
    };
    for (const char* text : corrupt) {
        backend.put_text(k_user_classroom_release_pending, text);
        EXPECT_EQ(error_of(access.read_token_credential(TokenSlot::Classroom)),
                  k_text_release_corrupt)
            << text;
    }
    // If the record itself cannot be read, the pending check reports a read error.
    backend.script_fault(CredentialOp::Read, k_user_classroom_release_pending);
    EXPECT_EQ(error_of(access.is_classroom_release_pending()), k_text_release_read);
}

// A holder of an old generation cannot discard a token saved after a later identity change.
TEST_F(CredentialAccessTest, StaleGenerationCannotDiscardANewToken) {
    backend.put_text(k_user_classroom_device_token, token(TokenSlot::Classroom));
    const auto before = access.read_token_credential(TokenSlot::Classroom).value();

    // Another task changes the identity and saves a new token meanwhile.
    const auto changed = access.begin_identity_change(TokenSlot::Classroom).value();
    // begin_identity_change raises the generation by one and returns the new value.
    EXPECT_EQ(changed, before.generation + 1);
    const std::string fresh = token(TokenSlot::Classroom, 40);
    ASSERT_TRUE(access.lock()->save_classroom_device_token(fresh));

    EXPECT_EQ(error_of(access.discard_token_if_unchanged(TokenSlot::Classroom, before.generation)),
              k_code_identity_changed);
    // The fresh token stays.
    EXPECT_EQ(backend.text(k_user_classroom_device_token), fresh);

    // The current generation may discard; doing so removes the token and raises the generation
    // once more.
    EXPECT_EQ(error_of(access.discard_token_if_unchanged(TokenSlot::Classroom, changed)), "ok");
    EXPECT_FALSE(backend.contains(k_user_classroom_device_token));
    EXPECT_EQ(generation(TokenSlot::Classroom), changed + 1);
}

// Removing the teacher tokens clears the legacy and refresh tokens with the session binding and
// refresh attempt, returns the refresh token, and raises both teacher generations.
TEST_F(CredentialAccessTest, RefreshSlotRemovalTakesTheSessionRecords) {
    backend.put_text(k_user_teacher_device_token, token(TokenSlot::TeacherLegacy));
    backend.put_text(k_user_teacher_refresh_token, token(TokenSlot::TeacherRefresh));
    backend.put_text(k_user_teacher_session_binding, R"({"account_id":"a","session_id":"s"})");
    backend.put_text(k_user_teacher_refresh_attempt, "{}");

    const auto removed = access.remove_teacher_tokens();
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, token(TokenSlot::TeacherRefresh));
    EXPECT_EQ(backend.size(), 0U);
    EXPECT_EQ(generation(TokenSlot::TeacherLegacy), 1U);
    EXPECT_EQ(generation(TokenSlot::TeacherRefresh), 1U);

    // A binding that cannot be cleared is reported on standard error; the token still goes.
    backend.put_text(k_user_teacher_refresh_token, token(TokenSlot::TeacherRefresh));
    backend.put_text(k_user_teacher_session_binding, R"({"account_id":"a","session_id":"s"})");
    backend.put_text(k_user_teacher_refresh_attempt, "{}");
    // The binding removal fails, but deleting the refresh token still succeeds and only warns.
    backend.script_fault(CredentialOp::Remove, k_user_teacher_session_binding);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(error_of(access.delete_identity_token(TokenSlot::TeacherRefresh)), "ok");
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    // Two texts joined into one line, ending with a newline.
    EXPECT_EQ(stderr_text, std::string(k_text_session_metadata_left) + k_text_session_clear + "\n");
    EXPECT_FALSE(backend.contains(k_user_teacher_refresh_token));
    EXPECT_FALSE(backend.contains(k_user_teacher_refresh_attempt));
    EXPECT_TRUE(backend.contains(k_user_teacher_session_binding));
}

// Each failed delete still raises the generation, so after two failures a holder of the old value
// is refused.
TEST_F(CredentialAccessTest, FailedRemovalStillMovesTheGeneration) {
    backend.put_text(k_user_teacher_refresh_token, token(TokenSlot::TeacherRefresh));
    const auto before = access.read_token_credential(TokenSlot::TeacherRefresh).value();

    backend.script_fault(CredentialOp::Read, k_user_teacher_refresh_token, 1);
    // The read fault stops the delete before any removal, so the token stays.
    EXPECT_EQ(error_of(access.delete_identity_token(TokenSlot::TeacherRefresh)), k_text_token_read);
    EXPECT_TRUE(backend.contains(k_user_teacher_refresh_token));

    backend.script_fault(CredentialOp::Remove, k_user_teacher_refresh_token, 1);
    EXPECT_EQ(error_of(access.delete_identity_token(TokenSlot::TeacherRefresh)),
              k_text_token_delete);
    // Raised by two, one for each failed attempt.
    EXPECT_EQ(generation(TokenSlot::TeacherRefresh), before.generation + 2);
    EXPECT_EQ(
        error_of(access.discard_token_if_unchanged(TokenSlot::TeacherRefresh, before.generation)),
        k_code_identity_changed);
}

// A backend exception thrown while the lock is held breaks the lock. Every later call is then
// refused without touching the store.
TEST_F(CredentialAccessTest, BrokenLockRefusesEveryLaterOperation) {
    backend.put_text(k_user_teacher_refresh_token, token(TokenSlot::TeacherRefresh));
    backend.script_fault(CredentialOp::Read, k_user_teacher_refresh_token, 1, FaultKind::Throw);
    EXPECT_THROW((void)access.read_token_credential(TokenSlot::TeacherRefresh), std::runtime_error);

    EXPECT_EQ(error_of(access.read_token_credential(TokenSlot::TeacherRefresh)),
              k_text_lock_broken);
    EXPECT_EQ(error_of(access.delete_identity_token(TokenSlot::TeacherRefresh)),
              k_text_lock_broken);
    EXPECT_EQ(error_of(access.begin_identity_change(TokenSlot::Classroom)), k_text_lock_broken);
    // lock() with an error code returns that code instead of the generic broken-lock text.
    EXPECT_EQ(error_of(access.lock("EMERGENCY_IDENTITY_UNAVAILABLE")),
              "EMERGENCY_IDENTITY_UNAVAILABLE");
    EXPECT_TRUE(backend.contains(k_user_teacher_refresh_token));
    EXPECT_TRUE(backend.changes().empty());
}

TEST_F(CredentialAccessTest, ClassroomBindingCountsOnlyForItsToken) {
    const std::string current = token(TokenSlot::Classroom);
    const records::ClassroomCredentialBinding binding{k_uuid_a, k_uuid_b};
    auto held = access.lock().value();
    // The binding is stored with the SHA-256 hex of the token it belongs to.
    ASSERT_TRUE(held.save_classroom_credential_binding({binding, credential_sha256_hex(current)}));
    EXPECT_EQ(held.read_classroom_credential_binding(current), binding);
    // With no token, or any other token, the binding does not count.
    EXPECT_EQ(held.read_classroom_credential_binding(std::nullopt), std::nullopt);
    EXPECT_EQ(held.read_classroom_credential_binding(token(TokenSlot::Classroom, 33)),
              std::nullopt);

    ASSERT_TRUE(held.save_classroom_credential_binding(
        {{k_uuid_a, "not-a-uuid"}, credential_sha256_hex(current)}));
    // A stored binding with a non-UUID field reads as absent.
    EXPECT_EQ(held.read_classroom_credential_binding(current), std::nullopt);
    // A record too long for a secret is refused as unencodable; the stored one stays.
    const auto stored = backend.text(k_user_classroom_credential_binding);
    // An oversized field makes the record too long to encode, so nothing is written.
    EXPECT_EQ(error_of(held.save_classroom_credential_binding(
                  {{std::string(1300, 'c'), k_uuid_b}, credential_sha256_hex(current)})),
              k_text_binding_encode);
    EXPECT_EQ(backend.text(k_user_classroom_credential_binding), stored);
    // The digest is 64 lowercase hex characters.
    EXPECT_EQ(credential_sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A second copy of the program writing the same credentials waits for our sequence of
// steps to end: while the lock is held, another process cannot take the folder's lock file.
TEST(CredentialAccessAcrossProcesses, TheLockHoldsTheFolderLockFile) {
    const orvane::testing::TempDir dir;
    const std::filesystem::path folder = dir / "credentials";
    // The real file backend, so an actual lock file exists in the folder.
    platform::FileCredentialBackend files(folder, platform::UserProtect(dir / "key"));
    CredentialAccess shared{files};
    // Another process's attempt: 0 when it got the lock at once, 1 when it was held.
    const auto other_process_blocked = [&] {
        // The child opens the lock file afresh, so its flock is a separate open file description
        // and competes with the parent's lock instead of sharing it.
        const pid_t child = ::fork();
        if (child == 0) {
            // If open fails, the child exits 0, which counts as not blocked.
            const int fd = ::open((folder / "credentials.lock").c_str(), O_RDWR | O_CLOEXEC);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Blocked only when the child exited normally with status 1.
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    };
    {
        // Held until the end of this block.
        auto held = shared.lock();
        ASSERT_TRUE(held) << held.error().text;
        EXPECT_TRUE(other_process_blocked());
    }
    // Destroying the guard released the lock file, so the child gets it at once.
    EXPECT_FALSE(other_process_blocked());
}

} // namespace
} // namespace orvane::classroom

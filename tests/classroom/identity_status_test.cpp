/*
 * Tests how load_device_identity combines the credential store and the device identity files into
 * one IdentityStatus record, and how delete_device_token removes credentials by kind. Most tests
 * use an in-memory backend through CredentialAccess. The last two write real files with
 * FileCredentialBackend and a UserProtect key, then damage a file byte by byte or take the key
 * away. A table of cases seeds one credential state at a time, loads the status and compares it
 * with the all-empty record as edited by the case. Other tests check which damaged credentials
 * reject the whole load with a specific error text and which only raise a flag.
 */
#include "classroom/classroom_identity.h"
#include "classroom/identity_status.h"
#include "fakes/memory_credential_backend.h"
#include "platform/linux/file_credential_backend.h"
#include "support/uuid.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace orvane::classroom {
namespace {

using testing::CredentialOp;

// Builds a 32-character token that starts with the slot's prefix and is padded with `fill`.
// Different fills give distinct tokens for the same slot, which the older-binding case needs with
// 'o' and 'n'.
std::string token(TokenSlot slot, char fill = 'k') {
    std::string text(token_prefix(slot));
    text.resize(32, fill);
    return text;
}

// Fixed identifiers the records are built from. k_derived is the classroom device id the cases
// expect whenever a classroom token or a pending release is stored.
constexpr char k_account[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_session[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char k_teacher[] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr char k_class[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr char k_binding_id[] = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
constexpr char k_key[] = "e0f1f6a4-3c0b-4f7e-9d36-4a1b2c3d4e5f";
constexpr char k_machine[] = "0123456789abcdef0123456789abcdef";
constexpr char k_derived[] = "336d64c1-e99d-509f-a31c-9aaae5d6ea4b";

class IdentityStatusTest : public ::testing::Test {
public:
    void put(std::string_view user, std::string_view text) { backend.put_text(user, text); }
    // Stores a refresh token together with a session binding that holds the SHA-256 hex of that
    // exact token. The binding matches only until the token is replaced.
    void put_session(const std::string& refresh_token) {
        put(k_user_teacher_refresh_token, refresh_token);
        put(k_user_teacher_session_binding, records::serialize_teacher_session_binding(
                                                {k_account, k_session, std::nullopt, k_teacher,
                                                 credential_sha256_hex(refresh_token)}));
    }
    // Stores a classroom token and a credential binding for k_class and k_binding_id whose hash
    // matches that token, so the binding reads as valid.
    void put_bound_classroom() {
        const std::string classroom = token(TokenSlot::Classroom);
        put(k_user_classroom_device_token, classroom);
        put(k_user_classroom_credential_binding,
            records::serialize_classroom_credential_binding(
                {{k_class, k_binding_id}, credential_sha256_hex(classroom)}));
    }

    // The in-memory store records each change, and CredentialAccess wraps it the way production
    // code reads credentials.
    testing::MemoryCredentialBackend backend{k_credential_service};
    CredentialAccess access{backend};
    testing::TempDir temp;
    PoisonableMutex lock;
    // The identity files live in the test's temp folder and the machine guid is fixed, so every
    // case can expect the same classroom id, k_derived.
    DeviceIdentityFiles files{
        DeviceIdentitySources{
            .app_data_folder = [this]() -> Result<std::filesystem::path> { return temp.path(); },
            .machine_guid = [] { return std::optional<std::string>(k_machine); },
        },
        lock};
};

TEST_F(IdentityStatusTest, EmptyStoreCreatesTheIdentifiersAndReportsNothingElse) {
    const auto status = load_device_identity(access, files);
    ASSERT_TRUE(status) << status.error().text;
    // A fresh store gets random version-4 identifiers, and the two must differ.
    EXPECT_EQ(Uuid::parse(status->device_id)->version(), 4);
    // No classroom identity: the classroom id is random, not the machine's.
    EXPECT_EQ(Uuid::parse(status->classroom_device_id)->version(), 4);
    EXPECT_NE(status->classroom_device_id, status->device_id);
    EXPECT_EQ(status->device_name, read_device_name());
    // The whole record: every flag is false and every optional is null, in this key order.
    const std::string json = serialize_identity_status(*status);
    EXPECT_EQ(json, R"({"deviceId":")" + status->device_id + R"(","classroomDeviceId":")" +
                        status->classroom_device_id + R"(","deviceName":")" + status->device_name +
                        R"(","hasLegacyTeacherToken":false,"hasTeacherSession":false,)"
                        R"("teacherSessionCorrupted":false,"teacherCacheOwner":null,)"
                        R"("hasClassroomIdentity":false,"classroomReleasePending":false,)"
                        R"("classroomReleaseKey":null,"classroomClassId":null,)"
                        R"("classroomBindingId":null})");
    // Creating the identifiers writes nothing to the credential backend.
    EXPECT_TRUE(backend.changes().empty());
}

TEST_F(IdentityStatusTest, FlagsFollowTheCredentialStates) {
    // One credential state: arrange seeds the store, and expect edits a record that starts with
    // the three random ids copied from the result.
    struct Case {
        const char* name;
        std::function<void(IdentityStatusTest&)> arrange;
        std::function<void(IdentityStatus&)> expect; // edits the all-empty record
    };
    const Case cases[] = {
        {"legacy teacher token",
         [](auto& t) { t.put(k_user_teacher_device_token, token(TokenSlot::TeacherLegacy)); },
         [](auto& s) {
             s.has_legacy_teacher_token = true;
         }},
        {"session with its binding",
         [](auto& t) { t.put_session(token(TokenSlot::TeacherRefresh)); },
         [](auto& s) {
             s.has_teacher_session = true;
             s.teacher_cache_owner = TeacherCacheOwner{k_account, k_session, k_teacher};
         }},
        {"binding of an older refresh token",
         [](auto& t) {
             // The binding hashes the 'o' token, and then the stored token is replaced by an 'n'
             // one. The hash no longer matches, so the session counts but carries no cache owner.
             t.put_session(token(TokenSlot::TeacherRefresh, 'o'));
             t.put(k_user_teacher_refresh_token, token(TokenSlot::TeacherRefresh, 'n'));
         },
         [](auto& s) {
             s.has_teacher_session = true;
         }},
        {"unreadable session binding",
         [](auto& t) {
             t.put(k_user_teacher_refresh_token, token(TokenSlot::TeacherRefresh));
             // A binding that cannot be parsed is treated like a mismatched one: the session is
             // reported, no owner is given, and the load does not fail.
             t.put(k_user_teacher_session_binding, "{broken");
         },
         [](auto& s) {
             s.has_teacher_session = true;
         }},
        {"refresh token with another slot's marker",
         [](auto& t) { t.put_session(token(TokenSlot::Classroom)); },
         [](auto& s) {
             // A classroom-prefixed token in the refresh slot is not a session at all.
             // has_teacher_session stays false and the session reads as corrupted.
             s.teacher_session_corrupted = true;
         }},
        {"malformed legacy token", [](auto& t) { t.put(k_user_teacher_device_token, "xyz"); },
         [](auto& s) {
             // A legacy token without a slot prefix also only flags the teacher session as
             // corrupted; it does not fail the load.
             s.teacher_session_corrupted = true;
         }},
        {"bound classroom", [](auto& t) { t.put_bound_classroom(); },
         [](auto& s) {
             // A stored classroom token switches the classroom device id from a random one to
             // k_derived.
             s.classroom_device_id = k_derived;
             s.has_classroom_identity = true;
             s.classroom_class_id = k_class;
             s.classroom_binding_id = k_binding_id;
         }},
        {"classroom token without binding",
         [](auto& t) { t.put(k_user_classroom_device_token, token(TokenSlot::Classroom)); },
         [](auto& s) {
             // Without a binding, the identity is present but the class and binding ids stay null.
             s.classroom_device_id = k_derived;
             s.has_classroom_identity = true;
         }},
        {"release pending with the token still stored",
         [](auto& t) {
             t.put_bound_classroom();
             t.put(k_user_classroom_release_pending, records::serialize_pending_classroom_release(
                                                         {token(TokenSlot::Classroom), k_key}));
         },
         [](auto& s) {
             // A pending release hides the classroom identity even though the token and binding
             // remain. Only the id and the release key are reported.
             s.classroom_device_id = k_derived;
             s.classroom_release_pending = true;
             s.classroom_release_key = k_key;
         }},
        {"release pending after the token went",
         [](auto& t) {
             t.put(k_user_classroom_release_pending, records::serialize_pending_classroom_release(
                                                         {token(TokenSlot::Classroom), k_key}));
         },
         [](auto& s) {
             // The report is the same once the token is gone: the pending record alone keeps the
             // derived id.
             s.classroom_device_id = k_derived;
             s.classroom_release_pending = true;
             s.classroom_release_key = k_key;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store. Faults are cleared, all six users are removed (the
        // result of each remove is ignored, so absent users do not matter), and the id file is
        // deleted so the classroom id is worked out afresh.
        backend.clear_faults();
        for (const char* user :
             {k_user_teacher_device_token, k_user_teacher_refresh_token,
              k_user_classroom_device_token, k_user_teacher_session_binding,
              k_user_classroom_credential_binding, k_user_classroom_release_pending}) {
            (void)access.lock().value().open(user).value().remove();
        }
        std::filesystem::remove_all(temp.path() / k_classroom_device_id_file);
        c.arrange(*this);
        auto status = load_device_identity(access, files);
        ASSERT_TRUE(status) << status.error().text;
        // The random ids are copied from the result, so the comparison covers only what the case
        // edits.
        IdentityStatus expected;
        expected.device_id = status->device_id;
        expected.classroom_device_id = status->classroom_device_id;
        expected.device_name = status->device_name;
        c.expect(expected);
        EXPECT_EQ(*status, expected) << serialize_identity_status(*status);
    }
}

TEST_F(IdentityStatusTest, FailuresRejectTheWholeRecord) {
    put(k_user_classroom_device_token, "classroom-token-without-marker");
    // Unlike the teacher slots, a malformed classroom token rejects the whole load.
    EXPECT_EQ(load_device_identity(access, files).error().text, k_text_token_malformed);

    // A valid classroom token lets the load get past that check. The read fault scripted on the
    // refresh token then surfaces as the read error.
    backend.put_text(k_user_classroom_device_token, token(TokenSlot::Classroom));
    backend.script_fault(CredentialOp::Read, k_user_teacher_refresh_token, 1);
    EXPECT_EQ(load_device_identity(access, files).error().text, k_text_token_read);

    // An empty JSON object is not a usable release record, so the load fails with the
    // corrupt-release text.
    put(k_user_classroom_release_pending, "{}");
    EXPECT_EQ(load_device_identity(access, files).error().text, k_text_release_corrupt);
}

TEST_F(IdentityStatusTest, DeleteDeviceTokenByKind) {
    put(k_user_teacher_device_token, token(TokenSlot::TeacherLegacy));
    put_session(token(TokenSlot::TeacherRefresh));
    put(k_user_teacher_refresh_attempt, R"({"token_hash":"x","request_id":"y"})");
    put_bound_classroom();

    // Kinds must match exactly, so upper case or a trailing space is rejected and nothing is
    // removed. All six entries remain: legacy token, refresh token, session binding, refresh
    // attempt, classroom token and classroom binding.
    EXPECT_EQ(delete_device_token(access, "Teacher").error().text, k_text_token_kind_invalid);
    EXPECT_EQ(delete_device_token(access, "teacher ").error().text, k_text_token_kind_invalid);
    EXPECT_EQ(backend.size(), 6U);

    // "teacher" removes only the legacy token.
    ASSERT_TRUE(delete_device_token(access, "teacher"));
    EXPECT_FALSE(backend.contains(k_user_teacher_device_token));
    EXPECT_TRUE(backend.contains(k_user_teacher_refresh_token));

    // "teacher-refresh" removes the refresh token together with its session binding and the
    // refresh attempt record.
    ASSERT_TRUE(delete_device_token(access, "teacher-refresh"));
    EXPECT_FALSE(backend.contains(k_user_teacher_refresh_token));
    EXPECT_FALSE(backend.contains(k_user_teacher_session_binding));
    EXPECT_FALSE(backend.contains(k_user_teacher_refresh_attempt));

    // A pending release blocks deleting the classroom token and leaves it stored. Clearing the
    // pending record unblocks the delete.
    ASSERT_TRUE(prepare_classroom_release(access, k_key));
    EXPECT_EQ(delete_device_token(access, "classroom").error().text, k_code_release_pending);
    EXPECT_TRUE(backend.contains(k_user_classroom_device_token));
    ASSERT_TRUE(access.lock().value().clear_pending_classroom_release());

    ASSERT_TRUE(delete_device_token(access, "classroom"));
    EXPECT_FALSE(backend.contains(k_user_classroom_device_token));
    // The binding stays; without its token it reads as absent.
    EXPECT_TRUE(backend.contains(k_user_classroom_credential_binding));
    EXPECT_FALSE(load_device_identity(access, files)->classroom_class_id);
    // Absent tokens delete fine.
    for (const char* kind : {"teacher", "teacher-refresh", "classroom"}) {
        EXPECT_TRUE(delete_device_token(access, kind)) << kind;
    }
}

// One flipped byte in a credential file on disk: its slot reads as damaged (the classroom's
// rejects the start with the text that asks for a new identity, a teacher's reports the session
// corrupted), its kind can be deleted without reading it first, and no other file changes.
TEST_F(IdentityStatusTest, AFlippedByteInACredentialFileCanBeDeletedAloneAndTheStartGoesOn) {
    // `rejects` tells whether damage to this slot fails the load instead of only flagging the
    // teacher session.
    const struct {
        const char* kind;
        std::string_view user;
        bool rejects;
    } cases[] = {
        {"classroom", k_user_classroom_device_token, true},
        {"teacher-refresh", k_user_teacher_refresh_token, false},
        {"teacher", k_user_teacher_device_token, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const testing::TempDir dir;
        // A fresh directory per case, so each case sees three intact files and one damaged file.
        platform::FileCredentialBackend on_disk(dir / "credentials",
                                                platform::UserProtect(dir / "key"));
        CredentialAccess real{on_disk};
        const auto store = [&](std::string_view user, const std::string& text) {
            auto entry = platform::CredentialEntry::open(on_disk, k_credential_service, user);
            ASSERT_TRUE(entry && entry->write_text(text));
        };
        store(k_user_classroom_device_token, token(TokenSlot::Classroom));
        store(k_user_teacher_refresh_token, token(TokenSlot::TeacherRefresh));
        store(k_user_teacher_device_token, token(TokenSlot::TeacherLegacy));
        // Finds the file that backs the entry for this case's user.
        const auto damaged = on_disk.file_of(
            platform::CredentialEntry::open(on_disk, k_credential_service, c.user)->target_name());
        std::string bytes = testing::read_file(damaged);
        // Flips the lowest bit of the middle byte. That is enough to make the file unreadable.
        bytes[bytes.size() / 2] ^= 0x01;
        testing::write_file(damaged, bytes);
        // Snapshot of every other credential file, used to prove that deletion touches only the
        // damaged one.
        std::map<std::filesystem::path, std::string> others;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "credentials")) {
            if (entry.path() != damaged) {
                others[entry.path()] = testing::read_file(entry.path());
            }
        }

        // The identity files still come from the fixture's temp folder; only the credentials are
        // on disk under `dir`.
        auto before = load_device_identity(real, files);
        if (c.rejects) {
            ASSERT_FALSE(before);
            EXPECT_EQ(before.error().text, k_text_token_malformed);
        } else {
            ASSERT_TRUE(before) << before.error().text;
            EXPECT_TRUE(before->teacher_session_corrupted);
        }

        // Deleting by kind succeeds without first reading the damaged contents.
        ASSERT_TRUE(delete_device_token(real, c.kind));
        EXPECT_FALSE(std::filesystem::exists(damaged));
        for (const auto& [path, content] : others) {
            EXPECT_EQ(testing::read_file(path), content) << path;
        }
        auto after = load_device_identity(real, files);
        ASSERT_TRUE(after) << after.error().text;
        EXPECT_FALSE(after->teacher_session_corrupted);
        // After teacher damage the classroom token is still there, so the identity is present.
        // After classroom damage it is gone.
        EXPECT_EQ(after->has_classroom_identity, !c.rejects);
    }
}

// A pending release record on disk that can never be read again (its key deleted or refused)
// stops the start with its own text and can then be deleted with the classroom token frozen
// beside it, which lets the computer recover its class; one that reads, or that is damaged
// while the key is there, is never deleted this way.
TEST_F(IdentityStatusTest, AReleaseRecordSealedWithALostKeyCanBeDeletedAndNothingElse) {
    // `change` receives the app folder and the release record's file. load_text and delete_text
    // are the expected error texts.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path&)>
            change;
        const char* load_text;   // nullptr: the record reads
        const char* delete_text; // nullptr: deleted
    } cases[] = {
        {"key deleted",
         [](const auto& folder, const auto&) {
             // With the key file gone, the sealed record can never be read again.
             std::filesystem::remove(folder / "user-protect.key");
         },
         k_text_release_key_lost, nullptr},
        {"key readable by others",
         [](const auto& folder, const auto&) {
             ::chmod((folder / "user-protect.key").c_str(), 0644);
         },
         k_text_release_key_lost, nullptr},
        {"a flipped byte, key present",
         [](const auto&, const std::filesystem::path& record) {
             // Damages the record itself while the key stays usable.
             std::string bytes = testing::read_file(record);
             bytes[bytes.size() / 2] ^= 0x01;
             testing::write_file(record, bytes);
         },
         k_text_release_read, k_text_release_read},
        {"unchanged", [](const auto&, const auto&) {}, nullptr, k_code_release_pending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        // The folder holds both the credentials directory and the UserProtect key file, which the
        // cases remove or make world-readable.
        const std::filesystem::path folder = dir / "app.orvane.quorvel";
        platform::FileCredentialBackend on_disk(folder / "credentials",
                                                platform::UserProtect(folder));
        CredentialAccess real{on_disk};
        const auto file_of = [&](std::string_view user) {
            return on_disk.file_of(
                platform::CredentialEntry::open(on_disk, k_credential_service, user)
                    ->target_name());
        };
        const auto store = [&](std::string_view user, const std::string& text) {
            auto entry = platform::CredentialEntry::open(on_disk, k_credential_service, user);
            ASSERT_TRUE(entry && entry->write_text(text));
        };
        const std::string classroom = token(TokenSlot::Classroom);
        store(k_user_classroom_device_token, classroom);
        store(k_user_classroom_credential_binding,
              records::serialize_classroom_credential_binding(
                  {{k_class, k_binding_id}, credential_sha256_hex(classroom)}));
        // The pending release seals the classroom token itself together with the release key.
        store(k_user_classroom_release_pending,
              records::serialize_pending_classroom_release({classroom, k_key}));
        const auto record = file_of(k_user_classroom_release_pending);
        const auto token_file = file_of(k_user_classroom_device_token);
        const auto binding_file = file_of(k_user_classroom_credential_binding);
        // Bytes of the binding file, which no case may change (checked at 360).
        const std::string binding = testing::read_file(binding_file);
        c.change(folder, record);
        // The record's bytes after the change, used to prove that a refused delete leaves them as
        // they were.
        const std::string record_bytes = testing::read_file(record);

        auto before = load_device_identity(real, files);
        if (c.load_text == nullptr) {
            ASSERT_TRUE(before) << before.error().text;
            EXPECT_TRUE(before->classroom_release_pending);
        } else {
            ASSERT_FALSE(before);
            EXPECT_EQ(before.error().text, c.load_text);
        }

        // "classroom-release" deletes the unreadable record together with the frozen classroom
        // token.
        auto deleted = delete_device_token(real, "classroom-release");
        EXPECT_EQ(testing::read_file(binding_file), binding);
        // A record that reads, or that is damaged while the key is usable, is refused. Both its
        // file and the token file stay.
        if (c.delete_text != nullptr) {
            ASSERT_FALSE(deleted);
            EXPECT_EQ(deleted.error().text, c.delete_text);
            EXPECT_EQ(testing::read_file(record), record_bytes);
            EXPECT_TRUE(std::filesystem::exists(token_file));
            continue;
        }
        // With the key lost, the record and the token file are both removed. The next load then
        // succeeds with no identity and no pending release.
        ASSERT_TRUE(deleted) << deleted.error().text;
        EXPECT_FALSE(std::filesystem::exists(record));
        EXPECT_FALSE(std::filesystem::exists(token_file));
        auto after = load_device_identity(real, files);
        ASSERT_TRUE(after) << after.error().text;
        EXPECT_FALSE(after->classroom_release_pending);
        EXPECT_FALSE(after->has_classroom_identity);
        // Nothing left to delete answers done, and touches nothing.
        EXPECT_TRUE(delete_device_token(real, "classroom-release"));
    }
}

} // namespace
} // namespace orvane::classroom

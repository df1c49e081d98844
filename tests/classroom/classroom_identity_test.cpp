/*
 * Tests the classroom identity functions against an in-memory credential backend. It covers saving
 * a device token together with its binding, the classroom generation counter that turns away any
 * writer holding an older value, the pending-release record that freezes the classroom slot until
 * it is finished, and the emergency authority record tied to one binding. Each test gets a fresh
 * fixture whose CredentialAccess wraps the backend. The tests can therefore read raw entries and
 * the ordered list of writes straight from the backend, bypassing the access layer. Faults
 * scripted on the backend drive the failure paths.
 */
#include "classroom/classroom_identity.h"
#include "classroom/idempotency_key.h"
#include "fakes/memory_credential_backend.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace orvane::classroom {
namespace {

using testing::CredentialOp;
using Binding = records::ClassroomCredentialBinding;

// Builds a classroom-slot token from the slot prefix padded with `fill` up to `length` characters.
// The defaults give 32 characters, inside the storable range of 20 to 256 that the credential
// tests pin down. A `length` shorter than the prefix would cut the prefix itself.
std::string classroom_token(char fill = 'k', std::size_t length = 32) {
    std::string text(token_prefix(TokenSlot::Classroom));
    text.resize(length, fill);
    return text;
}

// Release idempotency keys in lowercase hyphenated UUID form, which prepare_classroom_release
// accepts; the second exists only to differ from the first.
constexpr char k_key[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_other_key[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The first field is the class id and the second the binding id, as the identity comparison in the
// first test shows. The braced binding id is accepted here, although release keys refuse the
// braced form.
const Binding k_binding{"6F9619FF-8B86-D011-B42D-00C04FC964FF",
                        "{0f8fad5b-d9cb-469f-a165-70867728950e}"};
// Differs from k_binding in both fields, so any lookup that compares bindings must see a mismatch.
const Binding k_other_binding{"7c9e6679-7425-40de-944b-e07fc1f90ae7",
                              "0f8fad5b-d9cb-469f-a165-70867728950e"};

class ClassroomIdentityTest : public ::testing::Test {
protected:
    // Folds any Result into "ok" or its error text, so one EXPECT_EQ can check success and each
    // error code the same way.
    std::string error_of(const auto& result) { return result ? "ok" : result.error().text; }
    // Takes the credential lock only for this one read of the classroom generation.
    std::uint64_t generation() { return access.lock().value().generation(TokenSlot::Classroom); }
    // A bound classroom identity holding `token`.
    void bind(const std::string& token = classroom_token()) {
        // Passes the current generation so the save is never refused as stale. A failing ASSERT
        // inside a void helper only leaves the helper, so the calling test carries on.
        ASSERT_EQ(error_of(save_classroom_identity(access, token, generation(), k_binding)), "ok");
    }
    // Reads the raw store entry past CredentialAccess, so it still sees the token while a pending
    // release freezes the slot.
    std::optional<std::string> stored_token() {
        return backend.text(k_user_classroom_device_token);
    }
    // The pending-release record, read raw: present exactly while a release is prepared and not
    // yet finished.
    std::optional<std::string> stored_release() {
        return backend.text(k_user_classroom_release_pending);
    }

    // Must stay declared before `access`, which is built from it; members are constructed in
    // declaration order.
    testing::MemoryCredentialBackend backend{k_credential_service};
    CredentialAccess access{backend};
};

// A first save on an empty store writes the binding and then the token, and moves the generation
// from 0 to 1.
TEST_F(ClassroomIdentityTest, SaveStoresBindingThenTokenAndRaisesTheGeneration) {
    bind();
    EXPECT_EQ(stored_token(), classroom_token());
    const auto identity = load_classroom_identity(access);
    ASSERT_TRUE(identity) << identity.error().text;
    // Generation 1 here because exactly one save has run on a fresh store.
    EXPECT_EQ(*identity, (ClassroomIdentity{k_binding.class_id, k_binding.binding_id, 1}));
    // The binding is written before the token; a binding whose token never lands reads as absent
    // (see TokenWriteFailureKeepsTheGeneration).
    EXPECT_EQ(backend.changes(), (std::vector<std::string>{"write classroom-credential-binding",
                                                           "write classroom-device-token"}));
    EXPECT_EQ(error_of(check_classroom_identity_unchanged(access, 1)), "ok");
}

// Once a later save has raised the generation, every call still carrying the old value is refused
// and writes nothing.
TEST_F(ClassroomIdentityTest, StaleGenerationRefusesEveryLateWriter) {
    bind();
    const std::uint64_t before = generation();
    // Saving with an empty binding still succeeds and raises the generation past `before`.
    ASSERT_EQ(error_of(save_classroom_identity(access, classroom_token('n'), before, {})), "ok");
    // Counts the writes so far, so the check below can prove that none of the four refused calls
    // touched the store.
    const auto changes = backend.changes().size();

    EXPECT_EQ(error_of(save_classroom_identity(access, classroom_token('z'), before, k_binding)),
              k_code_identity_changed);
    EXPECT_EQ(error_of(resave_classroom_binding(access, k_other_binding, before)),
              k_code_identity_changed);
    EXPECT_EQ(error_of(check_classroom_identity_unchanged(access, before)),
              k_code_identity_changed);
    EXPECT_EQ(error_of(write_emergency_authority(access, k_binding, before, std::nullopt)),
              k_code_identity_changed);
    EXPECT_EQ(backend.changes().size(), changes);
    // The token from the second save survives every refused late writer.
    EXPECT_EQ(stored_token(), classroom_token('n'));

    // Without a token nothing is unchanged.
    ASSERT_EQ(error_of(access.delete_identity_token(TokenSlot::Classroom)), "ok");
    // Even the current generation is refused once the token is gone, because there is no identity
    // left to be unchanged.
    EXPECT_EQ(error_of(check_classroom_identity_unchanged(access, generation())),
              k_code_identity_changed);
}

// 19 and 257 characters fall outside the storable length range, "abc" is short and has no prefix,
// and 32 'k's lack the prefix. Each is refused before any write.
TEST_F(ClassroomIdentityTest, SaveRefusesTokensOfTheWrongForm) {
    for (const std::string& token : {classroom_token('k', 19), classroom_token('k', 257),
                                     std::string("abc"), std::string(32, 'k')}) {
        EXPECT_EQ(error_of(save_classroom_identity(access, token, 0, k_binding)),
                  k_text_served_token_invalid)
            << token;
    }
    EXPECT_TRUE(backend.changes().empty());
    // A refused save leaves the generation untouched.
    EXPECT_EQ(generation(), 0U);
}

// When the binding write fails, the save still succeeds and the token is kept, but the identity
// stays unusable until a binding is saved again.
TEST_F(ClassroomIdentityTest, BindingThatCannotBeSavedLeavesAUsableTokenWithoutBinding) {
    backend.script_fault(CredentialOp::Write, k_user_classroom_credential_binding, 1);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(error_of(save_classroom_identity(access, classroom_token(), 0, k_binding)), "ok");
    // The lost binding is reported only as a warning on standard error, not as an error result.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(k_text_binding_not_saved),
              std::string::npos);
    EXPECT_EQ(stored_token(), classroom_token());
    // A token without a binding does not load as an identity.
    EXPECT_EQ(error_of(load_classroom_identity(access)), k_code_emergency_identity_unavailable);

    // Resaving the binding at the current generation is enough to make the identity load again.
    ASSERT_EQ(error_of(resave_classroom_binding(access, k_binding, generation())), "ok");
    EXPECT_EQ(load_classroom_identity(access)->binding_id, k_binding.binding_id);
}

// The binding write goes first and succeeds; the token write then fails, so the generation stays
// at 0 and holders of 0 remain valid.
TEST_F(ClassroomIdentityTest, TokenWriteFailureKeepsTheGeneration) {
    backend.script_fault(CredentialOp::Write, k_user_classroom_device_token, 1);
    EXPECT_EQ(error_of(save_classroom_identity(access, classroom_token(), 0, k_binding)),
              k_text_token_write);
    EXPECT_EQ(generation(), 0U);
    // The binding written first names a token that is not stored: it reads as absent.
    EXPECT_EQ(error_of(load_classroom_identity(access)), k_code_emergency_identity_unavailable);
}

// Prepare raises the generation once and stores a record holding the token and key. Repeating
// prepare with the same key returns that record. Finish Released removes the token and the record
// and raises the generation again.
TEST_F(ClassroomIdentityTest, ReleaseIsPreparedOnceReusedWithItsKeyAndFinished) {
    bind();
    const std::uint64_t bound = generation();
    const auto ticket = prepare_classroom_release(access, k_key);
    ASSERT_TRUE(ticket) << ticket.error().text;
    EXPECT_EQ(ticket->token, classroom_token());
    EXPECT_EQ(ticket->key, k_key);
    EXPECT_FALSE(ticket->reused);
    // For example, after one bind on a fresh store `bound` is 1, so the ticket carries 2.
    EXPECT_EQ(ticket->generation, bound + 1);
    EXPECT_TRUE(stored_release());

    // Frozen: no other classroom operation goes on while the release is pending.
    EXPECT_EQ(error_of(check_classroom_identity_unchanged(access, ticket->generation)),
              k_code_release_pending);
    // Loading is also refused while a release is pending, not just writing.
    EXPECT_EQ(error_of(load_classroom_identity(access)), k_code_release_pending);
    // A save is refused as pending even with the ticket's current generation, so no new token can
    // replace the one being released.
    EXPECT_EQ(error_of(save_classroom_identity(access, classroom_token('n'), ticket->generation,
                                               k_binding)),
              k_code_release_pending);

    // Same key, so the stored record is returned with `reused` set and the same token and
    // generation; no second bump happens.
    const auto again = prepare_classroom_release(access, k_key);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(again->reused);
    EXPECT_EQ(again->token, ticket->token);
    EXPECT_EQ(again->generation, ticket->generation);
    // A different key cannot take over a release that is already pending.
    EXPECT_EQ(error_of(prepare_classroom_release(access, k_other_key)),
              k_code_release_key_mismatch);

    // Finishing the reused ticket works the same as finishing the original one.
    ASSERT_EQ(error_of(finish_classroom_release(access, *again, ReleaseEnd::Released)), "ok");
    EXPECT_FALSE(stored_token());
    EXPECT_FALSE(stored_release());
    // In the example above, 2 becomes 3.
    EXPECT_EQ(generation(), ticket->generation + 1);
    // No token is left, so there is nothing to release.
    EXPECT_EQ(error_of(prepare_classroom_release(access, k_key)), k_code_identity_missing);
}

// Finishing NotReleased clears the record and keeps the token. It still raises the generation, so
// only ticket.generation + 1 matches afterwards.
TEST_F(ClassroomIdentityTest, RefusedReleaseKeepsTheIdentity) {
    bind();
    const auto ticket = prepare_classroom_release(access, k_key);
    ASSERT_TRUE(ticket);
    ASSERT_EQ(error_of(finish_classroom_release(access, *ticket, ReleaseEnd::NotReleased)), "ok");
    EXPECT_EQ(stored_token(), classroom_token());
    EXPECT_FALSE(stored_release());
    // The identity is usable again at the raised generation.
    EXPECT_EQ(error_of(check_classroom_identity_unchanged(access, ticket->generation + 1)), "ok");
}

// Finish compares the ticket's generation and token with the store and refuses any ticket that
// does not match.
TEST_F(ClassroomIdentityTest, FinishRefusesATicketTheStoreNoLongerMatches) {
    bind();
    const auto ticket = prepare_classroom_release(access, k_key);
    ASSERT_TRUE(ticket);
    // Another generation.
    ReleaseTicket stale = *ticket;
    // One below the stored generation, as a ticket from before the prepare would carry.
    stale.generation -= 1;
    EXPECT_EQ(error_of(finish_classroom_release(access, stale, ReleaseEnd::Released)),
              k_code_identity_changed);
    // Another token in the ticket than in the record.
    ReleaseTicket other = *ticket;
    // Same generation, but a token that differs from the one the record holds.
    other.token = classroom_token('q');
    EXPECT_EQ(error_of(finish_classroom_release(access, other, ReleaseEnd::Released)),
              k_code_identity_changed);
    // The token went while the release was out: only a confirmed release may go on.
    EXPECT_TRUE(access.lock().value().delete_classroom_token());
    // With the token gone, a finish claiming it was not released is refused, and the record is
    // kept.
    EXPECT_EQ(error_of(finish_classroom_release(access, *ticket, ReleaseEnd::NotReleased)),
              k_code_identity_changed);
    EXPECT_TRUE(stored_release());
    // Released agrees with the missing token, so it is accepted and clears the record.
    EXPECT_EQ(error_of(finish_classroom_release(access, *ticket, ReleaseEnd::Released)), "ok");
    EXPECT_FALSE(stored_release());
    // The finish raised the generation once past the ticket's value.
    EXPECT_EQ(generation(), ticket->generation + 1);
}

// Braced and urn: forms are refused, while uppercase and unhyphenated UUID texts are accepted.
TEST_F(ClassroomIdentityTest, ReleaseKeyMustBeAUuidTheSenderAccepts) {
    bind();
    struct Case {
        std::string key;
        bool accepted;
    };
    // The accepted cases follow the refused ones; each is finished before the next case starts.
    const Case cases[] = {
        {"", false},
        {"not-a-uuid", false},
        // UUID texts the request sender would refuse on every resend.
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5bd9cb469fa16570867728950e", true},
    };
    for (const auto& c : cases) {
        const auto ticket = prepare_classroom_release(access, c.key);
        // A refused key must leave no record behind.
        if (!c.accepted) {
            EXPECT_EQ(error_of(ticket), k_code_idempotency_key_invalid) << c.key;
            EXPECT_FALSE(stored_release()) << c.key;
            continue;
        }
        ASSERT_TRUE(ticket) << c.key << ": " << ticket.error().text;
        // Finishing NotReleased clears the record, so the next accepted key is not refused as a
        // key mismatch against the previous one.
        ASSERT_EQ(error_of(finish_classroom_release(access, *ticket, ReleaseEnd::NotReleased)),
                  "ok");
    }
}

// If the record cannot be written, prepare fails and leaves the generation at `bound`, so holders
// of `bound` keep working.
TEST_F(ClassroomIdentityTest, ReleaseThatCannotBeStoredSendsNothingAndChangesNothing) {
    bind();
    const std::uint64_t bound = generation();
    backend.script_fault(CredentialOp::Write, k_user_classroom_release_pending, 1);
    EXPECT_EQ(error_of(prepare_classroom_release(access, k_key)), k_text_release_write);
    EXPECT_EQ(generation(), bound);
    // The identity still checks as unchanged at the old generation.
    EXPECT_EQ(error_of(check_classroom_identity_unchanged(access, bound)), "ok");
}

// The authority digest is stored against the current binding. Reads under another binding, or when
// no usable record exists, ask for a refresh. Writes accept only 64 hex characters under the
// stored binding.
TEST_F(ClassroomIdentityTest, EmergencyAuthorityFollowsTheBindingAndItsDigest) {
    // 64 lowercase hex characters, the only length accepted; one fewer is refused below.
    const std::string digest(64, 'a');
    // Before any bind there is no record, which reads as "refresh required".
    EXPECT_EQ(error_of(read_emergency_authority(access, k_binding)),
              k_code_emergency_refresh_required);
    bind();
    const std::uint64_t bound = generation();
    ASSERT_EQ(error_of(write_emergency_authority(access, k_binding, bound, digest)), "ok");
    EXPECT_EQ(read_emergency_authority(access, k_binding), digest);
    EXPECT_EQ(error_of(read_emergency_authority(access, k_other_binding)),
              k_code_emergency_binding_mismatch);

    // Writing nullopt clears the digest, so the next read asks for a refresh.
    ASSERT_EQ(error_of(write_emergency_authority(access, k_binding, bound, std::nullopt)), "ok");
    EXPECT_EQ(error_of(read_emergency_authority(access, k_binding)),
              k_code_emergency_refresh_required);

    EXPECT_EQ(error_of(write_emergency_authority(access, k_binding, bound, digest.substr(1))),
              k_code_emergency_catalog_invalid);
    // The right length, but a non-hex final character.
    EXPECT_EQ(
        error_of(write_emergency_authority(access, k_binding, bound, std::string(63, 'a') + "g")),
        k_code_emergency_catalog_invalid);
    // The stored binding is k_binding, so writing under another binding counts as an identity
    // change even at the current generation.
    EXPECT_EQ(error_of(write_emergency_authority(access, k_other_binding, bound, digest)),
              k_code_identity_changed);

    // A record that cannot be parsed reads like a missing one.
    backend.put_text(k_user_classroom_emergency_authority, "{not json");
    EXPECT_EQ(error_of(read_emergency_authority(access, k_binding)),
              k_code_emergency_refresh_required);
    // A failed authority write is reported as the identity being unavailable, not as a write
    // error.
    backend.script_fault(CredentialOp::Write, k_user_classroom_emergency_authority, 1);
    EXPECT_EQ(error_of(write_emergency_authority(access, k_binding, bound, digest)),
              k_code_emergency_identity_unavailable);
}

// The device id sent with requests is computed from the stored identity and fixed sources, and is
// refused while a release is pending.
TEST_F(ClassroomIdentityTest, RequestDeviceIdFollowsTheStoredToken) {
    testing::TempDir temp;
    PoisonableMutex lock;
    // Points the application data folder at a temp dir and fixes the machine GUID, so the expected
    // id below is stable.
    const DeviceIdentityFiles files(
        DeviceIdentitySources{
            .app_data_folder = [&]() -> Result<std::filesystem::path> { return temp.path(); },
            .machine_guid =
                [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); },
        },
        lock);
    bind();
    // Pinned value for this token and these fixed sources.
    EXPECT_EQ(classroom_device_id_for_request(access, files),
              "336d64c1-e99d-509f-a31c-9aaae5d6ea4b");
    ASSERT_TRUE(prepare_classroom_release(access, k_key));
    // The id is not given out while a release is pending.
    EXPECT_EQ(error_of(classroom_device_id_for_request(access, files)), k_code_release_pending);
}

} // namespace
} // namespace orvane::classroom

/*
 * Tests teacher session storage over an in-memory credential backend. save_teacher_session checks
 * the served token, ids and generation before writing anything. It then writes the binding, the
 * refresh token and, for a new session, a pending refresh attempt, and it wipes the session if any
 * write fails. begin_teacher_refresh hands out the attempt's request id only while the caller's
 * TokenRead still matches the stored token. teacher_cache_owner_proof derives digests from the
 * binding, or from the bare token when no binding exists. The fixture reads records back through
 * backend.text and the records parsers, backend.changes() lists writes in order, and script_fault
 * makes one chosen operation fail once.
 */
#include "classroom/teacher_session.h"
#include "fakes/memory_credential_backend.h"

#include <gtest/gtest.h>
#include <string>

namespace orvane::classroom {
namespace {

using testing::CredentialOp;

// Fixed ids in canonical form; k_other_session also serves as a second account id further down.
constexpr char k_account[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_session[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char k_other_session[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr char k_teacher[] = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
constexpr char k_other_teacher[] = "a8098c1a-f86e-11da-bd1a-00112444be1e";

// Starts from the TeacherRefresh slot's prefix and pads it with fill up to length. Lengths 19 and
// 257 are refused by save, 40 is accepted, and the owner proof reads a 300-character token.
std::string refresh_token(char fill, std::size_t length = 40) {
    std::string text(token_prefix(TokenSlot::TeacherRefresh));
    text.resize(length, fill);
    return text;
}

class TeacherSessionTest : public ::testing::Test {
protected:
    std::string error_of(const auto& result) { return result ? "ok" : result.error().text; }

    // The TeacherRefresh generation under the access lock; a session carrying any other generation
    // is refused as an identity change.
    std::uint64_t refresh_generation() {
        return access.lock().value().generation(TokenSlot::TeacherRefresh);
    }

    // Captures the generation when called, so a session built before a later save would be stale;
    // tests build it just before use.
    NewTeacherSession new_session(std::string token) {
        return {std::move(token),     k_account,       k_session, k_teacher,
                refresh_generation(), SessionKind::New};
    }

    // Same as new_session but marked Refreshed, with session and teacher open to override so
    // mismatches can be tested.
    NewTeacherSession refreshed(std::string token, std::string session = k_session,
                                std::string teacher = k_teacher) {
        return {std::move(token),     k_account,
                std::move(session),   std::move(teacher),
                refresh_generation(), SessionKind::Refreshed};
    }

    records::TeacherSessionBinding stored_binding() {
        return records::parse_teacher_session_binding(*backend.text(k_user_teacher_session_binding))
            .value();
    }

    records::PendingTeacherRefresh stored_attempt() {
        return records::parse_pending_teacher_refresh(*backend.text(k_user_teacher_refresh_attempt))
            .value();
    }

    // Every record of the session and the refresh attempt, for "nothing changed" checks.
    std::string snapshot() {
        std::string all;
        for (const char* user : {k_user_teacher_refresh_token, k_user_teacher_session_binding,
                                 k_user_teacher_refresh_attempt}) {
            all += backend.text(user).value_or("<none>") + "\n";
        }
        return all;
    }

    // access is declared after backend because it is constructed from it, and members are
    // constructed in declaration order.
    testing::MemoryCredentialBackend backend{k_credential_service};
    CredentialAccess access{backend};
};

// The binding is written first, then the token, then the attempt. The binding has no legacy hash
// and holds the token's digest, and the attempt pairs that digest with a version 4 UUID request
// id.
TEST_F(TeacherSessionTest, NewSessionStoresBindingTokenAndAttempt) {
    const auto token = refresh_token('a');
    const auto before = access.read_token_credential(TokenSlot::TeacherRefresh).value();
    ASSERT_EQ(error_of(save_teacher_session(access, new_session(token))), "ok");

    EXPECT_EQ(backend.text(k_user_teacher_refresh_token), token);
    EXPECT_EQ(stored_binding(),
              (records::TeacherSessionBinding{k_account, k_session, std::nullopt, k_teacher,
                                              credential_sha256_hex(token)}));
    EXPECT_EQ(backend.changes(), (std::vector<std::string>{"write teacher-session-binding",
                                                           "write teacher-refresh-token",
                                                           "write teacher-refresh-attempt"}));
    const auto attempt = stored_attempt();
    EXPECT_EQ(attempt.token_hash, credential_sha256_hex(token));
    EXPECT_EQ(Uuid::parse(attempt.request_id)->version(), 4);

    // The refresh of the new token sends the pre-created id, and again on a retry.
    const auto read = access.read_token_credential(TokenSlot::TeacherRefresh).value();
    // A read taken after the save gets that pre-made id, and gets the same id again, so a retried
    // refresh reuses one id.
    EXPECT_EQ(begin_teacher_refresh(access, read).value(), attempt.request_id);
    EXPECT_EQ(begin_teacher_refresh(access, read).value(), attempt.request_id);
    // A holder from before the save acts on a session that is gone.
    EXPECT_EQ(error_of(begin_teacher_refresh(access, before)), k_code_identity_changed);
}

// Each case must fail with its code and leave all three records and the generation unchanged. A
// bad token length, prefix or literal gives the served-token code. An account or teacher not in id
// form gives the response code. A generation one behind, or a refresh naming another session or
// teacher, gives the identity-changed code.
TEST_F(TeacherSessionTest, RefusedInputChangesNothing) {
    ASSERT_TRUE(save_teacher_session(access, new_session(refresh_token('a'))));
    const std::string kept = snapshot();
    const auto generation = refresh_generation();

    struct Case {
        NewTeacherSession session;
        const char* error;
    };
    auto bad_account = new_session(refresh_token('b'));
    bad_account.account_id = "account-1";
    auto stale = new_session(refresh_token('b'));
    stale.generation -= 1;
    const Case cases[] = {
        {new_session(refresh_token('b', 19)), k_text_served_token_invalid},
        {new_session(refresh_token('b', 257)), k_text_served_token_invalid},
        {new_session(std::string(token_prefix(TokenSlot::Classroom)) + std::string(30, 'b')),
         k_text_served_token_invalid},
        {new_session("trt"), k_text_served_token_invalid},
        {bad_account, k_code_response_invalid},
        {refreshed(refresh_token('b'), k_session, "teacher-1"), k_code_response_invalid},
        {stale, k_code_identity_changed},
        {refreshed(refresh_token('b'), k_other_session), k_code_identity_changed},
        {refreshed(refresh_token('b'), k_session, k_other_teacher), k_code_identity_changed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(save_teacher_session(access, c.session)), c.error)
            << c.session.refresh_token << " " << c.session.session_id;
        EXPECT_EQ(snapshot(), kept);
        EXPECT_EQ(refresh_generation(), generation);
    }
}

// With only a token stored, the refresh builds a binding whose legacy hash is the old token's
// digest, and it writes no attempt record.
TEST_F(TeacherSessionTest, RefreshKeepsTheSessionAndNamesTheOldToken) {
    // A session saved before bindings existed: a token and no binding.
    const auto old_token = refresh_token('o');
    backend.put_text(k_user_teacher_refresh_token, old_token);
    const auto token = refresh_token('n');
    ASSERT_EQ(error_of(save_teacher_session(access, refreshed(token))), "ok");
    const auto first = stored_binding();
    EXPECT_EQ(first.legacy_credential_hash, credential_sha256_hex(old_token));
    EXPECT_EQ(first.refresh_token_hash, credential_sha256_hex(token));
    EXPECT_FALSE(backend.contains(k_user_teacher_refresh_attempt));

    // The next refresh keeps account, session and legacy digest.
    const auto next = refresh_token('m');
    // Only the token digest moves on this refresh; account, session, teacher and legacy hash stay
    // the same.
    ASSERT_EQ(error_of(save_teacher_session(access, refreshed(next))), "ok");
    auto expected = first;
    expected.refresh_token_hash = credential_sha256_hex(next);
    EXPECT_EQ(stored_binding(), expected);
    EXPECT_EQ(backend.text(k_user_teacher_refresh_token), next);

    // A sign-in replaces a session of another account without complaint.
    auto other = new_session(refresh_token('s'));
    other.account_id = k_other_session;
    // A new session for another account replaces the binding and drops the legacy hash.
    ASSERT_EQ(error_of(save_teacher_session(access, other)), "ok");
    EXPECT_EQ(stored_binding().account_id, k_other_session);
    EXPECT_EQ(stored_binding().legacy_credential_hash, std::nullopt);
}

// A refresh with no stored token gives the token-changed text, and a binding record that does not
// parse gives the corrupt text. Neither case writes anything.
TEST_F(TeacherSessionTest, RefreshWithoutStoredTokenIsRefused) {
    EXPECT_EQ(error_of(save_teacher_session(access, refreshed(refresh_token('n')))),
              k_text_refresh_token_changed);
    backend.put_text(k_user_teacher_refresh_token, refresh_token('o'));
    backend.put_text(k_user_teacher_session_binding, "[1]");
    EXPECT_EQ(error_of(save_teacher_session(access, refreshed(refresh_token('n')))),
              k_text_session_corrupt);
    EXPECT_EQ(backend.changes(), std::vector<std::string>{});
}

// Whichever write fails, the session is wiped and the refresh holder is turned away.
TEST_F(TeacherSessionTest, FailedWriteWipesTheSession) {
    // Each of the three writes is made to fail once, on top of a saved session whose read is kept.
    // Removing the binding during the wipe also fails once, and the wipe still deletes the token
    // and attempt, so the old read is turned away.
    for (const char* failing : {k_user_teacher_session_binding, k_user_teacher_refresh_token,
                                k_user_teacher_refresh_attempt}) {
        backend.clear_faults();
        ASSERT_TRUE(save_teacher_session(access, new_session(refresh_token('a'))));
        const auto read = access.read_token_credential(TokenSlot::TeacherRefresh).value();

        backend.script_fault(CredentialOp::Write, failing, 1);
        // Deleting what is left may fail too; the wipe goes on with the rest.
        backend.script_fault(CredentialOp::Remove, k_user_teacher_session_binding, 1);
        EXPECT_EQ(error_of(save_teacher_session(access, new_session(refresh_token('b')))),
                  k_text_session_save)
            << failing;
        EXPECT_FALSE(backend.contains(k_user_teacher_refresh_token)) << failing;
        EXPECT_FALSE(backend.contains(k_user_teacher_refresh_attempt)) << failing;
        EXPECT_EQ(error_of(begin_teacher_refresh(access, read)), k_code_identity_changed);
        backend.clear_faults();
        // The binding may survive because its removal failed, so it is cleared here to give the
        // next loop a clean start.
        ASSERT_TRUE(access.lock()->clear_teacher_session_binding());
    }

    // A failed refresh save wipes as well.
    backend.clear_faults();
    // With no remove fault scripted, a failed token write during a refresh save leaves the backend
    // completely empty.
    ASSERT_TRUE(save_teacher_session(access, new_session(refresh_token('a'))));
    backend.script_fault(CredentialOp::Write, k_user_teacher_refresh_token, 1);
    EXPECT_EQ(error_of(save_teacher_session(access, refreshed(refresh_token('c')))),
              k_text_session_save);
    EXPECT_EQ(backend.size(), 0U);
}

// The first call creates an attempt whose id prints back unchanged through Uuid, and the second
// call reuses it.
TEST_F(TeacherSessionTest, RefreshAttemptIsReusedOnlyForItsToken) {
    const auto token = refresh_token('a');
    backend.put_text(k_user_teacher_refresh_token, token);
    const auto read = access.read_token_credential(TokenSlot::TeacherRefresh).value();
    const auto id = begin_teacher_refresh(access, read);
    ASSERT_TRUE(id);
    EXPECT_EQ(Uuid::parse(*id)->to_string(), *id);
    EXPECT_EQ(begin_teacher_refresh(access, read).value(), *id);

    // An attempt left from an earlier token is replaced.
    backend.put_text(k_user_teacher_refresh_attempt,
                     records::serialize_pending_teacher_refresh(
                         {credential_sha256_hex(refresh_token('z')), *id}));
    // The stored attempt names another token's digest, so a new id is made and the record is
    // rewritten with this token's digest.
    const auto replaced = begin_teacher_refresh(access, read).value();
    EXPECT_NE(replaced, *id);
    EXPECT_EQ(stored_attempt().token_hash, credential_sha256_hex(token));

    const std::string hash = credential_sha256_hex(token);
    // Each record is refused: a record without the fields, three id spellings the check rejects, a
    // digest one digit short, and a digest with a non-hex digit.
    const std::string corrupt[] = {
        "{}",
        records::serialize_pending_teacher_refresh({hash, "6FA459EA-EE8A-4CA4-894E-DB77E160355E"}),
        records::serialize_pending_teacher_refresh({hash, "a8098c1a-f86e-11da-bd1a-00112444be1e"}),
        records::serialize_pending_teacher_refresh({hash, "6fa459eaee8a4ca4894edb77e160355e"}),
        records::serialize_pending_teacher_refresh({hash.substr(1), replaced}),
        records::serialize_pending_teacher_refresh({hash.substr(1) + "g", replaced}),
    };
    for (const auto& text : corrupt) {
        backend.put_text(k_user_teacher_refresh_attempt, text);
        EXPECT_EQ(error_of(begin_teacher_refresh(access, read)), k_text_refresh_attempt_corrupt)
            << text;
    }
    // Upper-case hexadecimal digits are a valid record, though not this token's digest.
    std::string upper = hash;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    backend.put_text(k_user_teacher_refresh_attempt,
                     records::serialize_pending_teacher_refresh({upper, replaced}));
    // An upper-case digest parses as a record but does not equal the lower-case digest, so the
    // attempt is replaced.
    EXPECT_NE(begin_teacher_refresh(access, read).value(), replaced);

    // A failed read of the attempt gives the read text.
    backend.script_fault(CredentialOp::Read, k_user_teacher_refresh_attempt, 1);
    EXPECT_EQ(error_of(begin_teacher_refresh(access, read)), k_text_refresh_attempt_read);
    backend.script_fault(CredentialOp::Write, k_user_teacher_refresh_attempt, 1);
    // A digest mismatch forces a rewrite, so the scripted write fault gives the write text.
    backend.put_text(k_user_teacher_refresh_attempt, records::serialize_pending_teacher_refresh(
                                                         {credential_sha256_hex("x"), replaced}));
    EXPECT_EQ(error_of(begin_teacher_refresh(access, read)), k_text_refresh_attempt_write);
}

// An empty TokenRead with nothing stored gives identity-missing. A read whose token differs from
// the stored one, or from none, gives identity-changed. A malformed stored token gives the
// malformed text, and no attempt record is written in any case.
TEST_F(TeacherSessionTest, BeginRefreshChecksTheStoredToken) {
    EXPECT_EQ(error_of(begin_teacher_refresh(access, TokenRead{})), k_code_identity_missing);
    EXPECT_EQ(error_of(begin_teacher_refresh(access, TokenRead{refresh_token('a'), 0})),
              k_code_identity_changed);
    backend.put_text(k_user_teacher_refresh_token, refresh_token('b'));
    EXPECT_EQ(error_of(begin_teacher_refresh(access, TokenRead{refresh_token('a'), 0})),
              k_code_identity_changed);
    EXPECT_EQ(error_of(begin_teacher_refresh(access, TokenRead{})), k_code_identity_changed);
    backend.put_text(k_user_teacher_refresh_token, "tr");
    EXPECT_EQ(error_of(begin_teacher_refresh(access, TokenRead{})), k_text_token_malformed);
    EXPECT_FALSE(backend.contains(k_user_teacher_refresh_attempt));
}

// Without a token the caller must sign in, and a malformed token gives the malformed text. Without
// a binding, the proof is the token's digest with no second digest, whatever account is asked for.
TEST_F(TeacherSessionTest, OwnerProof) {
    EXPECT_EQ(error_of(teacher_cache_owner_proof(access, k_account)), k_text_teacher_sign_in);
    backend.put_text(k_user_teacher_refresh_token, "trt");
    EXPECT_EQ(error_of(teacher_cache_owner_proof(access, k_account)),
              k_text_teacher_token_malformed);

    // Without a binding the token's own digest, whatever account is expected; no length bound.
    const auto old_token = refresh_token('o', 300);
    backend.put_text(k_user_teacher_refresh_token, old_token);
    EXPECT_EQ(teacher_cache_owner_proof(access, "anyone").value(),
              (OwnerProof{credential_sha256_hex(old_token), std::nullopt}));

    ASSERT_TRUE(save_teacher_session(access, refreshed(refresh_token('n'))));
    // Once a binding exists, the first digest hashes a fixed prefix joined with the account and
    // session ids, so it stays the same across refreshes. The second digest is the legacy token's
    // digest.
    const OwnerProof expected{
        credential_sha256_hex(std::string("app.orvane.quorvel/teacher-session/") + k_account + "/" +
                              k_session),
        credential_sha256_hex(old_token)};
    EXPECT_EQ(teacher_cache_owner_proof(access, k_account).value(), expected);
    // The digest survives the next refresh of the token.
    ASSERT_TRUE(save_teacher_session(access, refreshed(refresh_token('m'))));
    EXPECT_EQ(teacher_cache_owner_proof(access, k_account).value(), expected);
    // Asking for another account gives identity-changed, and a failed binding read gives the
    // session-read text.
    EXPECT_EQ(error_of(teacher_cache_owner_proof(access, k_other_session)),
              k_code_identity_changed);
    backend.script_fault(CredentialOp::Read, k_user_teacher_session_binding, 1);
    EXPECT_EQ(error_of(teacher_cache_owner_proof(access, k_account)), k_text_session_read);
}

} // namespace
} // namespace orvane::classroom

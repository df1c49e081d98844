/*
 * Tests how emergency catalog sync bodies are checked, stored, sealed into a file and read back,
 * with every outcome reported as a string code. The fixture's apply() turns a sync body into that
 * code, read_code() does the same for a read, and stored() decodes the saved catalog. Together the
 * tests cover the field rules, when a new catalog replaces a stored one by cursor and grants, the
 * seven-day read window, the file seal, and the refresh flag. That flag is kept both in process
 * state and in the authority record, so it survives a restart.
 */
#include "courseware/emergency_catalog.h"
#include "emergency_fixture.h"
#include "support/hash.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace orvane::courseware {
namespace {

using testing::element;
using testing::EmergencyFixture;
using testing::k_class_id;
using testing::k_now;
using testing::snapshot;

// 64 lowercase hex characters, the length of a SHA-256 hex digest.
const std::string k_sha(64, 'a');
const std::string k_pub1 = "11111111-1111-4111-8111-111111111111";
const std::string k_pub2 = "22222222-2222-4222-8222-222222222222";
const std::string k_ver1 = "33333333-3333-4333-8333-333333333333";
// A class id different from the fixture's k_class_id, used to force a binding mismatch.
const std::string k_other_class = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class EmergencyCatalog : public ::testing::Test, public EmergencyFixture {
protected:
    // Reads the saved catalog; on failure it logs a non-fatal expectation and returns an empty
    // Catalog, so later checks fail without crashing.
    records::Catalog stored() {
        auto read = read_emergency_catalog(context);
        EXPECT_TRUE(read) << read.error().text;
        return read ? read->catalog : records::Catalog{};
    }
};

TEST_F(EmergencyCatalog, SyncBodiesGiveTheirCodeAndStoreOnlyWhatIsValid) {
    // Builds a list of 10,001 comma-separated entries for the "10,001 elements" case, which must
    // be refused.
    std::string many;
    for (int i = 0; i < 10'001; ++i) {
        many += (i ? "," : "") + std::string("0");
    }
    // Each case starts from no file and a set flag. The cursor must be a digit string that fits in
    // 64 bits: "+7" passes, while 7 as a number, "7a" and 2^64 (18446744073709551616) fail. Sizes
    // run from 1 to 2^31 inclusive, so 0, -5, 5.5 and 2^31 + 1 fail. A foreign class anywhere
    // stores nothing, even after a good element. A repeated publication id is refused, but one
    // version id may appear under two publications.
    const struct {
        const char* name;
        std::string body;
        std::string code;
        // Expected count of stored grants, checked only when the case answers "ok".
        std::size_t grants; // stored after an "ok"
    } cases[] = {
        {"empty snapshot", snapshot(""), "ok", 0},
        {"numeric cursor", snapshot("", "7"), k_code_catalog_invalid, 0},
        {"cursor with plus", snapshot("", R"("+7")"), "ok", 0},
        {"cursor overflows", snapshot("", R"("18446744073709551616")"), k_code_catalog_invalid, 0},
        {"cursor not digits", snapshot("", R"("7a")"), k_code_catalog_invalid, 0},
        {"10,001 elements", snapshot(many), k_code_catalog_invalid, 0},
        {"foreign snapshot class", snapshot("", R"("7")", k_other_class), k_code_binding_mismatch,
         0},
        {"foreign element after a good one",
         snapshot(element(k_pub1, k_ver1, k_sha, "5") + "," +
                  element(k_pub2, k_ver1, k_sha, "5", "a.ppt", k_other_class)),
         k_code_binding_mismatch, 0},
        {"duplicate /id",
         snapshot(element(k_pub1, k_ver1, k_sha, "5") + "," + element(k_pub1, k_ver1, k_sha, "6")),
         k_code_catalog_invalid, 0},
        {"same version under two publications",
         snapshot(element(k_pub2, k_ver1, k_sha, "5") + "," + element(k_pub1, k_ver1, k_sha, "6")),
         "ok", 2},
        {"size 0", snapshot(element(k_pub1, k_ver1, k_sha, "0")), k_code_catalog_invalid, 0},
        {"size 2^31 + 1", snapshot(element(k_pub1, k_ver1, k_sha, "2147483649")),
         k_code_catalog_invalid, 0},
        {"size 2^31", snapshot(element(k_pub1, k_ver1, k_sha, "2147483648")), "ok", 1},
        {"negative size", snapshot(element(k_pub1, k_ver1, k_sha, "-5")), k_code_catalog_invalid,
         0},
        {"fractional size", snapshot(element(k_pub1, k_ver1, k_sha, "5.5")), k_code_catalog_invalid,
         0},
        {"no UUID", snapshot(element("x", k_ver1, k_sha, "5")), k_code_catalog_invalid, 0},
        {"short digest", snapshot(element(k_pub1, k_ver1, "abc", "5")), k_code_catalog_invalid, 0},
        {"pdf", snapshot(element(k_pub1, k_ver1, k_sha, "5", "a.pdf")), k_code_catalog_invalid, 0},
        {"full mode without snapshot", R"({"mode":"full","cursor":"7"})", k_code_catalog_invalid,
         0},
        {"courseware no list", R"({"mode":"incremental","cursor":"7","changes":{"courseware":{}}})",
         k_code_catalog_invalid, 0},
        {"incremental with list",
         R"({"mode":"incremental","cursor":"9","changes":{"courseware":[)" +
             element(k_pub1, k_ver1, k_sha, "5") + "]}}",
         "ok", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Removing the file first lets a refused body be proven to write nothing.
        std::filesystem::remove(file());
        // The flag is set before each apply so the test can see that only an accepted body clears
        // it.
        state.set_refresh_required();
        EXPECT_EQ(apply(test.body), test.code);
        if (test.code != "ok") {
            EXPECT_FALSE(std::filesystem::exists(file())) << "nothing written";
            EXPECT_TRUE(state.refresh_required()) << "the flag stays";
            continue;
        }
        EXPECT_FALSE(state.refresh_required());
        // An accepted body also stamps checked_at with the fixture clock's current time, k_now.
        const records::Catalog catalog = stored();
        EXPECT_EQ(catalog.grants.size(), test.grants);
        EXPECT_EQ(catalog.checked_at, static_cast<std::uint64_t>(k_now));
    }
}

// The input lists pub2 first, gives pub1 in braces, and uses an upper-case digest and extension.
// The result must be sorted by publication id with pub1 first, the braces dropped, and the digest
// lowercased. 7 is snapshot()'s default cursor.
TEST_F(EmergencyCatalog, GrantsAreSortedAndDigestsLowerCase) {
    const std::string upper(64, 'B');
    ASSERT_EQ(apply(snapshot(element(k_pub2, k_ver1, upper, "5", "b.DOCX") + "," +
                             element("{" + k_pub1 + "}", k_ver1, k_sha, "6"))),
              "ok");
    const records::Catalog catalog = stored();
    ASSERT_EQ(catalog.grants.size(), 2U);
    EXPECT_EQ(catalog.grants[0].publication_id.to_string(), k_pub1);
    EXPECT_EQ(catalog.grants[1].sha256, std::string(64, 'b'));
    EXPECT_EQ(catalog.cursor, 7U);
    EXPECT_EQ(catalog.binding.class_id, k_class_id);
}

// The stored catalog has cursor 5 and one grant. A different binding is replaced even with cursor
// 1. A lower cursor is kept. An equal cursor replaces only with identical grants; any difference,
// including fewer grants, is refused with the refresh-required code. A higher cursor always
// replaces.
TEST_F(EmergencyCatalog, ReplaceMatrix) {
    records::Catalog stored_catalog;
    stored_catalog.schema = 1;
    stored_catalog.binding = {k_class_id, testing::k_binding_id};
    stored_catalog.cursor = 5;
    records::Grant grant{*Uuid::parse(k_pub1), *Uuid::parse(k_ver1), k_sha, 5, "a.pptx"};
    stored_catalog.grants = {grant};
    // Copies the stored catalog and overrides only the cursor, the grants and the class id, so
    // each case differs in just those fields.
    auto with = [&](std::uint64_t cursor, std::vector<records::Grant> grants,
                    std::string class_id = k_class_id) {
        records::Catalog next = stored_catalog;
        next.cursor = cursor;
        next.grants = std::move(grants);
        next.binding.class_id = std::move(class_id);
        return next;
    };
    records::Grant changed = grant;
    changed.size_bytes = 6;
    const struct {
        const char* name;
        records::Catalog next;
        std::string answer;
    } cases[] = {
        {"other binding, lower cursor", with(1, {}, k_other_class), "replace"},
        {"lower cursor", with(4, {grant}), "keep"},
        {"equal cursor, equal grants", with(5, {grant}), "replace"},
        {"equal cursor, other grants", with(5, {changed}), k_code_refresh_required},
        {"equal cursor, fewer grants", with(5, {}), k_code_refresh_required},
        {"higher cursor", with(6, {}), "replace"},
    };
    for (const auto& test : cases) {
        auto decision = should_replace_emergency_catalog(stored_catalog, test.next);
        // An error becomes its code text; a decision becomes "replace" or "keep", so all three
        // kinds of answer can be compared in one table.
        const std::string answer = !decision                               ? decision.error().text
                                   : *decision == ReplaceDecision::replace ? "replace"
                                                                           : "keep";
        EXPECT_EQ(answer, test.answer) << test.name;
    }
}

TEST_F(EmergencyCatalog, ALowerCursorIsIgnoredAndAnEqualOneRefreshesOnlyTheSameGrants) {
    const std::string one = element(k_pub1, k_ver1, k_sha, "5");
    ASSERT_EQ(apply(snapshot(one, R"("7")")), "ok");
    // The raw bytes are kept so the lower-cursor apply can be shown to leave the file byte for
    // byte unchanged.
    const auto before = orvane::testing::read_file(file());
    clock.advance(std::chrono::seconds(10));
    // Cursor 6 is below the stored 7. It answers "ok" but is ignored.
    EXPECT_EQ(apply(snapshot("", R"("6")")), "ok");
    EXPECT_EQ(orvane::testing::read_file(file()), before) << "nothing written";
    // The same cursor with the same grant rewrites the file, moving checked_at by the 10 seconds
    // the clock advanced.
    EXPECT_EQ(apply(snapshot(one, R"("7")")), "ok");
    EXPECT_EQ(stored().checked_at, static_cast<std::uint64_t>(k_now + 10));
    // The same cursor with no grants conflicts with the stored grant. It is refused and the one
    // stored grant stays.
    EXPECT_EQ(apply(snapshot("", R"("7")")), k_code_refresh_required);
    EXPECT_EQ(stored().grants.size(), 1U);
}

// After a baseline snapshot with cursor 7, an incremental reply with the same cursor rewrites only
// from 3600 s onward (3599 s does not). It also rewrites when the flag or the stored withdrawal is
// set, or when the cursor is newer. An older cursor is not rewritten even after 5000 s. A numeric
// cursor is refused.
TEST_F(EmergencyCatalog, IncrementalRepliesConfirmHourlyOrWhenARewriteIsNeeded) {
    const std::string incremental = R"({"mode":"incremental","cursor":"7"})";
    enum class Before { nothing, flag, withdrawn };
    const struct {
        const char* name;
        int age;
        Before before;
        std::string body;
        bool rewritten;
    } cases[] = {
        {"3599 s", 3599, Before::nothing, incremental, false},
        {"3600 s", 3600, Before::nothing, incremental, true},
        {"flag set", 10, Before::flag, incremental, true},
        {"authority withdrawn", 10, Before::withdrawn, incremental, true},
        {"older cursor", 5000, Before::nothing, R"({"mode":"incremental","cursor":"6"})", false},
        {"newer cursor", 10, Before::nothing, R"({"mode":"incremental","cursor":"8"})", true},
        {"numeric cursor", 10, Before::nothing, R"({"mode":"incremental","cursor":8})", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from the same clock time and a clear flag, then lays down a fresh
        // one-grant baseline.
        clock.set_unix_millis(k_now * 1000);
        state.clear_refresh_required();
        ASSERT_EQ(apply(snapshot(element(k_pub1, k_ver1, k_sha, "5"))), "ok");
        if (test.before == Before::flag) {
            state.set_refresh_required();
        }
        if (test.before == Before::withdrawn) {
            require_emergency_refresh(context);
            // Clearing only the in-memory flag leaves the withdrawal recorded solely in the stored
            // authority.
            state.clear_refresh_required(); // as after a restart
        }
        clock.advance(std::chrono::seconds(test.age));
        const std::string code = apply(test.body);
        // The numeric-cursor case is checked only for its refusal code.
        if (test.body.find("cursor\":8") != std::string::npos) {
            EXPECT_EQ(code, k_code_catalog_invalid);
            continue;
        }
        EXPECT_EQ(code, "ok");
        // The flag is cleared before reading, so the read shows what the file holds rather than
        // the in-process flag.
        state.clear_refresh_required();
        auto read = read_emergency_catalog(context);
        if (test.before == Before::withdrawn && !test.rewritten) {
            continue;
        }
        ASSERT_TRUE(read) << read.error().text;
        // A rewrite stamps the advanced time, e.g. the 3600 s case expects k_now + 3600. Otherwise
        // the baseline's k_now stays.
        EXPECT_EQ(read->catalog.checked_at,
                  static_cast<std::uint64_t>(test.rewritten ? k_now + test.age : k_now));
        EXPECT_EQ(read->catalog.grants.size(), 1U) << "the grants stay";
    }
}

// 604,800 s is seven days. checked_at exactly that far back is accepted, one second more is
// expired. Up to 300 s in the future is accepted, 301 s is not.
TEST_F(EmergencyCatalog, TheReadWindowIsSevenDaysBackAndFiveMinutesAhead) {
    const struct {
        std::int64_t offset; // now minus checked_at
        std::string code;
    } cases[] = {{604'800, "ok"},
                 {604'801, k_code_authorization_expired},
                 {-300, "ok"},
                 {-301, k_code_authorization_expired}};
    for (const auto& test : cases) {
        clock.set_unix_millis(k_now * 1000);
        // Each pass stamps checked_at at k_now again before the clock is moved by the offset.
        ASSERT_EQ(apply(snapshot("", R"("9")")), "ok"); // same grants, equal cursor: rewritten
        clock.set_unix_millis((k_now + test.offset) * 1000);
        EXPECT_EQ(read_code(), test.code) << test.offset;
    }
}

TEST_F(EmergencyCatalog, TheFileMustBeSealedWholeAndNamedByTheAuthority) {
    ASSERT_EQ(apply(snapshot(element(k_pub1, k_ver1, k_sha, "5"))), "ok");
    const std::string good = orvane::testing::read_file(file());
    // The second apply stores the same catalog again 5 s later, so the authority now names that
    // write. The first file's bytes are returned as a copy that is now outdated.
    const std::string older = [&] {
        // An older copy: the same catalog written at another time, under another digest.
        clock.advance(std::chrono::seconds(5));
        EXPECT_EQ(apply(snapshot(element(k_pub1, k_ver1, k_sha, "5"))), "ok");
        return good;
    }();
    // A protector bound to another key file produces a seal that this user's key cannot open.
    platform::UserProtect stranger(m_temp.path() / "other-key");
    const auto foreign_seal = stranger.dpapi_transform(
        as_bytes(records::write_emergency_catalog(stored())), platform::ProtectDirection::encrypt);
    ASSERT_TRUE(foreign_seal);
    const struct {
        const char* name;
        std::string content;
        std::string code;
    } cases[] = {
        {"15 bytes", good.substr(0, 15), k_code_catalog_invalid},
        {"4,194,305 bytes", good + std::string(4'194'305 - good.size(), 'x'),
         k_code_catalog_invalid},
        {"another magic", "ORVANEEMERGENCY2" + good.substr(16), k_code_catalog_invalid},
        {"another user's seal", "ORVANEEMERGENCY1" + std::string(as_text(*foreign_seal)),
         k_code_catalog_invalid},
        {"an older copy", older, k_code_refresh_required},
    };
    for (const auto& test : cases) {
        orvane::testing::write_file(file(), test.content);
        EXPECT_EQ(read_code(), test.code) << test.name;
    }
    // Without a file, the read reports the catalog as missing rather than invalid.
    std::filesystem::remove(file());
    EXPECT_EQ(read_code(), k_code_catalog_missing);
}

TEST_F(EmergencyCatalog, AWithdrawnCatalogStaysUnusableAcrossARestartUntilASyncApplies) {
    ASSERT_EQ(apply(snapshot(element(k_pub1, k_ver1, k_sha, "5"))), "ok");
    ASSERT_EQ(read_code(), "ok");
    // The withdrawal is seen at once through the flag, and still after the flag is cleared,
    // because the stored authority carries it.
    require_emergency_refresh(context);
    EXPECT_EQ(read_code(), k_code_refresh_required);
    state.clear_refresh_required(); // a fresh process starts with the flag clear
    EXPECT_EQ(read_code(), k_code_refresh_required) << "the authority carries it";
    // Cursor 8 is above the stored 7, so this snapshot replaces the catalog and the withdrawal
    // ends.
    ASSERT_EQ(apply(snapshot(element(k_pub1, k_ver1, k_sha, "5"), R"("8")")), "ok");
    EXPECT_EQ(read_code(), "ok");
}

TEST_F(EmergencyCatalog, AFailingAuthorityWriteAfterTheWithdrawalLeavesTheCatalogUnusable) {
    ASSERT_EQ(apply(snapshot(element(k_pub1, k_ver1, k_sha, "5"))), "ok");
    // The withdrawal is written, the file committed, then the store refuses the new digest.
    backend.fail_authority_write_after(1);
    EXPECT_EQ(apply(snapshot(element(k_pub1, k_ver1, k_sha, "5"), R"("9")")),
              classroom::k_code_emergency_identity_unavailable);
    EXPECT_EQ(read_code(), k_code_refresh_required);
    state.clear_refresh_required();
    EXPECT_EQ(read_code(), k_code_refresh_required) << "also in a fresh process";

    // A failing withdrawal writes nothing at all.
    backend.fail_authority_write_after(0);
    const std::string before = orvane::testing::read_file(file());
    EXPECT_EQ(apply(snapshot(element(k_pub1, k_ver1, k_sha, "5"), R"("10")")),
              classroom::k_code_emergency_identity_unavailable);
    EXPECT_EQ(orvane::testing::read_file(file()), before);
}

TEST_F(EmergencyCatalog, APoisonedLockAndAChangedIdentityAreReported) {
    ASSERT_EQ(apply(snapshot("")), "ok");
    // The generation is taken before bind() issues a new token, so applying with it must be
    // refused as an identity change.
    const auto old_generation = generation();
    bind(k_class_id); // a new token: the generation moves on
    auto applied = apply_emergency_snapshot(context, parse(snapshot("", R"("8")")), old_generation);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text, classroom::k_code_identity_changed);

    // Throwing while the guard is held poisons the lock. Every later read and apply then reports
    // storage as unavailable.
    try {
        auto guard = state.lock().lock();
        throw std::runtime_error("crash while holding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(read_code(), k_code_storage_unavailable);
    EXPECT_EQ(apply(snapshot("", R"("9")")), k_code_storage_unavailable);
}

} // namespace
} // namespace orvane::courseware

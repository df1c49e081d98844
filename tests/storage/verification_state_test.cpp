/*
 * Tests for VerificationState, which keeps per-path records of files whose SHA-256 digest was
 * checked, and answers later checks from a fresh record instead of hashing again. The fixture
 * writes one file into a temporary directory, opens it as a protected root, and keeps a descriptor
 * to the file along with a manual clock that the state reads, so ages move only when a test
 * advances them. park() and was_read() show through the descriptor's offset whether a check hashed
 * the file. poison() leaves the state's mutex poisoned, and the last test checks freshness on a
 * bare record.
 */
#include "storage/protected_root.h"
#include "storage/verification_state.h"
#include "support/hash.h"
#include "support/text.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sixteen bytes; unless a case says otherwise, their size and digest are what each check expects.
const std::string k_content = "courseware bytes";

class VerificationStateTest : public ::testing::Test {
protected:
    // The file has to exist before the root is opened and the descriptor taken, because open()
    // looks it up through m_root.
    VerificationStateTest() {
        testing::write_file(m_temp / "file", k_content);
        auto root = open_protected_root(m_temp.path().string(), Creation::open_existing);
        EXPECT_TRUE(root);
        m_root = std::move(*root);
        m_fd = open();
    }

    // EXPECT is used here rather than ASSERT, since ASSERT can only sit in functions that return
    // void.
    UniqueFd open() {
        auto fd = open_protected_file(m_root, m_path, {});
        EXPECT_TRUE(fd) << fd.error().text;
        return std::move(*fd);
    }

    // Parks the file position away from the start, so a check that reads the file shows.
    void park() { ASSERT_EQ(::lseek(m_fd.get(), 3, SEEK_SET), 3); }
    // The offset leaving 3 is taken as the sign that the check read the file through this
    // descriptor.
    bool was_read() const { return ::lseek(m_fd.get(), 0, SEEK_CUR) != 3; }

    // The size defaults to the real 16 bytes, so only the digest decides unless a case passes
    // another size.
    Result<VerificationOutcome> verify(std::string_view digest, Rehash rehash = Rehash::no,
                                       std::uint64_t size = k_content.size()) {
        return m_state.verify(m_fd.get(), m_path, size, digest, rehash);
    }

    // The guard is destroyed while the exception unwinds, which marks the mutex poisoned; catching
    // the exception lets the test carry on against the poisoned state.
    void poison() {
        try {
            auto guard = m_state.mutex().lock();
            throw std::runtime_error("holder fails");
        } catch (const std::runtime_error&) {
        }
    }

    // Declaration order matters: m_path is built from m_temp, and m_state takes m_clock, so each
    // must come after what it uses.
    testing::TempDir m_temp;
    std::string m_path = (m_temp / "file").string();
    ProtectedRoot m_root;
    UniqueFd m_fd;
    ManualClock m_clock;
    VerificationState m_state{m_clock};
    // Lower-case hex, the form the state stores.
    std::string m_digest = sha256_hex(as_bytes(k_content));
};

// Size 17 or 15, 63 or 65 characters, or a non-hex first character are each refused before any
// hashing; only the upper-cased correct digest leads to a read.
TEST_F(VerificationStateTest, WrongSizeOrMalformedDigestIsAMismatchWithoutReading) {
    std::string upper = m_digest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string digest;
        std::uint64_t size;
        VerificationOutcome outcome;
    };
    const Case cases[] = {
        {m_digest, k_content.size() + 1, VerificationOutcome::Mismatch},
        {m_digest, k_content.size() - 1, VerificationOutcome::Mismatch},
        {m_digest.substr(1), k_content.size(), VerificationOutcome::Mismatch},
        {m_digest + "0", k_content.size(), VerificationOutcome::Mismatch},
        {"g" + m_digest.substr(1), k_content.size(), VerificationOutcome::Mismatch},
        {upper, k_content.size(), VerificationOutcome::Verified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest + " " + std::to_string(c.size));
        park();
        auto outcome = verify(c.digest, Rehash::no, c.size);
        ASSERT_TRUE(outcome) << outcome.error().text;
        EXPECT_EQ(*outcome, c.outcome);
        // The check hashes the file only in the row it verifies, so that is the only row where the
        // offset moves.
        EXPECT_EQ(was_read(), c.outcome == VerificationOutcome::Verified);
    }
    // The upper-case row is the only one that made a record, and that record holds the digest in
    // lower case.
    EXPECT_EQ(m_state.record(m_path)->sha256, m_digest); // stored lower-cased
}

// A record made at t answers without a read up to t+3599s; at 3600s, or after the file's identity
// changes, the check hashes again.
TEST_F(VerificationStateTest, AFreshRecordAnswersUntilItAgesOrTheFileChanges) {
    ASSERT_EQ(verify(m_digest), VerificationOutcome::Verified);
    const auto first = m_state.record(m_path);
    ASSERT_TRUE(first);

    park();
    // Just under the window, so the record still answers on its own.
    m_clock.advance(3599s);
    EXPECT_EQ(verify(m_digest), VerificationOutcome::Verified);
    EXPECT_FALSE(was_read());

    // rehash always reads and renews the record.
    park();
    EXPECT_EQ(verify(m_digest, Rehash::yes), VerificationOutcome::Verified);
    EXPECT_TRUE(was_read());
    // The rehash came 3599s after the first record, so its time is later.
    EXPECT_GT(m_state.record(m_path)->verified_at, first->verified_at);

    park();
    // Counted from the rehash, this is a full 3600s, so the record has aged out.
    m_clock.advance(3600s);
    EXPECT_EQ(verify(m_digest), VerificationOutcome::Verified);
    EXPECT_TRUE(was_read());

    // The same bytes with a new modification time are a changed file.
    park();
    // The access time is left as it is and only the modification time changes; the bytes stay the
    // same, so the rehash still verifies.
    const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::futimens(m_fd.get(), times), 0);
    EXPECT_EQ(verify(m_digest), VerificationOutcome::Verified);
    EXPECT_TRUE(was_read());
}

// remembers() answers from a record alone and never opens the file, so a stat by name has to match
// what was recorded through the descriptor.
TEST_F(VerificationStateTest, TheIdentityByNameIsAnsweredOnlyFromAFreshRecordOfItsOwn) {
    const auto by_name = [&] {
        return stat_protected_name(m_root, "file");
    };
    EXPECT_FALSE(m_state.remembers(m_path, by_name().value(), k_content.size(), m_digest))
        << "nothing verified yet";
    ASSERT_EQ(verify(m_digest), VerificationOutcome::Verified);
    const FileIdentity now = by_name().value();
    // The identity by name has to equal the one by descriptor, or a record made through one could
    // never be matched through the other.
    EXPECT_EQ(now, check_file_identity(m_fd.get()).value());
    // Each row changes just one field of the identity taken after verifying, so every mismatch has
    // a single cause.
    const auto with = [&](auto change) {
        FileIdentity identity = now;
        change(identity);
        return identity;
    };
    // Capitals are accepted here; a different size, a different 64-character digest, a short
    // digest, or a bumped change time, write time or file index each fail.
    const struct {
        std::string name;
        FileIdentity identity;
        std::uint64_t size;
        std::string digest;
        bool remembered;
    } cases[] = {
        {"unchanged", now, k_content.size(), m_digest, true},
        {"digest in capitals", now, k_content.size(), ascii_upper(m_digest), true},
        {"other expected size", now, k_content.size() + 1, m_digest, false},
        {"other digest", now, k_content.size(), std::string(64, 'a'), false},
        {"no digest", now, k_content.size(), "abc", false},
        {"changed", with([](FileIdentity& i) { ++i.change_time; }), k_content.size(), m_digest,
         false},
        {"rewritten", with([](FileIdentity& i) { ++i.last_write_time; }), k_content.size(),
         m_digest, false},
        {"another file", with([](FileIdentity& i) { ++i.file_index; }), k_content.size(), m_digest,
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m_state.remembers(m_path, c.identity, c.size, c.digest), c.remembered) << c.name;
    }
    // Records are kept by path, so the same identity under another path is not remembered.
    EXPECT_FALSE(m_state.remembers("/elsewhere/file", now, k_content.size(), m_digest));
    m_clock.advance(3600s);
    // Exactly 3600s after the record was made, it no longer counts.
    EXPECT_FALSE(m_state.remembers(m_path, now, k_content.size(), m_digest)) << "aged";

    // Only a plain regular file with one name has an identity by name.
    fs::create_symlink(m_temp / "file", m_temp / "link");
    fs::create_directory(m_temp / "folder");
    // After the hard link, "file" has two names, so it too has no identity by name; "missing" does
    // not exist, and "../file" lies outside the root.
    fs::create_hard_link(m_temp / "file", m_temp / "second");
    for (const char* name : {"link", "folder", "second", "file", "missing", "../file"}) {
        EXPECT_FALSE(stat_protected_name(m_root, name)) << name;
    }
}

// Stored digests are lower-cased, and a record whose digest differs from the expected one leads to
// a fresh hash; a file whose bytes no longer match loses its record.
TEST_F(VerificationStateTest, ContentMismatchDropsTheRecordAndANewDigestReplacesIt) {
    ASSERT_TRUE(m_state.remember(m_fd.get(), m_path, std::string(64, 'A')));
    EXPECT_EQ(m_state.record(m_path)->sha256, std::string(64, 'a'));
    // The recorded digest is not the expected one: the file is hashed and the record replaced.
    park();
    EXPECT_EQ(verify(m_digest), VerificationOutcome::Verified);
    EXPECT_TRUE(was_read());
    EXPECT_EQ(m_state.record(m_path)->sha256, m_digest);

    // The size stays the same, so only hashing can tell that the bytes changed.
    testing::write_file(m_temp / "file", std::string(k_content.size(), 'x'));
    EXPECT_EQ(verify(m_digest), VerificationOutcome::ContentMismatch);
    EXPECT_FALSE(m_state.record(m_path));
}

// Adding a record when the count is already at k_max_verified_records clears every record first,
// so the count falls to 1.
TEST_F(VerificationStateTest, AnInsertionAtTheBoundEmptiesTheState) {
    for (std::size_t i = 0; i < k_max_verified_records; ++i) {
        ASSERT_TRUE(m_state.remember(m_fd.get(), "/records/" + std::to_string(i), m_digest));
    }
    EXPECT_EQ(m_state.size(), k_max_verified_records);
    // Even a path already recorded empties the state first.
    ASSERT_TRUE(m_state.remember(m_fd.get(), "/records/7", m_digest));
    EXPECT_EQ(m_state.size(), 1u);
    // Equal paths meet on one record.
    ASSERT_TRUE(m_state.remember(m_fd.get(), "//records/./7/", m_digest));
    EXPECT_EQ(m_state.size(), 1u);
}

// Once the mutex is poisoned, anything that needs a record (a lookup, a rehash that would renew a
// record, remember, forget) fails or returns false; a digest the file cannot match is still
// reported as a mismatch.
TEST_F(VerificationStateTest, APoisonedLockFailsLookupsAndInsertionsButNotMismatches) {
    ASSERT_EQ(verify(m_digest), VerificationOutcome::Verified);
    poison();
    EXPECT_EQ(verify(m_digest).error().text, k_text_verification_unavailable);
    EXPECT_EQ(verify(m_digest, Rehash::yes).error().text, k_text_verification_unavailable);
    // Sixty-four zeros cannot be this file's digest, so hashing alone settles the answer as
    // ContentMismatch.
    EXPECT_EQ(verify(std::string(64, '0'), Rehash::yes), VerificationOutcome::ContentMismatch);
    EXPECT_EQ(m_state.remember(m_fd.get(), m_path, m_digest).error().text,
              k_text_verification_unavailable);
    EXPECT_FALSE(m_state.forget(m_path));
}

// This test uses the process-wide state, because renaming and deleting through the protected root
// act on that state and not on the fixture's.
TEST_F(VerificationStateTest, RenameAndDeleteForgetTheirPaths) {
    VerificationState& state = verification_state();
    ASSERT_EQ(state.verify(m_fd.get(), m_path, k_content.size(), m_digest, Rehash::no),
              VerificationOutcome::Verified);
    ASSERT_TRUE(state.record(m_path));
    UniqueFd writable = [&] {
        auto fd = open_protected_file(m_root, m_path, {Access::write});
        EXPECT_TRUE(fd);
        return std::move(*fd);
    }();
    const std::string moved = (m_temp / "moved").string();
    ASSERT_TRUE(rename_in_protected_root(m_root, writable.get(), m_path, moved, Replace::no));
    EXPECT_FALSE(state.record(m_path));

    // The record is made under the new path so the delete has a record of its own to drop.
    ASSERT_TRUE(state.remember(writable.get(), moved, m_digest));
    ASSERT_TRUE(delete_protected_file(m_root, std::move(writable), moved));
    EXPECT_FALSE(state.record(moved));
}

// A record is fresh only if the identity matches in all five fields, the digest matches exactly,
// and the age is under 3600s.
TEST(VerifiedEntryIsFresh, ComparesIdentityDigestAndAge) {
    const FileIdentity identity{1, 2, 3, 4, 5};
    const Clock::Monotonic made{std::chrono::hours(10)};
    const VerifiedFileRecord record{std::string(64, 'a'), made, identity};
    const std::string digest(64, 'a');
    EXPECT_TRUE(verified_entry_is_fresh(record, identity, digest, made + 3599s));
    EXPECT_FALSE(verified_entry_is_fresh(record, identity, digest, made + 3600s));
    // A reading before the record was made counts as no time passed.
    EXPECT_TRUE(verified_entry_is_fresh(record, identity, digest, made - 1h));
    EXPECT_FALSE(verified_entry_is_fresh(record, {1, 2, 3, 4, 6}, digest, made));
    // The comparison here is exact, so the capitals that remembers() accepts are refused at this
    // level.
    EXPECT_FALSE(verified_entry_is_fresh(record, identity, std::string(64, 'A'), made));
}

} // namespace
} // namespace orvane::storage

/*
 * Tests how loading reconciles the primary file with its journal and what each combination of the
 * two files yields. The primary is replaced by the journal's bytes in three cases: the journal is
 * alone, its previousSha256 names the primary's exact digest, or the primary cannot be opened. A
 * damaged primary is first kept as a recovery copy. Any other mismatch is a conflict and a
 * malformed journal is invalid, and both leave every file untouched. The tests also check that
 * identical files are not rewritten and how the commit record is stripped from a text.
 */
#include "student_cache_fixture.h"

namespace orvane::storage {
namespace {

using StudentCacheJournal = StudentCacheTest;

// The spacing and the order with b before a are deliberate: a primary with no commit record is
// returned as these exact bytes.
constexpr char k_plain_doc[] = R"({ "schema": 1, "entries": {"b": 2, "a": 1} })";

// Every state the two files can be in, and what a load makes of it.
TEST_F(StudentCacheJournal, ReconcilesEveryStateOfThePair) {
    const std::string old_doc = R"({"schema":1,"entries":{"v":"old"}})";
    const std::string old_primary = sealed(old_doc);
    const std::string new_entries = R"({"v":"new"})";
    const std::string new_doc = R"({"entries":{"v":"new"},"schema":1})"; // as the load returns it
    const auto journal_after = [&](std::optional<std::string> previous) {
        return sealed(journal_text(new_entries, std::move(previous)));
    };
    const auto journal_with_record = [&](std::string_view record) {
        return sealed(R"({"_cacheCommit":)" + std::string(record) + R"(,"entries":{},"schema":1})");
    };
    const std::string uuid = Uuid::new_v4().to_string();
    // The digest's letters are raised to upper case. The match against previousSha256 is exact, so
    // this case is a conflict.
    std::string upper_digest = digest(old_primary);
    for (char& c : upper_digest) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string damaged = "ORVANEXXXXXjunk";

    enum class Primary { unchanged, journal_bytes };
    struct Case {
        const char* name;
        std::optional<std::string> primary;
        std::optional<std::string> journal;
        std::string expected; // the document, "<none>", or a code
        Primary primary_after;
        bool recovery_copy;
    };
    // A digest of the old primary's bytes lets the journal replace it. A null or other digest
    // beside a readable primary is a conflict, as is a primary with another schema, while an
    // undecryptable primary is kept as a copy and replaced. The id must be a UUID string, written
    // plainly, in braces or as a URN.
    const Case cases[] = {
        {"empty", std::nullopt, std::nullopt, "<none>", Primary::unchanged, false},
        {"primary only, no commit record", sealed(k_plain_doc), std::nullopt, k_plain_doc,
         Primary::unchanged, false},
        {"primary only, with a commit record", sealed(journal_text("{}", std::nullopt)),
         std::nullopt, R"({"entries":{},"schema":1})", Primary::unchanged, false},
        {"primary only, damaged", damaged, std::nullopt, k_cache_header_invalid, Primary::unchanged,
         false},
        {"journal only, whatever it names", std::nullopt, journal_after(std::string(64, 'f')),
         new_doc, Primary::journal_bytes, false},
        {"write interrupted", old_primary, journal_after(digest(old_primary)), new_doc,
         Primary::journal_bytes, false},
        {"digest in upper case", old_primary, journal_after(upper_digest), k_cache_journal_conflict,
         Primary::unchanged, false},
        {"digest null", old_primary, journal_after(std::nullopt), k_cache_journal_conflict,
         Primary::unchanged, false},
        {"digest of another file", old_primary, journal_after(digest("other")),
         k_cache_journal_conflict, Primary::unchanged, false},
        {"damaged primary", damaged, journal_after(std::nullopt), new_doc, Primary::journal_bytes,
         true},
        {"primary sealed for another user", sealed(old_doc, m_other_user),
         journal_after(std::nullopt), new_doc, Primary::journal_bytes, true},
        {"primary of another schema", sealed(R"({"schema":2,"entries":{}})"),
         journal_after(std::nullopt), k_cache_journal_conflict, Primary::unchanged, false},
        {"journal damaged", old_primary, damaged, k_cache_journal_invalid, Primary::unchanged,
         false},
        {"journal without commit record", old_primary, sealed(old_doc), k_cache_journal_invalid,
         Primary::unchanged, false},
        {"record without previousSha256", old_primary,
         journal_with_record(R"({"id":")" + uuid + "\"}"), k_cache_journal_invalid,
         Primary::unchanged, false},
        {"previousSha256 of 63 digits", old_primary,
         journal_with_record(R"({"id":")" + uuid + R"(","previousSha256":")" +
                             std::string(63, 'a') + "\"}"),
         k_cache_journal_invalid, Primary::unchanged, false},
        {"previousSha256 not hexadecimal", old_primary,
         journal_with_record(R"({"id":")" + uuid + R"(","previousSha256":")" +
                             std::string(63, 'a') + "g\"}"),
         k_cache_journal_invalid, Primary::unchanged, false},
        {"id a number", old_primary, journal_with_record(R"({"id":1,"previousSha256":null})"),
         k_cache_journal_invalid, Primary::unchanged, false},
        {"id no UUID", old_primary,
         journal_with_record(R"({"id":"not-a-uuid","previousSha256":null})"),
         k_cache_journal_invalid, Primary::unchanged, false},
        {"id in braces, journal alone", std::nullopt,
         journal_with_record(R"({"id":"{)" + uuid + R"(}","previousSha256":null})"),
         R"({"entries":{},"schema":1})", Primary::journal_bytes, false},
        {"id as URN, journal alone", std::nullopt,
         journal_with_record(R"({"id":"urn:uuid:)" + uuid + R"(","previousSha256":null})"),
         R"({"entries":{},"schema":1})", Primary::journal_bytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so files and copies left by the previous case do
        // not count.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            std::filesystem::remove(entry.path());
        }
        if (c.primary) {
            put(k_primary_file_name, *c.primary);
        }
        if (c.journal) {
            put(k_journal_file_name, *c.journal);
        }
        auto loaded = load_student_cache(m_root, m_protect);
        const std::string outcome =
            !loaded ? loaded.error().text : (*loaded ? **loaded : std::string("<none>"));
        EXPECT_EQ(outcome, c.expected);
        // The load never rewrites or removes the journal, whatever the case.
        EXPECT_EQ(get(k_journal_file_name), c.journal);
        EXPECT_EQ(get(k_primary_file_name),
                  c.primary_after == Primary::journal_bytes ? c.journal : c.primary);
        const auto copies = recovery_payloads();
        if (c.recovery_copy) {
            EXPECT_EQ(copies, std::vector<std::string>{*c.primary});
        } else {
            EXPECT_TRUE(copies.empty());
        }
        // Counts every file left: the primary if it was given or replaced, the journal, and each
        // recovery copy. Any temporary file left behind would raise the count.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir),
                                std::filesystem::directory_iterator()),
                  (c.primary || c.primary_after == Primary::journal_bytes ? 1 : 0) +
                      (c.journal ? 1 : 0) + static_cast<int>(copies.size()))
            << "no temporary or other file is left";
    }
}

TEST_F(StudentCacheJournal, EqualFilesAreNotWrittenAgain) {
    // The digest matches no file, yet an identical primary and journal load without a conflict.
    const std::string both = sealed(journal_text("{}", digest("matches nothing")));
    put(k_primary_file_name, both);
    put(k_journal_file_name, both);
    const auto before = stamp(k_primary_file_name);
    auto loaded = load_student_cache(m_root, m_protect);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(**loaded, R"({"entries":{},"schema":1})");
    // The primary's inode and change time are unchanged, so it was not written again.
    EXPECT_EQ(stamp(k_primary_file_name), before);
}

TEST(StripCommitRecord, RemovesOnlyTheRecordAndKeepsOtherTextsAsTheyAre) {
    // Removing the record also rewrites the object compactly, with its members in ascending order.
    EXPECT_EQ(*strip_commit_record(R"({"z":1, "_cacheCommit":{}, "a":[true]})"),
              R"({"a":[true],"z":1})");
    // A text without the record keeps its spacing, and a text that is not an object is returned as
    // it is.
    EXPECT_EQ(*strip_commit_record(R"({ "z" : 1 })"), R"({ "z" : 1 })");
    EXPECT_EQ(*strip_commit_record("[1, 2]"), "[1, 2]");
    EXPECT_EQ(code_of(strip_commit_record("{")), k_cache_json_invalid);
    // This is the well-known SHA-256 digest of "abc", written in lower-case hexadecimal.
    EXPECT_EQ(file_sha256_hex(as_bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace orvane::storage

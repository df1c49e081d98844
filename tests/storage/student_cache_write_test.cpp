/*
 * Tests storing a document and rebuilding a damaged store. A store writes the journal and then the
 * primary with the same sealed bytes. Their commit record holds a new UUID and the digest of the
 * primary it replaced. A document equal by value to the stored one writes nothing, and a refused
 * document or a store in conflict changes no file. A rebuild replaces only a store whose primary
 * is damaged or whose journal conflicts or is invalid, and it keeps the replaced bytes as recovery
 * copies first.
 */
#include "storage/cache_file_read.h"
#include "storage/student_cache_rebuild.h"
#include "storage/student_cache_write.h"
#include "student_cache_fixture.h"

#include "json/reader.h"

namespace orvane::storage {
namespace {

using StudentCacheWrite = StudentCacheTest;
using StudentCacheRebuild = StudentCacheTest;

// The commit record of the stored document.
json::Value commit_record(const std::string& stored) {
    // Parses the stored text, record included. When the record is missing it returns a default
    // value, so callers still get a value after the failed expectation.
    auto value = json::parse_json_value_from_text(stored);
    EXPECT_TRUE(value);
    const json::Value* record = value->find("_cacheCommit");
    EXPECT_NE(record, nullptr);
    return record ? *record : json::Value();
}

TEST_F(StudentCacheWrite, WritesJournalThenPrimaryAndReadsBack) {
    // The first store finds no primary before it, so its previousSha256 is null.
    ASSERT_TRUE(store_student_cache(m_root, m_protect, R"({"schema":1,"entries":{}})"));
    EXPECT_EQ(get(k_journal_file_name), get(k_primary_file_name));
    const std::string stored = open_stored(k_primary_file_name);
    // Members in ascending byte order: the record first, its id before its digest.
    EXPECT_TRUE(stored.starts_with(R"({"_cacheCommit":{"id":")")) << stored;
    EXPECT_TRUE(stored.ends_with(R"(","previousSha256":null},"entries":{},"schema":1})")) << stored;
    const std::string id = *commit_record(stored).find("id")->if_string();
    // The id reads back unchanged after parsing and printing, so it is stored in the UUID's
    // canonical form.
    EXPECT_EQ(id, Uuid::parse(id)->to_string());

    // These are the raw sealed bytes of the first primary, whose digest the next record must name.
    const std::string first_primary = *get(k_primary_file_name);
    const std::string doc = R"({"schema":1,"entries":{"k":[1,"two",{"x":null}]},"extra":true})";
    ASSERT_TRUE(store_student_cache(m_root, m_protect, doc));
    EXPECT_EQ(*commit_record(open_stored(k_primary_file_name)).find("previousSha256"),
              json::Value(digest(first_primary)));
    auto loaded = load_student_cache(m_root, m_protect);
    ASSERT_TRUE(loaded);
    // The two are compared as parsed values, because the load returns members in ascending order.
    // The extra member and the nested values must survive the round trip.
    EXPECT_EQ(*json::parse_json_value_from_text(**loaded), *json::parse_json_value_from_text(doc));
    EXPECT_EQ((*loaded)->find("_cacheCommit"), std::string::npos);
}

TEST_F(StudentCacheWrite, AnUnchangedDocumentWritesNothing) {
    ASSERT_TRUE(store_student_cache(m_root, m_protect, R"({"schema":1,"entries":{"a":1,"b":2}})"));
    // These stamps record both files after the first write, and storing an equal document must
    // leave them unchanged.
    const auto journal = stamp(k_journal_file_name);
    const auto primary = stamp(k_primary_file_name);
    // The second text differs only in member order and spacing, which shows that documents are
    // compared by value.
    for (const char* same : {R"({"schema":1,"entries":{"a":1,"b":2}})",
                             R"({ "entries": {"b": 2, "a": 1}, "schema": 1 })"}) {
        ASSERT_TRUE(store_student_cache(m_root, m_protect, same));
        EXPECT_EQ(stamp(k_journal_file_name), journal);
        EXPECT_EQ(stamp(k_primary_file_name), primary);
    }
    // Different values: 1.0 is not 1, and a document with its own record is always written.
    for (const char* different : {R"({"schema":1,"entries":{"a":1.0,"b":2}})",
                                  R"({"schema":1,"entries":{"a":1.0,"b":2},"_cacheCommit":7})"}) {
        const auto before = stamp(k_primary_file_name);
        ASSERT_TRUE(store_student_cache(m_root, m_protect, different));
        EXPECT_NE(stamp(k_primary_file_name), before);
    }
    // The last document carried its own _cacheCommit of 7, yet the stored record is an object
    // again.
    EXPECT_TRUE(commit_record(open_stored(k_primary_file_name)).is_object());
}

TEST_F(StudentCacheWrite, APrimaryAloneGainsItsJournalEvenForAnEqualDocument) {
    // This is a primary with no journal. The store writes even though its document equals the
    // stored one, so that the pair becomes complete.
    put(k_primary_file_name, sealed(R"({"schema":1,"entries":{}})"));
    const std::string old_primary = *get(k_primary_file_name);
    ASSERT_TRUE(store_student_cache(m_root, m_protect, R"({"schema":1,"entries":{}})"));
    EXPECT_EQ(get(k_journal_file_name), get(k_primary_file_name));
    // The new journal's record names the digest of the primary it found.
    EXPECT_EQ(*commit_record(open_stored(k_journal_file_name)).find("previousSha256"),
              json::Value(digest(old_primary)));
}

TEST_F(StudentCacheWrite, RefusedWritesChangeNoFile) {
    struct Case {
        const char* name;
        std::string doc;
        std::string code;
    };
    const std::string frame = R"({"schema":1,"entries":{},"pad":""})";
    std::string just_fits = frame;
    // The document is ten bytes under the limit. The commit record added on storing is longer than
    // that, so the size check refuses the document once the record is in.
    just_fits.insert(just_fits.size() - 2, k_max_document_size - frame.size() - 10, 'p');
    const Case cases[] = {
        {"not JSON", "not json", k_cache_json_invalid},
        {"no object", "[]", k_cache_envelope_invalid},
        {"schema 2", R"({"schema":2,"entries":{}})", k_cache_schema_unsupported},
        {"too large once the record is added", just_fits, k_cache_plain_too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_of(store_student_cache(m_root, m_protect, c.doc)), c.code);
        // Each refused write leaves the folder empty: neither a journal nor a primary is created.
        EXPECT_TRUE(std::filesystem::is_empty(m_dir));
    }

    // A store in conflict stays as it is.
    put(k_primary_file_name, sealed(R"({"schema":1,"entries":{}})"));
    // A journal with a null previousSha256 beside a readable primary is a conflict, so the store
    // must refuse to write.
    put(k_journal_file_name, sealed(journal_text("{}", std::nullopt)));
    const auto primary = get(k_primary_file_name);
    const auto journal = get(k_journal_file_name);
    EXPECT_EQ(code_of(store_student_cache(m_root, m_protect, R"({"schema":1,"entries":{"n":1}})")),
              k_cache_journal_conflict);
    EXPECT_EQ(get(k_primary_file_name), primary);
    EXPECT_EQ(get(k_journal_file_name), journal);
}

TEST_F(StudentCacheWrite, AForeignPrimaryIsKeptThenTheJournalAndTheNewDocumentWin) {
    const std::string foreign = sealed(R"({"schema":1,"entries":{}})", m_other_user);
    put(k_primary_file_name, foreign);
    put(k_journal_file_name, sealed(journal_text(R"({"j":1})", std::nullopt)));
    const std::string journal = *get(k_journal_file_name);
    // The store keeps the undecryptable primary as a recovery copy and puts the journal in its
    // place before writing.
    ASSERT_TRUE(store_student_cache(m_root, m_protect, R"({"schema":1,"entries":{"new":1}})"));
    EXPECT_EQ(recovery_payloads(), std::vector<std::string>{foreign});
    // The new record names the journal's digest, because the journal's bytes had become the
    // primary.
    EXPECT_EQ(*commit_record(open_stored(k_primary_file_name)).find("previousSha256"),
              json::Value(digest(journal)));
}

TEST_F(StudentCacheRebuild, ReplacesOnlyADamagedStoreAfterKeepingIt) {
    struct Case {
        const char* name;
        std::optional<std::string> primary;
        std::string code;
    };
    // Only a primary that is empty, has a bad header or holds invalid JSON is replaced. A missing,
    // healthy, other-user or other-schema file, or one that does not decrypt, is refused. An
    // oversized file fails already on reading.
    const Case cases[] = {
        {"no files", std::nullopt, k_cache_read_failed},
        {"healthy", sealed(R"({"schema":1,"entries":{}})"), k_cache_recovery_not_allowed},
        {"sealed for another user", sealed(R"({"schema":1,"entries":{}})", m_other_user),
         k_cache_recovery_not_allowed},
        {"another schema", sealed(R"({"schema":2,"entries":{}})"), k_cache_recovery_not_allowed},
        {"too large to read", std::string(k_max_sealed_file_size + 1, 0x20),
         k_cache_file_too_large},
        {"empty", "", "<success>"},
        {"damaged header", "ORVANE-garbage", "<success>"},
        {"blob that does not decrypt", "ORVANEPRIV1garbage", k_cache_recovery_not_allowed},
        {"not JSON inside", sealed("{"), "<success>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            std::filesystem::remove(entry.path());
        }
        if (c.primary) {
            put(k_primary_file_name, *c.primary);
        }
        EXPECT_EQ(code_of(rebuild_student_cache_impl(m_root, m_protect)), c.code);
        // A refused rebuild leaves the primary as it was, creates no journal and keeps no recovery
        // copy.
        if (c.code != "<success>") {
            EXPECT_EQ(get(k_primary_file_name), c.primary);
            EXPECT_FALSE(get(k_journal_file_name));
            EXPECT_TRUE(recovery_payloads().empty());
            continue;
        }
        // The old bytes are kept first. The new empty document is then written to both files,
        // naming the old primary's digest.
        EXPECT_EQ(recovery_payloads(), std::vector<std::string>{*c.primary});
        EXPECT_EQ(get(k_journal_file_name), get(k_primary_file_name));
        EXPECT_EQ(*commit_record(open_stored(k_primary_file_name)).find("previousSha256"),
                  json::Value(digest(*c.primary)));
        auto loaded = load_student_cache(m_root, m_protect);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(**loaded, R"({"entries":{},"schema":1})");
        // A journal now exists: a second rebuild is refused.
        EXPECT_EQ(code_of(rebuild_student_cache_impl(m_root, m_protect)),
                  k_cache_recovery_not_allowed);
    }
}

TEST_F(StudentCacheRebuild, ADamagedPrimaryNextToAJournalIsRepairedByTheLoadNotRebuilt) {
    put(k_primary_file_name, "damaged");
    put(k_journal_file_name, sealed(journal_text(R"({"kept":true})", std::nullopt)));
    // The rebuild is refused, yet afterwards the primary equals the journal and the damaged bytes
    // are kept as a copy.
    EXPECT_EQ(code_of(rebuild_student_cache_impl(m_root, m_protect)), k_cache_recovery_not_allowed);
    EXPECT_EQ(get(k_primary_file_name), get(k_journal_file_name));
    EXPECT_EQ(recovery_payloads(), std::vector<std::string>{"damaged"});
}

// A store stuck on its journal goes on from the primary's document when that opens; it
// starts empty only when the primary is damaged or absent, and a primary that is not ours to
// replace stays as it is.
TEST_F(StudentCacheRebuild, AConflictOrAnInvalidJournalIsRebuiltFromThePrimaryWhenItOpens) {
    const std::string readable = sealed(journal_text(R"({"p":1})", std::nullopt));
    const std::string schema_two = sealed(R"({"schema":2,"entries":{}})");
    const std::string other_user = sealed(R"({"schema":1,"entries":{}})", m_other_user);
    struct Case {
        const char* name;
        std::optional<std::string> primary;
        std::string journal;
        std::string code; // empty: success
        std::vector<std::string> kept;
        const char* document; // read afterwards
    };
    // Its previousSha256 of 64 'a' digits names no primary, so loading reports a conflict.
    const std::string conflict = sealed(journal_text("{}", std::string(64, 'a')));
    // Readable, but without a commit record: not a journal this store can use.
    const std::string journal_alone = sealed(R"({"schema":1,"entries":{}})");
    // Where the primary opens, its document is kept and only the journal is saved as a copy. A
    // damaged primary is saved as well and the store starts empty. A primary of another schema or
    // another user makes the rebuild refuse.
    const Case cases[] = {
        {"conflict", readable, conflict, "", {conflict}, R"({"entries":{"p":1},"schema":1})"},
        {"invalid journal",
         readable,
         "broken journal",
         "",
         {"broken journal"},
         R"({"entries":{"p":1},"schema":1})"},
        {"invalid journal alone",
         std::nullopt,
         journal_alone,
         "",
         {journal_alone},
         R"({"entries":{},"schema":1})"},
        {"invalid journal, damaged primary",
         "damaged",
         "broken journal",
         "",
         {"broken journal", "damaged"},
         R"({"entries":{},"schema":1})"},
        {"conflict, primary of another schema",
         schema_two,
         conflict,
         k_cache_recovery_not_allowed,
         {},
         nullptr},
        {"invalid journal, primary of another user",
         other_user,
         "broken journal",
         k_cache_recovery_not_allowed,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            std::filesystem::remove(entry.path());
        }
        if (c.primary) {
            put(k_primary_file_name, *c.primary);
        }
        put(k_journal_file_name, c.journal);
        // Every case must fail to load before the rebuild, and a refused rebuild must leave that
        // same failure.
        const std::string before = code_of(load_student_cache(m_root, m_protect));
        ASSERT_NE(before, "<success>");
        const auto rebuilt = rebuild_student_cache_impl(m_root, m_protect);
        if (!c.code.empty()) {
            EXPECT_EQ(code_of(rebuilt), c.code);
            EXPECT_EQ(get(k_primary_file_name), c.primary);
            EXPECT_EQ(get(k_journal_file_name), c.journal);
            EXPECT_TRUE(recovery_payloads().empty());
            EXPECT_EQ(code_of(load_student_cache(m_root, m_protect)), before);
            continue;
        }
        ASSERT_TRUE(rebuilt) << rebuilt.error().text;
        auto kept = recovery_payloads();
        auto expected = c.kept;
        // The copies come from a directory listing whose order is unspecified, so both lists are
        // sorted before they are compared.
        std::sort(kept.begin(), kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected);
        auto loaded = load_student_cache(m_root, m_protect);
        ASSERT_TRUE(loaded) << loaded.error().text;
        EXPECT_EQ(**loaded, c.document);
        // Written again with a fresh commit record naming the primary it replaced (the readable
        // primary's own record named none).
        const json::Value stored = commit_record(open_stored(k_primary_file_name));
        // With no primary the record names none, so the expected value is a null value.
        EXPECT_EQ(*stored.find("previousSha256"),
                  c.primary ? json::Value(digest(*c.primary)) : json::Value());
    }
}

} // namespace
} // namespace orvane::storage

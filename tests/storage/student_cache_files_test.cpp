/*
 * Tests that opening a sealed cache file gives a separate error code for each way its bytes can
 * fail, and returns a good document's text unchanged. The checks run in order: length and header,
 * decryption, UTF-8, JSON, then the envelope's schema and entries. The file also checks the
 * document size limit and that sealing applies it before encryption. It checks which codes count
 * as corruption, the size limit and plain-file rule on reads, and that recovery copies keep exact
 * bytes up to their own limit without replacing an existing file.
 */
#include "storage/cache_file_read.h"
#include "student_cache_fixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace orvane::storage {
namespace {

using StudentCacheFiles = StudentCacheTest;
using testing::write_file;

TEST_F(StudentCacheFiles, OpeningASealedFileNamesWhatIsWrongWithIt) {
    const std::string header(k_sealed_header);
    struct Case {
        const char* name;
        std::string file;
        std::string expected; // the document, or a code
    };
    // The extra member and the member order must survive, because the good case expects these
    // exact bytes back.
    const std::string good = R"({"schema":1,"entries":{},"x":[1]})";
    // A file shorter than the header that is a prefix of it counts as truncated, while one
    // differing byte makes the header invalid. The schema must be the integer 1 as written, so
    // 1.0, 1e0 and "1" fail, and it is checked before the entries.
    const Case cases[] = {
        {"empty", "", k_cache_file_empty},
        {"first six header bytes", header.substr(0, 6), k_cache_file_truncated},
        {"header alone", header, k_cache_file_truncated},
        {"one other byte", "X", k_cache_header_invalid},
        {"other header", "ORVANEPRIV2" + sealed(good).substr(11), k_cache_header_invalid},
        {"header and one byte", header + "x", k_cache_decrypt_failed},
        {"sealed for another user", sealed(good, m_other_user), k_cache_decrypt_failed},
        {"not UTF-8", sealed("{\"a\":\"\xc0\xaf\"}"), k_cache_utf8_invalid},
        {"not JSON", sealed("{"), k_cache_json_invalid},
        {"not an object", sealed("[]"), k_cache_envelope_invalid},
        {"schema 1.0", sealed(R"({"schema":1.0,"entries":{}})"), k_cache_schema_unsupported},
        {"schema 1e0", sealed(R"({"schema":1e0,"entries":{}})"), k_cache_schema_unsupported},
        {"schema \"1\"", sealed(R"({"schema":"1","entries":{}})"), k_cache_schema_unsupported},
        {"schema 2", sealed(R"({"schema":2,"entries":{}})"), k_cache_schema_unsupported},
        {"neither member", sealed("{}"), k_cache_schema_unsupported},
        {"entries an array", sealed(R"({"schema":1,"entries":[]})"), k_cache_entries_invalid},
        {"good", sealed(good), good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A success yields the document and a failure yields the code text, so one comparison
        // covers both kinds of case.
        auto text = open_private_envelope(m_protect, as_bytes(c.file));
        EXPECT_EQ(text ? *text : text.error().text, c.expected);
    }
}

TEST_F(StudentCacheFiles, TheDocumentCheckBoundsTheSizeBeforeParsing) {
    const std::string frame = R"({"schema":1,"entries":{},"pad":""})";
    std::string largest = frame;
    // The frame is 34 bytes long, and inserting at size() - 2 puts the padding between the two
    // quotes of "pad". The result is still valid JSON and exactly the limit in length.
    largest.insert(largest.size() - 2, k_max_document_size - frame.size(), 'p');
    ASSERT_EQ(largest.size(), k_max_document_size);
    EXPECT_TRUE(check_student_cache_document(largest));
    // One byte over the limit fails with the size code even though the text is not JSON, so size
    // is checked before any parsing.
    EXPECT_EQ(code_of(check_student_cache_document(std::string(k_max_document_size + 1, 'x'))),
              k_cache_plain_too_large);

    // A failing document is never encrypted: with no usable key, sealing it still answers the
    // check's code, while a good document reaches encryption and fails there.
    write_file(m_temp / "not-a-folder", "");
    // The key path lies under a regular file, so no key can be made there and any encryption with
    // it fails.
    const platform::UserProtect no_key(m_temp / "not-a-folder" / "key");
    EXPECT_EQ(code_of(seal_private_envelope(no_key, "[")), k_cache_json_invalid);
    EXPECT_EQ(code_of(seal_private_envelope(no_key, R"({"schema":1,"entries":{}})")),
              k_cache_encrypt_failed);

    for (const char* code :
         {k_cache_file_empty, k_cache_file_truncated, k_cache_header_invalid, k_cache_utf8_invalid,
          k_cache_json_invalid, k_cache_entries_invalid, k_cache_envelope_invalid}) {
        EXPECT_TRUE(is_corruption_code(code)) << code;
    }
    // Decryption failure, an unsupported schema and an oversized document are not counted as
    // corruption, and neither is a bare literal or the empty string.
    for (const char* code : {k_cache_decrypt_failed, k_cache_schema_unsupported,
                             k_cache_plain_too_large, "cache_file_empty", ""}) {
        EXPECT_FALSE(is_corruption_code(code)) << code;
    }
}

TEST_F(StudentCacheFiles, ReadsAreBoundedAndOnlyOfPlainFiles) {
    // A missing file is a success that carries no bytes, not an error.
    auto absent = read_student_cache_file(m_root, k_primary_file_name);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    const auto sized = [&](std::uint64_t size) {
        // ftruncate sets the file to the exact size without writing its bytes, so large sizes cost
        // little.
        const int fd = ::open(file(k_primary_file_name).c_str(), O_CREAT | O_WRONLY, 0600);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    };
    // A file of exactly the sealed limit is read whole, and one byte more is refused with the size
    // code.
    sized(k_max_sealed_file_size);
    auto largest = read_student_cache_file(m_root, k_primary_file_name);
    ASSERT_TRUE(largest) << largest.error().text;
    EXPECT_EQ((*largest)->size(), k_max_sealed_file_size);
    sized(k_max_sealed_file_size + 1);
    EXPECT_EQ(code_of(read_student_cache_file(m_root, k_primary_file_name)),
              k_cache_file_too_large);

    std::filesystem::remove(file(k_primary_file_name));
    // A directory under the file's name counts as existing, but reading it fails because it is not
    // a plain file.
    std::filesystem::create_directory(file(k_primary_file_name));
    auto exists = student_cache_file_exists(m_root, k_primary_file_name);
    ASSERT_TRUE(exists);
    EXPECT_TRUE(*exists);
    EXPECT_EQ(code_of(read_student_cache_file(m_root, k_primary_file_name)), k_cache_read_failed);
}

TEST_F(StudentCacheFiles, RecoveryCopiesKeepTheExactBytesOfFilesOfEveryAcceptedSize) {
    // Even empty bytes produce a recovery copy, and its payload is empty.
    ASSERT_TRUE(backup_corrupt_primary(m_root, m_protect, {}));
    EXPECT_EQ(recovery_payloads(), std::vector<std::string>{""});

    // A damaged file as large as the store reads can still be kept.
    const Bytes largest(k_max_recovery_payload, 0xa5);
    ASSERT_TRUE(backup_corrupt_primary(m_root, m_protect, largest));
    EXPECT_EQ(recovery_payloads().size(), 2u);
    // A payload one byte over the limit is refused and adds no copy, so the count stays at two.
    EXPECT_EQ(code_of(backup_corrupt_primary(m_root, m_protect, Bytes(largest.size() + 1))),
              k_cache_backup_too_large);
    EXPECT_EQ(recovery_payloads().size(), 2u);

    const std::string name = new_recovery_file_name();
    EXPECT_TRUE(name.starts_with("student-cache-recovery-") && name.ends_with(".dpapi"));
    // The prefix is 23 characters and the suffix 6, which leaves 32 characters between them.
    EXPECT_EQ(name.size(), 23u + 32u + 6u);
    // Writing a recovery copy under a name that is already taken fails, and the existing file's
    // contents are left as they were.
    put(name, "taken");
    EXPECT_EQ(code_of(write_recovery_backup(m_root, m_protect, name, as_bytes("x"))),
              k_cache_backup_failed);
    EXPECT_EQ(get(name), "taken");
}

} // namespace
} // namespace orvane::storage

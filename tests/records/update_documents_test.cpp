/*
 * Checks the update feed documents read through json::read_document: Envelope, Installer and
 * Authority. Each accepts its keys in any order, refuses unknown or duplicate keys and nulls for
 * strings, and is written in declared order regardless of input order.
 */
#include "records/update_documents.h"

#include <gtest/gtest.h>

namespace orvane::records {
namespace {

// Returns "ok" or the error text, so that assertions can compare against it or search it.
template <class T>
std::string read_code(std::string_view text) {
    const auto result = json::read_document<T>(text);
    return result ? "ok" : result.error().text();
}

TEST(UpdateDocumentRecords, EnvelopeForms) {
    // The swapped key order reads, and the writer restores feed before signature.
    const auto swapped = json::read_document<Envelope>(R"({"signature":"s","feed":"f"})");
    ASSERT_TRUE(swapped);
    std::string written;
    serialize_feed_envelope(written, *swapped);
    EXPECT_EQ(written, R"({"feed":"f","signature":"s"})");

    // Whitespace around the array and between its tokens is allowed.
    const auto array = json::read_document<Envelope>(R"( [ "f" , "s" ] )");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (Envelope{"f", "s"}));

    // A short array's message mentions length, an unknown key is quoted as `x`, and a duplicate
    // names feed.
    EXPECT_NE(read_code<Envelope>(R"(["f"])").find("length"), std::string::npos);
    EXPECT_NE(read_code<Envelope>(R"(["f","s","t"])"), "ok");
    EXPECT_NE(read_code<Envelope>(R"({"feed":"f","signature":"s","x":1})").find("`x`"),
              std::string::npos);
    EXPECT_NE(read_code<Envelope>(R"({"feed":"f","feed":"f","signature":"s"})").find("feed"),
              std::string::npos);
    EXPECT_NE(read_code<Envelope>(R"({"feed":"f","signature":null})"), "ok");
}

TEST(UpdateDocumentRecords, InstallerAndAuthority) {
    // size holds the unsigned 64-bit maximum and is written between sha256 and signature.
    const auto installer = json::read_document<Installer>(
        R"({"url":"u","sha256":"h","signature":"s","size":18446744073709551615})");
    ASSERT_TRUE(installer);
    EXPECT_EQ(json::write_compact(*installer),
              R"({"url":"u","sha256":"h","size":18446744073709551615,"signature":"s"})");
    // size must be a bare non-negative integer that fits in 64 bits. A fraction, an exponent, a
    // negative, a string, an overflow and null are all refused, while 0 is accepted.
    for (const char* size : {"1.0", "1e3", "-1", "\"1\"", "18446744073709551616", "null"}) {
        EXPECT_NE(read_code<Installer>(std::string(R"({"url":"u","sha256":"h","size":)") + size +
                                       R"(,"signature":"s"})"),
                  "ok")
            << size;
    }
    EXPECT_EQ(read_code<Installer>(R"({"url":"u","sha256":"h","size":0,"signature":"s"})"), "ok");
    EXPECT_NE(read_code<Installer>(R"({"url":"u","sha256":"h","size":0,"signature":"s","x":"y"})"),
              "ok");

    // Authority also refuses extra keys, and it is written public_key first.
    EXPECT_EQ(read_code<Authority>(R"({"max_lifetime":5,"public_key":"k"})"), "ok");
    EXPECT_NE(read_code<Authority>(R"({"max_lifetime":5,"public_key":"k","a":[]})"), "ok");
    EXPECT_EQ(json::write_compact(Authority{"k", 5}), R"({"public_key":"k","max_lifetime":5})");
}

} // namespace
} // namespace orvane::records

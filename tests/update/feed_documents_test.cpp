/*
 * Checks that the feed documents are written byte for byte in one canonical form, and that the
 * readers refuse every other form with a specific code. The writers are compared with fixed texts.
 * The readers get tables of altered texts, and each result is reduced to "ok" or its error text so
 * one loop can compare every case and name the one that fails.
 */
#include "update/feed_documents.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

// Turns the reader's result into one comparable string: "ok" when an envelope was read, otherwise
// the error's code text.
std::string code_of(std::string_view text) {
    const auto envelope = check_canonical_json(as_bytes(text));
    return envelope ? "ok" : envelope.error().text;
}

TEST(FeedDocuments, CanonicalWritingIsByteExact) {
    const Authorization authorization{
        .schema = 1,
        .purpose = "orvane-nsis-release",
        .product = "app.orvane.quorvel",
        .channel = "stable",
        .target = "windows-x86_64",
        .release_sequence = 9007199254740991ULL,
        .issued_at = 0,
        .version = "1.12.0",
        .installer = {"https://h/a/b", "ab", 104857600, "q\"\\/\x7f\xc3\xa9"},
        .freshness = {"\b\t\n\f\r\x01\x1f", 604800},
    };
    EXPECT_EQ(
        canonical_authorization(authorization),
        "{\"schema\":1,\"purpose\":\"orvane-nsis-release\",\"product\":\"app.orvane.quorvel\","
        "\"channel\":\"stable\",\"target\":\"windows-x86_64\","
        "\"release_sequence\":9007199254740991,\"issued_at\":0,\"version\":\"1.12.0\","
        "\"installer\":{\"url\":\"https://h/a/b\",\"sha256\":\"ab\",\"size\":104857600,"
        "\"signature\":\"q\\\"\\\\/\x7f\xc3\xa9\"},"
        "\"freshness\":{\"public_key\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\","
        "\"max_lifetime\":604800}}\n");

    // Positional initialisation follows Feed's member order, which the expected text shows is also
    // its key order.
    const Feed feed{1, "orvane-nsis-freshness", 5, 10, 20, "QQ==", "Qg=="};
    EXPECT_EQ(canonical_feed(feed),
              "{\"schema\":1,\"purpose\":\"orvane-nsis-freshness\",\"sequence\":5,"
              "\"published_at\":10,\"expires_at\":20,\"authorization\":\"QQ==\","
              "\"authorization_signature\":\"Qg==\"}\n");
    EXPECT_EQ(canonical_envelope({"QQ==", "Qg=="}), "{\"feed\":\"QQ==\",\"signature\":\"Qg==\"}\n");
}

TEST(FeedDocuments, EnvelopeReading) {
    const std::string canonical = "{\"feed\":\"QQ==\",\"signature\":\"Qg==\"}\n";
    // An envelope of exactly 32768 bytes: 27 bytes of frame and 32741 of texts.
    const std::string largest =
        "{\"feed\":\"" + std::string(32740, 'A') + "\",\"signature\":\"B\"}\n";
    // If the envelope's frame changed length, the two size cases would no longer sit on either
    // side of the limit.
    ASSERT_EQ(largest.size(), 32768U);

    // Size is judged first, so the empty text and 32769 bytes both report a size error. The right
    // two strings in another layout give NONCANONICAL: blanks or line endings outside the frame,
    // key order, a two-element array, escapes. Anything that is not exactly one envelope gives
    // DOCUMENT_INVALID: trailing content, a byte-order mark, wrong counts, repeated or extra keys,
    // a number, bad UTF-8.
    const struct {
        const char* name;
        std::string text;
        const char* code;
    } cases[] = {
        {"canonical", canonical, "ok"},
        {"32768 bytes", largest, "ok"},
        {"32769 bytes", largest + " ", "NSIS_FEED_SIZE"},
        {"empty", "", "NSIS_FEED_SIZE"},
        {"carriage return and line feed", canonical.substr(0, canonical.size() - 1) + "\r\n",
         "NSIS_FEED_NONCANONICAL"},
        {"no final line feed", canonical.substr(0, canonical.size() - 1), "NSIS_FEED_NONCANONICAL"},
        {"two line feeds", canonical + "\n", "NSIS_FEED_NONCANONICAL"},
        {"a tab after", canonical + "\t", "NSIS_FEED_NONCANONICAL"},
        {"a blank before", " " + canonical, "NSIS_FEED_NONCANONICAL"},
        {"followed by a letter", canonical + "x", "NSIS_FEED_DOCUMENT_INVALID"},
        {"followed by a second value", canonical + "{}", "NSIS_FEED_DOCUMENT_INVALID"},
        {"byte-order mark", "\xef\xbb\xbf" + canonical, "NSIS_FEED_DOCUMENT_INVALID"},
        {"signature first", "{\"signature\":\"Qg==\",\"feed\":\"QQ==\"}\n",
         "NSIS_FEED_NONCANONICAL"},
        {"array form", "[\"QQ==\",\"Qg==\"]\n", "NSIS_FEED_NONCANONICAL"},
        {"array of one", "[\"QQ==\"]\n", "NSIS_FEED_DOCUMENT_INVALID"},
        {"array of three", "[\"QQ==\",\"Qg==\",\"Qw==\"]\n", "NSIS_FEED_DOCUMENT_INVALID"},
        {"third key", "{\"feed\":\"QQ==\",\"signature\":\"Qg==\",\"x\":null}\n",
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed repeated with the same value",
         "{\"feed\":\"QQ==\",\"feed\":\"QQ==\",\"signature\":\"Qg==\"}\n",
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"signature missing", "{\"feed\":\"QQ==\"}\n", "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed a number", "{\"feed\":1,\"signature\":\"Qg==\"}\n", "NSIS_FEED_DOCUMENT_INVALID"},
        {"a string", "\"QQ==\"\n", "NSIS_FEED_DOCUMENT_INVALID"},
        {"escaped slash", "{\"feed\":\"Q\\/==\",\"signature\":\"Qg==\"}\n",
         "NSIS_FEED_NONCANONICAL"},
        {"escaped letter", "{\"feed\":\"\\u0051Q==\",\"signature\":\"Qg==\"}\n",
         "NSIS_FEED_NONCANONICAL"},
        {"invalid UTF-8 in a string", "{\"feed\":\"\xff\",\"signature\":\"Qg==\"}\n",
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"a blank inside", "{\"feed\": \"QQ==\",\"signature\":\"Qg==\"}\n",
         "NSIS_FEED_NONCANONICAL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_of(c.text), c.code) << c.name;
    }
    // Besides the codes, a canonical envelope must hand back both strings unchanged.
    const auto envelope = check_canonical_json(as_bytes(canonical));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->feed, "QQ==");
    EXPECT_EQ(envelope->signature, "Qg==");
}

TEST(FeedDocuments, AuthorizationBoundsAndReading) {
    const auto code = [](std::string_view text) {
        const auto result = deserialize_authorization(as_bytes(text));
        return result ? std::string("ok") : result.error().text;
    };
    // Only schema and version are set. 4294967295 is the largest schema accepted, since the same
    // text with 4294967296 is refused below.
    Authorization authorization{.schema = 4294967295U, .version = "x"};
    const std::string canonical = canonical_authorization(authorization);
    EXPECT_EQ(code(canonical), "ok");
    // The empty and 8193-byte texts fail on size, while 8192 blanks pass the size test and fail as
    // a document, so the limit is exactly 8192 bytes.
    EXPECT_EQ(code(""), "NSIS_FEED_SIZE");
    EXPECT_EQ(code(std::string(8193, ' ')), "NSIS_FEED_SIZE");
    EXPECT_EQ(code(std::string(8192, ' ')), "NSIS_FEED_DOCUMENT_INVALID");
    std::string wide = canonical;
    wide.replace(wide.find("4294967295"), 10, "4294967296");
    EXPECT_EQ(code(wide), "NSIS_FEED_DOCUMENT_INVALID");
    std::string spaced = canonical;
    // A line feed after the opening brace is valid JSON whitespace, yet it is refused as not
    // canonical.
    spaced.insert(1, "\n");
    EXPECT_EQ(code(spaced), "NSIS_FEED_NONCANONICAL");
    // The nested records refuse foreign keys of their own.
    std::string nested = canonical;
    // A zero-length replace inserts the key inside the freshness record, so the outer layout stays
    // canonical.
    nested.replace(nested.find("\"max_lifetime\""), 0, "\"extra\":0,");
    EXPECT_EQ(code(nested), "NSIS_FEED_DOCUMENT_INVALID");
}

} // namespace
} // namespace orvane::update

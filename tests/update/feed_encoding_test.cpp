/*
 * Tests the strict base64 reader for feed fields, the reader for signing texts and the UTF-8
 * check. decode_feed_base64 takes a limit in decoded bytes. It reports NSIS_FEED_ENCODING_SIZE
 * when the text is empty or longer than that limit could need. It reports NSIS_FEED_ENCODING when
 * the text is malformed, or when it is short enough but decodes to more bytes than the limit.
 */
#include "support/base64.h"
#include "update/feed_encoding.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

// Reduces a decode result to "ok" or its error text for table comparison.
std::string code_of(const Result<Bytes>& result) {
    return result ? "ok" : result.error().text;
}

TEST(FeedBase64, LimitsAndForms) {
    // 42 bytes are 14 groups of three, so 56 characters, the longest text a limit of 42 allows.
    const std::string k42 = base64_encode(Bytes(42, 7)); // 56 characters
    const std::string feed_max = base64_encode(Bytes(16384, 1));
    // 16384 bytes round up to 5462 groups of four characters, giving 21848.
    ASSERT_EQ(feed_max.size(), 21848U);
    // 21848 characters that decode to 16385 and 16386 bytes: within the text limit, beyond the
    // byte limit.
    const std::string feed_16385 = base64_encode(Bytes(16385, 1));
    // Text length alone cannot reject these two, so only the decoded size can.
    const std::string feed_16386 = base64_encode(Bytes(16386, 1));
    ASSERT_EQ(feed_16385.size(), 21848U);
    ASSERT_EQ(feed_16386.size(), 21848U);

    // Traced with limit 42: 57 characters exceed 56 and fail on size, and 43 bytes encode to 60
    // characters, also a size failure. With limit 1 the text may be 4 characters long, so "AAA="
    // passes the size test and fails only when its 2 decoded bytes exceed the limit.
    const struct {
        const char* name;
        std::string text;
        std::size_t limit;
        const char* code;
    } cases[] = {
        {"empty", "", 42, "NSIS_FEED_ENCODING_SIZE"},
        {"42 bytes in 56 characters", k42, 42, "ok"},
        {"57 characters", k42 + "A", 42, "NSIS_FEED_ENCODING_SIZE"},
        {"43 bytes", base64_encode(Bytes(43, 7)), 42, "NSIS_FEED_ENCODING_SIZE"},
        {"16384 bytes", feed_max, 16384, "ok"},
        {"21849 characters", feed_max + "A", 16384, "NSIS_FEED_ENCODING_SIZE"},
        {"16385 bytes", feed_16385, 16384, "NSIS_FEED_ENCODING"},
        {"16386 bytes", feed_16386, 16384, "NSIS_FEED_ENCODING"},
        {"line break inside", "Zm9v\nYmFy", 42, "NSIS_FEED_ENCODING"},
        {"line break after", "Zm9v\n", 42, "NSIS_FEED_ENCODING"},
        {"padding missing", "Zm9vYg", 42, "NSIS_FEED_ENCODING"},
        {"non-zero trailing bits", "Zm9vYh==", 42, "NSIS_FEED_ENCODING"},
        {"URL-safe alphabet", "-_-_", 42, "NSIS_FEED_ENCODING"},
        {"only padding", "====", 42, "NSIS_FEED_ENCODING"},
        {"one byte", "AA==", 1, "ok"},
        {"two bytes, limit one", "AAA=", 1, "NSIS_FEED_ENCODING"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_of(decode_feed_base64(c.text, c.limit)), c.code) << c.name;
    }
    // Eight characters with one padding sign decode to 5 bytes, exactly the limit, so the limit is
    // inclusive.
    const auto decoded = decode_feed_base64("Zm9vYmE=", 5);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(as_text(*decoded), "fooba");
}

// A signing text must decode to 1 to 3072 bytes of valid UTF-8. 3073 bytes and the empty text fail
// on size, non-base64 text fails on encoding, and a stray 0xff byte gives NSIS_FEED_SIGNING_TEXT.
// Multibyte characters and the line feed come back intact.
TEST(FeedBase64, SigningTexts) {
    const auto code = [](const std::string& text) {
        const auto result = decode_signing_text(text);
        return result ? "ok:" + *result : result.error().text;
    };
    EXPECT_EQ(code(base64_encode(as_bytes("untrusted comment: 中文\n"))),
              "ok:untrusted comment: 中文\n");
    EXPECT_EQ(code(base64_encode(Bytes(3072, 'a'))), "ok:" + std::string(3072, 'a'));
    EXPECT_EQ(code(base64_encode(Bytes(3073, 'a'))), "NSIS_FEED_ENCODING_SIZE");
    EXPECT_EQ(code(""), "NSIS_FEED_ENCODING_SIZE");
    EXPECT_EQ(code("not base64"), "NSIS_FEED_ENCODING");
    EXPECT_EQ(code(base64_encode(Bytes{'a', 0xff, 'b'})), "NSIS_FEED_SIGNING_TEXT");
}

TEST(FeedBase64, Utf8Validity) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii\n\r\t", true},
        {"\xe4\xb8\xad\xe6\x96\x87", true}, // 中文
        {"\xf0\x9f\x98\x80", true},         // U+1F600
        {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF
        {"\xc2\x80", true},                 // U+0080
        {"\xc0\x80", false},                // overlong NUL
        {"\xc1\xbf", false},                // overlong
        {"\xe0\x80\x80", false},            // overlong three bytes
        {"\xed\xa0\x80", false},            // surrogate
        {"\xf0\x80\x80\x80", false},        // overlong four bytes
        {"\xf4\x90\x80\x80", false},        // above U+10FFFF
        {"\xf5\x80\x80\x80", false},        // lead byte out of range
        {"\x80", false},                    // lone continuation
        {"\xe4\xb8", false},                // cut short
        {"\xe4\x41\x41", false},            // continuation missing
    };
    for (const auto& c : cases) {
        // PrintToString shows the failing case's bytes escaped, since most of them are not
        // printable.
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

} // namespace
} // namespace orvane::update

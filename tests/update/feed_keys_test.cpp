/*
 * Tests the parsing of a base64-wrapped minisign public key and the check of a minisign signature
 * over feed data, comparing each result as "ok" or its error code. Each table row builds a key or
 * signature text with the test signer's options or by hand. Key rows run through parse_feed_key in
 * both the configured and the strict form. Signature rows run through verify_feed_signature with
 * data, signature and key.
 */
#include "support/base64.h"
#include "testing/minisign_signer.h"
#include "update/feed_keys.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

using orvane::testing::KeyTextOptions;
using orvane::testing::MinisignSigner;
using orvane::testing::SignatureOptions;

// Puts literal text into base64, the way key and signature fields are carried, so rows can spell
// out hand-made texts.
std::string b64(std::string_view text) {
    return base64_encode(as_bytes(text));
}

// Reduces a parse result to "ok" or its error code, so both key forms can be checked against plain
// strings in one table.
std::string key_code(const std::string& field, KeyForm form) {
    const auto result = parse_feed_key(field, form);
    return result ? "ok" : result.error().text;
}

// Each row gives the expected code for the configured and the strict form side by side. Four rows
// differ, each a text the configured form tolerates and the strict form refuses.
TEST(FeedKey, ConfiguredAndStrictForms) {
    const MinisignSigner signer;
    KeyTextOptions crlf;
    crlf.line_end = "\r\n";
    KeyTextOptions no_final;
    no_final.final_line_end = false;
    KeyTextOptions prehash_algorithm;
    prehash_algorithm.algorithm = "ED";
    KeyTextOptions short_comment;
    short_comment.comment = "untrusted comment:";
    KeyTextOptions other_comment;
    other_comment.comment = "trusted comment: x";
    KeyTextOptions bad_algorithm;
    bad_algorithm.algorithm = "Ex";

    const std::string good = signer.public_key_text();
    // The key text is a comment line and then one base64 line. 56 characters is the encoded length
    // of a 42-byte minisign key (2 algorithm bytes, 8 key id bytes, 32 key bytes), so this takes
    // the key line alone.
    const std::string line = good.substr(good.find('\n') + 1, 56);
    // One byte fewer leaves 41 bytes, which still encode to 56 characters with padding, so the row
    // fails as a key and not on size.
    Bytes key41 = *base64_decode(line);
    key41.pop_back();
    // One byte more gives 43 bytes and 60 characters, which the expected codes show fail on size
    // before any key check.
    Bytes key43 = *base64_decode(line);
    key43.push_back(0);
    // A minimal comment line for the hand-built rows, so only the key line or the line count
    // varies.
    const std::string comment = "untrusted comment: x\n";

    const struct {
        const char* name;
        std::string field;
        const char* configured;
        const char* strict;
    } cases[] = {
        {"as the tool writes it", b64(good), "ok", "ok"},
        {"carriage return line ends", signer.public_key_base64(crlf), "ok",
         "NSIS_FEED_ONLINE_KEY_INVALID"},
        {"no final line feed", signer.public_key_base64(no_final), "ok",
         "NSIS_FEED_ONLINE_KEY_INVALID"},
        {"algorithm ED", signer.public_key_base64(prehash_algorithm), "ok",
         "NSIS_FEED_KEY_INVALID"},
        {"lone carriage return in the comment", b64("untrusted comment: a\rb\n" + line + "\n"),
         "ok", "NSIS_FEED_ONLINE_KEY_INVALID"},
        {"three lines", b64(good + "x\n"), "NSIS_FEED_KEY_INVALID", "NSIS_FEED_KEY_INVALID"},
        {"one line", b64(comment), "NSIS_FEED_KEY_INVALID", "NSIS_FEED_KEY_INVALID"},
        {"comment of 18 bytes", signer.public_key_base64(short_comment), "NSIS_FEED_KEY_INVALID",
         "NSIS_FEED_KEY_INVALID"},
        {"another comment", signer.public_key_base64(other_comment), "NSIS_FEED_KEY_INVALID",
         "NSIS_FEED_KEY_INVALID"},
        {"key line of 41 bytes", b64(comment + base64_encode(key41) + "\n"),
         "NSIS_FEED_KEY_INVALID", "NSIS_FEED_KEY_INVALID"},
        {"key line of 43 bytes", b64(comment + base64_encode(key43) + "\n"),
         "NSIS_FEED_ENCODING_SIZE", "NSIS_FEED_ENCODING_SIZE"},
        {"empty key line", b64(comment + "\n"), "NSIS_FEED_ENCODING_SIZE",
         "NSIS_FEED_ENCODING_SIZE"},
        {"key line not canonical", b64(comment + line.substr(0, 55) + "\n"), "NSIS_FEED_ENCODING",
         "NSIS_FEED_ENCODING"},
        {"algorithm the verifier refuses", signer.public_key_base64(bad_algorithm),
         "NSIS_FEED_KEY_INVALID", "NSIS_FEED_KEY_INVALID"},
        {"field empty", "", "NSIS_FEED_ENCODING_SIZE", "NSIS_FEED_ENCODING_SIZE"},
        {"field not base64", good, "NSIS_FEED_ENCODING", "NSIS_FEED_ENCODING"},
        {"field not UTF-8", base64_encode(Bytes{0xc0, 0x80}), "NSIS_FEED_SIGNING_TEXT",
         "NSIS_FEED_SIGNING_TEXT"},
    };
    // Every row runs through both forms, so a leniency in the configured form cannot hide a change
    // in the strict one.
    for (const auto& c : cases) {
        EXPECT_EQ(key_code(c.field, KeyForm::configured), c.configured) << c.name;
        EXPECT_EQ(key_code(c.field, KeyForm::strict), c.strict) << c.name;
    }

    // Beyond the code, the strict parse of the untouched text must yield exactly the key the
    // signer holds.
    const auto key = parse_feed_key(b64(good), KeyForm::strict);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, signer.public_key());
}

// Same reduction as key_code, for verify_feed_signature, taking data, signature field and key
// field in that order.
std::string verify_code(std::string_view data, const std::string& signature,
                        const std::string& key) {
    const auto result = verify_feed_signature(as_bytes(data), signature, key);
    return result ? "ok" : result.error().text;
}

// Both minisign signature kinds, prehashed and legacy, must verify. Changed data or another
// signer's signature gives REJECTED, a text without a signature gives INVALID, and an undecodable
// field gives an encoding code.
TEST(FeedSignature, Codes) {
    const MinisignSigner signer;
    const MinisignSigner other;
    const std::string data = "{\"schema\":1}\n";
    SignatureOptions legacy;
    legacy.prehashed = false;
    const std::string key = signer.public_key_base64();
    const std::string signature = signer.sign_base64(as_bytes(data));
    KeyTextOptions three_lines;
    // An embedded line feed in the comment makes the key text three lines, which fails as a key
    // before the signature is looked at.
    three_lines.comment = "untrusted comment: a\nuntrusted comment: b";

    const struct {
        const char* name;
        std::string data;
        std::string signature;
        std::string key;
        const char* code;
    } cases[] = {
        {"prehashed", data, signature, key, "ok"},
        {"legacy", data, signer.sign_base64(as_bytes(data), legacy), key, "ok"},
        {"data changed", data + " ", signature, key, "NSIS_FEED_SIGNATURE_REJECTED"},
        {"another key", data, other.sign_base64(as_bytes(data)), key,
         "NSIS_FEED_SIGNATURE_REJECTED"},
        {"signature not minisign", data, b64("untrusted comment: x\n"), key,
         "NSIS_FEED_SIGNATURE_INVALID"},
        {"signature field empty", data, "", key, "NSIS_FEED_ENCODING_SIZE"},
        {"signature field not UTF-8", data, base64_encode(Bytes{0xff}), key,
         "NSIS_FEED_SIGNING_TEXT"},
        {"key not minisign", data, signature, b64("untrusted comment: x\nAAAA\n"),
         "NSIS_FEED_KEY_INVALID"},
        // The key is judged before the signature is even decoded.
        {"key and signature both broken", data, "", b64("x"), "NSIS_FEED_KEY_INVALID"},
        {"key field not base64", data, signature, "@", "NSIS_FEED_ENCODING"},
        {"key of three lines", data, signature, signer.public_key_base64(three_lines),
         "NSIS_FEED_KEY_INVALID"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_code(c.data, c.signature, c.key), c.code) << c.name;
    }
}

} // namespace
} // namespace orvane::update

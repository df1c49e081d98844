/*
 * Unit tests for parse_public_key, parse_signature and verify, run against text made by the test
 * signer. That signer can also emit altered keys, ids, comments, line ends and algorithm bytes.
 * The check helper chains the three calls, so one boolean answers whether a key text, a signature
 * text and the data are accepted together under a legacy policy. The malformed-text tests first
 * assert that an unaltered baseline parses. Each case then differs from that baseline in one way,
 * so a failure can be traced to that one change.
 */
#include "support/base64.h"
#include "testing/minisign_signer.h"
#include "update/minisign.h"

#include <gtest/gtest.h>

namespace orvane::update::minisign {
namespace {

using testing::KeyTextOptions;
using testing::MinisignSigner;
using testing::SignatureOptions;

// This is the data signed by most tests. The trailing newline is part of the signed bytes.
const std::string k_data = "the exact bytes of a signed document\n";

// Returns the error of the first parse that fails. Otherwise it returns verify's result, so a
// parse failure and a bad signature both come out false. Legacy signatures are admitted unless the
// caller says otherwise.
Result<void> check(const std::string& key_text, const std::string& signature_text,
                   std::string_view data, LegacySignatures legacy = LegacySignatures::admitted) {
    const auto key = parse_public_key(key_text);
    if (!key) {
        return std::unexpected(key.error());
    }
    const auto signature = parse_signature(signature_text);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    return verify(*key, *signature, as_bytes(data), legacy);
}

TEST(Minisign, VerifiesPrehashedAndLegacySignatures) {
    const MinisignSigner signer;
    for (const bool prehashed : {true, false}) {
        SignatureOptions options;
        options.prehashed = prehashed;
        const std::string signature = signer.sign(as_bytes(k_data), options);
        EXPECT_TRUE(check(signer.public_key_text(), signature, k_data)) << prehashed;

        std::string changed = k_data;
        // Index 3 of k_data is the space after "the" (0x20). XOR with 1 turns it into '!' (0x21),
        // keeping the length the same.
        changed[3] ^= 1;
        EXPECT_FALSE(check(signer.public_key_text(), signature, changed)) << prehashed;
        EXPECT_FALSE(check(signer.public_key_text(), signature, k_data + "x")) << prehashed;
    }
}

// Under LegacySignatures::refused, a non-prehashed signature fails even though it is correct,
// while the signer's default output still passes.
TEST(Minisign, LegacySignaturesOnlyWhenAdmitted) {
    const MinisignSigner signer;
    SignatureOptions legacy;
    legacy.prehashed = false;
    EXPECT_FALSE(check(signer.public_key_text(), signer.sign(as_bytes(k_data), legacy), k_data,
                       LegacySignatures::refused));
    EXPECT_TRUE(check(signer.public_key_text(), signer.sign(as_bytes(k_data)), k_data,
                      LegacySignatures::refused));
}

// Empty data can be signed and verified. A lone newline is a different message and must not match
// that signature.
TEST(Minisign, EmptyDataSigns) {
    const MinisignSigner signer;
    EXPECT_TRUE(check(signer.public_key_text(), signer.sign({}), ""));
    EXPECT_FALSE(check(signer.public_key_text(), signer.sign({}), "\n"));
}

TEST(Minisign, RefusesAnotherKey) {
    const MinisignSigner signer;
    const MinisignSigner other;
    const std::string signature = signer.sign(as_bytes(k_data));
    // Another key under another id, the same key under another id, and another key that claims
    // this key's id: the first two fail on the id, the last on the signature itself.
    EXPECT_FALSE(check(other.public_key_text(), signature, k_data));
    // The same key published under the id bytes 1 to 8 must fail, because the signature names the
    // signer's real id.
    EXPECT_FALSE(
        check(signer.with_key_id({1, 2, 3, 4, 5, 6, 7, 8}).public_key_text(), signature, k_data));
    EXPECT_FALSE(check(other.with_key_id(signer.key_id()).public_key_text(), signature, k_data));
}

// The global signature covers signed_trusted_comment, but the text carries trusted_comment, so
// verify must see the two differ and fail.
TEST(Minisign, TrustedCommentIsBoundByTheGlobalSignature) {
    const MinisignSigner signer;
    SignatureOptions swapped;
    swapped.trusted_comment = "timestamp:1800000000\tfile:latest.json";
    swapped.signed_trusted_comment = "timestamp:1700000000\tfile:latest.json";
    swapped.use_signed_trusted_comment = true;
    EXPECT_FALSE(check(signer.public_key_text(), signer.sign(as_bytes(k_data), swapped), k_data));

    // Tabs and any other text inside the trusted comment are signed as they stand.
    SignatureOptions tabs;
    // The tabs and spaces at both ends must survive parsing with no trimming.
    tabs.trusted_comment = "\t a \t";
    const auto parsed = parse_signature(signer.sign(as_bytes(k_data), tabs));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->trusted_comment, "\t a \t");
    EXPECT_TRUE(check(signer.public_key_text(), signer.sign(as_bytes(k_data), tabs), k_data));
}

// Key texts may use CRLF or lack a final line end. Signature texts may use CRLF or lack a final
// newline. All four variants must still verify.
TEST(Minisign, LineEndsOfKeyAndSignature) {
    const MinisignSigner signer;
    KeyTextOptions crlf;
    crlf.line_end = "\r\n";
    KeyTextOptions no_final;
    no_final.final_line_end = false;
    SignatureOptions signature_crlf;
    signature_crlf.line_end = "\r\n";
    const std::string signature = signer.sign(as_bytes(k_data));
    EXPECT_TRUE(check(signer.public_key_text(crlf), signature, k_data));
    EXPECT_TRUE(check(signer.public_key_text(no_final), signature, k_data));
    EXPECT_TRUE(
        check(signer.public_key_text(), signer.sign(as_bytes(k_data), signature_crlf), k_data));
    std::string without_final = signature;
    without_final.pop_back();
    EXPECT_TRUE(check(signer.public_key_text(), without_final, k_data));
}

TEST(Minisign, KeyAlgorithmBytes) {
    const MinisignSigner signer;
    const std::string signature = signer.sign(as_bytes(k_data));
    for (const char* algorithm : {"Ed", "ED"}) {
        KeyTextOptions options;
        options.algorithm = algorithm;
        EXPECT_TRUE(check(signer.public_key_text(options), signature, k_data)) << algorithm;
    }
    // std::string(algorithm, 2) keeps both bytes, including the NUL in "\0d", which a plain
    // C-string constructor would cut off. Lower case, a doubled 'E' and a wrong second byte must
    // all be refused.
    for (const char* algorithm : {"ed", "EE", "Ex", "\0d"}) {
        KeyTextOptions options;
        options.algorithm = std::string(algorithm, 2);
        EXPECT_FALSE(parse_public_key(signer.public_key_text(options))) << algorithm;
    }
}

TEST(Minisign, RefusesMalformedKeyTexts) {
    const MinisignSigner signer;
    const std::string good = signer.public_key_text();
    const std::string comment = "untrusted comment: k\n";
    // This takes the key line without its newline. For a text of comment length c, a newline, a
    // line of length L and a newline, the size is c+L+2, so size - c - 2 = L.
    const std::string line = good.substr(good.find('\n') + 1, good.size() - good.find('\n') - 2);
    // Dropping one byte from the decoded key gives the "41 key bytes" case, one short of the
    // length a key needs.
    Bytes short_key = *base64_decode(line);
    short_key.pop_back();
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one line", comment},
        {"three lines", good + "extra\n"},
        {"blank third line", good + "\n"},
        {"comment without prefix", "comment: k\n" + line + "\n"},
        {"prefix without blank", "untrusted comment:k\n" + line + "\n"},
        {"blank before key line", comment + " " + line + "\n"},
        {"blank after key line", comment + line + " \n"},
        {"key line without padding", comment + line.substr(0, line.size() - 1) + "\n"},
        {"41 key bytes", comment + base64_encode(short_key) + "\n"},
        {"lone carriage return", comment + line + "\r"},
    };
    // This baseline is rebuilt from the same parts as the cases, so each case fails only because
    // of its own change.
    ASSERT_TRUE(parse_public_key(comment + line + "\n"));
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_public_key(c.text)) << c.name;
    }
}

TEST(Minisign, RefusesMalformedSignatureTexts) {
    const MinisignSigner signer;
    const std::string good = signer.sign(as_bytes(k_data));
    std::vector<std::string> lines;
    // Splits on '\n'. It relies on the signer ending its text with a newline: without one, end is
    // npos, start wraps to 0 and the loop never ends.
    for (std::size_t start = 0; start < good.size();) {
        const auto end = good.find('\n', start);
        lines.push_back(good.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 4U);
    const auto join = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const auto& part : parts) {
            text += part + "\n";
        }
        return text;
    };
    const auto with = [&](std::size_t index, const std::string& replacement) {
        auto copy = lines;
        copy[index] = replacement;
        return join(copy);
    };
    // Adding one zero byte makes the signature line decode to 75 bytes. Popping one byte makes the
    // global signature 63 bytes. Replacing the second algorithm byte with 'x' makes an unknown
    // algorithm.
    Bytes long_signature = *base64_decode(lines[1]);
    long_signature.push_back(0);
    Bytes long_global = *base64_decode(lines[3]);
    long_global.pop_back();
    Bytes unknown = *base64_decode(lines[1]);
    unknown[1] = 'x';

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"three lines", join({lines[0], lines[1], lines[2]})},
        {"five lines", good + "\n"},
        {"untrusted prefix missing", with(0, "comment: x")},
        {"trusted prefix missing", with(2, "trusted: " + lines[2].substr(17))},
        {"trusted prefix in upper case", with(2, "Trusted comment: x")},
        {"signature line not base64", with(1, lines[1] + "!")},
        {"signature line of 75 bytes", with(1, base64_encode(long_signature))},
        {"unknown algorithm", with(1, base64_encode(unknown))},
        {"global signature of 63 bytes", with(3, base64_encode(long_global))},
        {"global signature with a blank", with(3, lines[3] + " ")},
    };
    ASSERT_TRUE(parse_signature(join(lines)));
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_signature(c.text)) << c.name;
    }
}

} // namespace
} // namespace orvane::update::minisign

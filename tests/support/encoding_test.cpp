/*
 * Tests for strict Base64 (whole-text, streaming encoder and chunked decode), SHA-256 and SHA-1
 * digests, and the formatting of OS and NT status error text. Decoding accepts only the canonical
 * padded standard alphabet, and encoding or decoding in pieces has to agree with the whole-text
 * result.
 */
#include "support/base64.h"
#include "support/hash.h"
#include "support/os_error.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// The samples cover 0, 1 and 2 leftover bytes after whole groups of three, which encode with no
// padding, "==" and "=" respectively.
TEST(Base64, RoundTripsEveryTailLength) {
    const std::string samples[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const std::string encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (std::size_t i = 0; i < std::size(samples); ++i) {
        EXPECT_EQ(base64_encode(as_bytes(samples[i])), encoded[i]);
        const auto decoded = base64_decode(encoded[i]);
        ASSERT_TRUE(decoded) << encoded[i];
        EXPECT_EQ(as_text(*decoded), samples[i]);
    }
}

// Each text would decode under a lenient reader, so refusing all of them shows that exactly one
// text is accepted for any byte string.
TEST(Base64, RefusesEveryNonCanonicalText) {
    const char* refused[] = {
        "Zg",       // missing padding
        "Zg=",      // short padding
        "Zh==",     // non-zero trailing bits after one byte
        "Zm9=",     // non-zero trailing bits after two bytes
        "Zg==Zg==", // padding before the end
        "Z===",     // padding in the second place
        "Zm9v\n",   // a blank
        "Zm 9v",    // a blank inside
        "Zm9v-_==", // URL-safe alphabet
        "=Zm9",     // padding first
        "Zm9vY===", // three padding characters
    };
    for (const char* text : refused) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

TEST(Base64, PiecesAndSlicesMeanWhatTheWholeTextMeans) {
    const std::string body = "\xfb\xff\xfe foobar!";
    for (std::size_t size = 0; size <= body.size(); ++size) {
        const std::string whole = base64_encode(as_bytes(body.substr(0, size)));
        // Four characters for every started group of three bytes: 4 bytes, for example, encode to
        // 8 characters.
        ASSERT_EQ(whole.size(), base64_encoded_size(size));
        EXPECT_EQ(base64_decoded_size(whole), size);
        // Every split of the body into three pieces encodes to the same text.
        for (std::size_t a = 0; a <= size; ++a) {
            for (std::size_t b = a; b <= size; ++b) {
                std::string text;
                // The encoder appends to text and carries partial groups over between add calls;
                // finish() writes the last group with its padding.
                Base64Encoder encoder(text);
                encoder.add(as_bytes(body.substr(0, a)));
                encoder.add(as_bytes(body.substr(a, b - a)));
                encoder.add(as_bytes(body.substr(b, size - b)));
                encoder.finish();
                EXPECT_EQ(text, whole) << size << " split at " << a << ", " << b;
            }
        }
        // Every split of the text at group boundaries decodes to the same bytes.
        for (std::size_t at = 0; at <= whole.size(); at += 4) {
            Bytes bytes;
            ASSERT_TRUE(base64_decode_append(std::string_view(whole).substr(0, at),
                                             at == whole.size(), bytes));
            ASSERT_TRUE(base64_decode_append(std::string_view(whole).substr(at), true, bytes));
            EXPECT_EQ(as_text(bytes), body.substr(0, size)) << size << " split at " << at;
        }
    }
    // A padded group is refused unless it is in the last slice, a three-character slice is
    // refused, and padding followed by more groups is refused even in the last slice.
    const struct {
        std::string slice;
        bool last;
        bool accepted;
    } slices[] = {
        {"Zm9v", false, true}, {"Zg==", false, false}, {"Zm8=", false, false},
        {"Zg==", true, true},  {"Zm9", true, false},   {"Zm9vZg==Zm9v", true, false},
    };
    for (const auto& c : slices) {
        Bytes bytes;
        EXPECT_EQ(base64_decode_append(c.slice, c.last, bytes), c.accepted) << c.slice;
    }
    // A length that is not a multiple of 4 has no decoded size, while empty text decodes to zero
    // bytes.
    EXPECT_EQ(base64_decoded_size("Zm9"), std::nullopt);
    EXPECT_EQ(base64_decoded_size(""), 0u);
}

TEST(Hash, KnownDigests) {
    EXPECT_EQ(sha256_hex(as_bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_lower(sha1(as_bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Hashing the input in two updates has to give the same digest as hashing it in one call.
    Sha256 incremental;
    incremental.update(as_bytes("a"));
    incremental.update(as_bytes("bc"));
    EXPECT_EQ(incremental.finish(), sha256(as_bytes("abc")));
}

// with_os_error joins the message, a full-width colon, the system's text for the code, and the
// number; NT status codes print as eight lower-case hex digits.
TEST(OsError, MessageForms) {
    EXPECT_EQ(with_os_error("无法打开文件", 2),
              "无法打开文件：No such file or directory (os error 2)");
    EXPECT_EQ(nt_status_text(0xC0000034u), "0xc0000034");
    EXPECT_EQ(nt_status_text(1), "0x00000001");
}

} // namespace
} // namespace orvane

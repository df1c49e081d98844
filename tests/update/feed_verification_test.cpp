/*
 * Tests verify_update_feed end to end and reduces each result to "ok" or its error code. A
 * FeedBuilder signs a valid envelope from a recipe, and each case changes the recipe before
 * signing, the trust setting, or the finished envelope. The envelope carries a base64 feed
 * document signed by an online key, and the feed carries a base64 authorization document signed by
 * the root key. The authorization pins the installer, the version and the online key. A precedence
 * test fixes which code wins when several rules fail, and the last tests read the updater public
 * key from a configuration text.
 */
#include "feed_builder.h"
#include "support/base64.h"
#include "support/hash.h"
#include "update/feed_verification.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

using testing::FeedBuilder;
using testing::FeedRecipe;
using testing::replace_once;

// Base64 of literal text, used to put hand-written documents or key texts straight into a field.
std::string b64(std::string_view text) {
    return base64_encode(as_bytes(text));
}

// What a case may change besides the recipe: the trust anchors and the envelope itself.
struct Setting {
    // Starts as the builder's root key text; a case overwrites it to test what the verifier
    // accepts as root key.
    std::string root_key;
    std::string host{testing::k_test_host};
    // Runs on the finished envelope after all signing, so it can break encoding or signatures
    // without anything being signed again.
    std::function<void(records::Envelope&)> edit_envelope;
};

struct Case {
    const char* name;
    // Receives the recipe before anything is signed, so its edits end up correctly signed, unlike
    // edit_envelope; code is the expected result text.
    std::function<void(FeedRecipe&, Setting&)> change;
    const char* code;
};

class FeedVerification : public ::testing::Test {
protected:
    // Each case starts from a fresh default recipe, so no case leaks into the next. The order is
    // recipe, change, build, envelope edit, because the builder signs what the recipe holds and
    // only edit_envelope acts past the signatures.
    std::string run(const Case& c) {
        FeedRecipe recipe = m_builder.recipe();
        Setting setting{m_builder.root_key_text()};
        c.change(recipe, setting);
        auto envelope = m_builder.envelope(recipe);
        if (setting.edit_envelope) {
            setting.edit_envelope(envelope);
        }
        // Trust is built from the setting rather than m_builder.trust(), so a case's root key or
        // host takes effect.
        const auto result = verify_update_feed(envelope, {setting.root_key, setting.host});
        return result ? "ok" : result.error().text;
    }

    void run_all(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            EXPECT_EQ(run(c), c.code) << c.name;
        }
    }

    // Supplies the default recipe and the root and online signers that cases point the recipe at.
    FeedBuilder m_builder;
    // A signer known to neither the trust setting nor the authorization, used to make well-formed
    // signatures that must be rejected.
    const orvane::testing::MinisignSigner m_stranger;
};

// 2^53. The rows below accept k_2_53 - 1 and reject k_2_53 for each integer they try.
constexpr std::uint64_t k_2_53 = std::uint64_t{1} << 53;

TEST_F(FeedVerification, AcceptsAValidFeedAndReturnsWhatItRead) {
    const FeedRecipe recipe = m_builder.recipe();
    const auto built = m_builder.build(recipe);
    // Uses the builder's own trust. The result holds the envelope unchanged, the parsed feed and
    // authorization, and the SHA-256 hex of each decoded document.
    const auto verified = verify_update_feed(built.envelope, m_builder.trust());
    ASSERT_TRUE(verified) << verified.error().text;
    EXPECT_EQ(verified->envelope, built.envelope);
    EXPECT_EQ(verified->feed.sequence, 5U);
    EXPECT_EQ(verified->feed.published_at, testing::k_test_now - 60);
    EXPECT_EQ(verified->authorization.version, "1.12.0");
    EXPECT_EQ(verified->authorization.installer.url,
              "https://updates.orvane.test/windows/Orvane-Setup-1.12.0-x64.exe");
    EXPECT_EQ(verified->authorization.freshness.max_lifetime, 86400U);
    // The digests are over the exact document bytes the builder wrote, so any change of form,
    // including the single final line feed checked below, changes them.
    EXPECT_EQ(verified->authorization_sha256, sha256_hex(as_bytes(built.authorization_document)));
    EXPECT_EQ(verified->feed_sha256, sha256_hex(as_bytes(built.feed_document)));
    EXPECT_TRUE(built.feed_document.ends_with("}\n"));
}

// Each row sits on an accepted limit; the matching one-past rows appear in later tests with their
// rejection codes.
TEST_F(FeedVerification, AcceptedBoundaries) {
    run_all({
        {"legacy signatures",
         [](FeedRecipe& s, Setting&) {
             // Both documents signed as legacy minisign signatures instead of prehashed ones are
             // still accepted.
             s.authorization_signature.prehashed = false;
             s.feed_signature.prehashed = false;
         },
         "ok"},
        {"size 104857600",
         [](FeedRecipe& s, Setting&) { s.authorization.installer.size = 104857600; }, "ok"},
        {"size 1", [](FeedRecipe& s, Setting&) { s.authorization.installer.size = 1; }, "ok"},
        {"max_lifetime 604800 fully used",
         [](FeedRecipe& s, Setting&) {
             // The lifetime expires_at - published_at may equal max_lifetime, here 604800 for both
             // the largest max_lifetime and the lifetime used.
             s.authorization.freshness.max_lifetime = 604800;
             s.feed.expires_at = s.feed.published_at + 604800;
         },
         "ok"},
        {"expires_at = published_at + max_lifetime",
         [](FeedRecipe& s, Setting&) {
             s.feed.expires_at = s.feed.published_at + s.authorization.freshness.max_lifetime;
         },
         "ok"},
        {"issued_at = published_at + 300",
         [](FeedRecipe& s, Setting&) { s.authorization.issued_at = s.feed.published_at + 300; },
         "ok"},
        {"published_at 0",
         [](FeedRecipe& s, Setting&) {
             // Zero is an accepted time. expires_at 1 gives a lifetime of one second, and
             // issued_at 0 equals published_at.
             s.feed.published_at = 0;
             s.feed.expires_at = 1;
             s.authorization.issued_at = 0;
         },
         "ok"},
        {"largest integers",
         [](FeedRecipe& s, Setting&) {
             // Every value is at most 2^53 - 1. published_at is 2^53 - 2 so expires_at can still
             // be one later, and issued_at then lies one second past published_at.
             s.authorization.release_sequence = k_2_53 - 1;
             s.feed.sequence = k_2_53 - 1;
             s.feed.expires_at = k_2_53 - 1;
             s.feed.published_at = k_2_53 - 2;
             s.authorization.issued_at = k_2_53 - 1;
         },
         "ok"},
        {"root key written with carriage returns and no final line end",
         [this](FeedRecipe&, Setting& t) {
             // The root key is read in the configured form, which accepts carriage-return line
             // ends and a missing final line feed; the online key rows later refuse both.
             testing::KeyTextOptions options;
             options.line_end = "\r\n";
             options.final_line_end = false;
             t.root_key = m_builder.root.public_key_base64(options);
         },
         "ok"},
        {"root key with algorithm ED",
         [this](FeedRecipe&, Setting& t) {
             // The configured form also accepts the prehashed algorithm label for the root key,
             // which the online key refuses.
             testing::KeyTextOptions options;
             options.algorithm = "ED";
             t.root_key = m_builder.root.public_key_base64(options);
         },
         "ok"},
        {"version 0.0.0",
         [](FeedRecipe& s, Setting&) {
             s.authorization.version = "0.0.0";
             // The URL must name the version, so changing the version alone would fail the pin;
             // the URL is rebuilt for the same host and new version.
             s.authorization.installer.url = expected_installer_url(testing::k_test_host, "0.0.0");
         },
         "ok"},
    });
}

TEST_F(FeedVerification, EnvelopeEncodingAndFeedDocument) {
    run_all({
        {"feed empty",
         [](FeedRecipe&, Setting& t) {
             // Envelope edits come after signing, so these rows reach the decoding of the feed
             // field with no signature in play.
             t.edit_envelope = [](records::Envelope& e) {
                 e.feed.clear();
             };
         },
         "NSIS_FEED_ENCODING_SIZE"},
        {"feed of 21849 characters",
         [](FeedRecipe&, Setting& t) {
             t.edit_envelope = [](records::Envelope& e) {
                 // Base64 of 16385 bytes is 21848 characters (5462 groups of four), so 21849 is
                 // one past the next row's length and fails on length alone.
                 e.feed = std::string(21849, 'A');
             };
         },
         "NSIS_FEED_ENCODING_SIZE"},
        {"feed decoding to 16385 bytes",
         [](FeedRecipe&, Setting& t) {
             t.edit_envelope = [](records::Envelope& e) {
                 // 21848 characters pass the length check, yet decoding to 16385 bytes gives
                 // NSIS_FEED_ENCODING rather than the size code.
                 e.feed = base64_encode(Bytes(16385, ' '));
             };
         },
         "NSIS_FEED_ENCODING"},
        {"feed with a line break",
         [](FeedRecipe&, Setting& t) {
             t.edit_envelope = [](records::Envelope& e) {
                 // Base64 with an embedded line feed is refused; whitespace is not skipped.
                 e.feed.insert(8, "\n");
             };
         },
         "NSIS_FEED_ENCODING"},
        {"feed without padding",
         [](FeedRecipe& s, Setting& t) {
             // A length that is no multiple of three, so the text carries padding.
             s.edit_feed_document = [](std::string d) {
                 // Spaces are appended until the length is no multiple of three, so the base64
                 // must end in '=' padding.
                 while (d.size() % 3 == 0) {
                     d += ' ';
                 }
                 return d;
             };
             t.edit_envelope = [](records::Envelope& e) {
                 // With the padding stripped the text's length is no multiple of four, and this
                 // unpadded base64 is refused.
                 while (e.feed.ends_with('=')) {
                     e.feed.pop_back();
                 }
             };
         },
         "NSIS_FEED_ENCODING"},
        {"feed not JSON",
         [](FeedRecipe&, Setting& t) {
             t.edit_envelope = [](records::Envelope& e) {
                 // Valid base64 of text that is not JSON fails at the document step.
                 e.feed = b64("schema=1\n");
             };
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed with an additional member",
         [](FeedRecipe& s, Setting&) {
             // These rows edit the document text before it is signed, so the signature stays valid
             // and only the document rules can fail.
             s.edit_feed_document = replace_once("{\"schema\":1,", "{\"schema\":1,\"x\":0,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed schema 4294967296",
         [](FeedRecipe& s, Setting&) {
             // 4294967296 is 2^32. Though below 2^53, it is refused at the document step rather
             // than with NSIS_FEED_INTEGER_INVALID.
             s.edit_feed_document = replace_once("\"schema\":1,", "\"schema\":4294967296,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed sequence negative",
         [](FeedRecipe& s, Setting&) {
             // A minus sign, like the fraction in the next row, leaves no whole non-negative
             // number, and the reader refuses it.
             s.edit_feed_document = replace_once("\"sequence\":5,", "\"sequence\":-5,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed sequence with a fraction",
         [](FeedRecipe& s, Setting&) {
             s.edit_feed_document = replace_once("\"sequence\":5,", "\"sequence\":5.0,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed member repeated",
         [](FeedRecipe& s, Setting&) {
             // A repeated member is refused even when both copies hold the same value.
             s.edit_feed_document =
                 replace_once("\"sequence\":5,", "\"sequence\":5,\"sequence\":5,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed member missing",
         [](FeedRecipe& s, Setting&) {
             // The member is removed with its comma, so the JSON stays well formed and only the
             // missing member fails.
             s.edit_feed_document = replace_once("\"sequence\":5,", "");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed followed by text",
         [](FeedRecipe& s, Setting&) {
             s.edit_feed_document = [](std::string d) {
                 // Any text after the document, even after its final line feed, is refused at
                 // reading.
                 return d + "x";
             };
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed members in another order",
         [](FeedRecipe& s, Setting&) {
             // From here on the document reads correctly but differs byte for byte from what the
             // writer produces; member order is part of that form.
             s.edit_feed_document =
                 replace_once("\"schema\":1,\"purpose\":\"orvane-nsis-freshness\"",
                              "\"purpose\":\"orvane-nsis-freshness\",\"schema\":1");
         },
         "NSIS_FEED_NONCANONICAL"},
        {"feed as an array",
         [](FeedRecipe& s, Setting&) {
             // Captures the recipe by reference and reads s.feed when called, writing the same
             // values as an array in member order. The expected code is NONCANONICAL, not
             // DOCUMENT_INVALID.
             s.edit_feed_document = [&s](std::string) {
                 const auto& f = s.feed;
                 return "[1,\"orvane-nsis-freshness\",5," + std::to_string(f.published_at) + "," +
                        std::to_string(f.expires_at) + ",\"" + f.authorization + "\",\"" +
                        f.authorization_signature + "\"]\n";
             };
         },
         "NSIS_FEED_NONCANONICAL"},
        {"feed without final line feed",
         [](FeedRecipe& s, Setting&) {
             s.edit_feed_document = [](std::string d) {
                 // The canonical document ends in exactly one line feed; dropping it, doubling it,
                 // or putting a carriage return before it each fails.
                 d.pop_back();
                 return d;
             };
         },
         "NSIS_FEED_NONCANONICAL"},
        {"feed with two line feeds",
         [](FeedRecipe& s, Setting&) {
             s.edit_feed_document = [](std::string d) {
                 return d + "\n";
             };
         },
         "NSIS_FEED_NONCANONICAL"},
        {"feed ending in carriage return and line feed",
         [](FeedRecipe& s, Setting&) {
             s.edit_feed_document = [](std::string d) {
                 d.insert(d.size() - 1, "\r");
                 return d;
             };
         },
         "NSIS_FEED_NONCANONICAL"},
        {"feed with a blank",
         [](FeedRecipe& s, Setting&) {
             // A single space after a colon is enough to differ from the compact form.
             s.edit_feed_document = replace_once("\"schema\":1", "\"schema\": 1");
         },
         "NSIS_FEED_NONCANONICAL"},
        {"feed with an escape the writer would not write",
         [](FeedRecipe& s, Setting&) {
             s.edit_feed_document = replace_once("orvane-nsis", "\\u006frvane-nsis");
         },
         "NSIS_FEED_NONCANONICAL"},
    });
}

TEST_F(FeedVerification, AuthorizationDocumentAndRootSignature) {
    run_all({
        {"authorization empty",
         [](FeedRecipe& s, Setting&) {
             // fill_authorization is turned off so the field set next is what the case relies on.
             s.fill_authorization = false;
             s.feed.authorization = "";
         },
         "NSIS_FEED_ENCODING_SIZE"},
        {"authorization of 10925 characters",
         [](FeedRecipe& s, Setting&) {
             s.fill_authorization = false;
             // Base64 of 8193 bytes is 10924 characters (2731 groups of four), so 10925 is one
             // past the next row and fails on length alone.
             s.feed.authorization = std::string(10925, 'A');
         },
         "NSIS_FEED_ENCODING_SIZE"},
        {"authorization decoding to 8193 bytes",
         [](FeedRecipe& s, Setting&) {
             s.fill_authorization = false;
             // 10924 characters pass the length check but decode to 8193 bytes, refused with
             // NSIS_FEED_ENCODING.
             s.feed.authorization = base64_encode(Bytes(8193, ' '));
         },
         "NSIS_FEED_ENCODING"},
        {"authorization signed by the online key",
         [this](FeedRecipe& s, Setting&) { s.authorization_signer = &m_builder.online; },
         "NSIS_FEED_SIGNATURE_REJECTED"},
        {"authorization signed by another key",
         [this](FeedRecipe& s, Setting&) { s.authorization_signer = &m_stranger; },
         "NSIS_FEED_SIGNATURE_REJECTED"},
        {"authorization trusted comment swapped",
         [](FeedRecipe& s, Setting&) {
             // The signature covers a different trusted comment than the one written in it, so the
             // minisign global signature over the comment fails.
             s.authorization_signature.use_signed_trusted_comment = true;
             s.authorization_signature.signed_trusted_comment = "another comment";
         },
         "NSIS_FEED_SIGNATURE_REJECTED"},
        {"authorization signature not minisign",
         [](FeedRecipe& s, Setting&) {
             s.fill_authorization_signature = false;
             // The text decodes to UTF-8 but has no minisign signature line, giving
             // SIGNATURE_INVALID rather than REJECTED.
             s.feed.authorization_signature = b64("untrusted comment: x\nAAAA\n");
         },
         "NSIS_FEED_SIGNATURE_INVALID"},
        {"authorization signature not UTF-8",
         [](FeedRecipe& s, Setting&) {
             s.fill_authorization_signature = false;
             // Bytes 0xfe and 0xff never occur in UTF-8, so the decoded signature text fails
             // before it is parsed.
             s.feed.authorization_signature = base64_encode(Bytes{0xfe, 0xff});
         },
         "NSIS_FEED_SIGNING_TEXT"},
        {"authorization signature empty",
         [](FeedRecipe& s, Setting&) {
             s.fill_authorization_signature = false;
             s.feed.authorization_signature = "";
         },
         "NSIS_FEED_ENCODING_SIZE"},
        {"root key empty", [](FeedRecipe&, Setting& t) { t.root_key = ""; },
         "NSIS_FEED_ENCODING_SIZE"},
        {"root key not a key", [](FeedRecipe&, Setting& t) { t.root_key = b64("hello\n"); },
         "NSIS_FEED_KEY_INVALID"},
        {"authorization with an additional member",
         [](FeedRecipe& s, Setting&) {
             // Unknown members are refused both at the top level of the authorization and, in the
             // next row, inside installer.
             s.edit_authorization_document =
                 replace_once("{\"schema\":1,", "{\"schema\":1,\"x\":1,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"installer with an additional member",
         [](FeedRecipe& s, Setting&) {
             s.edit_authorization_document =
                 replace_once("\"installer\":{", "\"installer\":{\"x\":1,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"freshness size written as a string",
         [](FeedRecipe& s, Setting&) {
             // A number written as a string is a type error at the document step.
             s.edit_authorization_document =
                 replace_once("\"max_lifetime\":86400", "\"max_lifetime\":\"86400\"");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"authorization with its installer members reordered",
         [](FeedRecipe& s, Setting&) {
             s.edit_authorization_document = [](std::string d) {
                 // Move "size" after "signature" inside the installer record.
                 const auto size_at = d.find(",\"size\":");
                 // Searching from size_at + 1 skips the comma that starts the slice. The slice
                 // keeps that leading comma, so putting it back before the closing brace leaves
                 // valid JSON.
                 const auto size_end = d.find(',', size_at + 1);
                 const std::string size = d.substr(size_at, size_end - size_at);
                 d.erase(size_at, size.size());
                 // The first closing brace after "installer" is taken as the end of the installer
                 // record, so size becomes its last member.
                 const auto close = d.find('}', d.find("\"installer\""));
                 d.insert(close, size);
                 return d;
             };
         },
         "NSIS_FEED_NONCANONICAL"},
        {"authorization with an escaped slash",
         [](FeedRecipe& s, Setting&) {
             // JSON allows \/ for a slash, so the value is unchanged but the bytes differ from
             // what the writer emits.
             s.edit_authorization_document = replace_once("https://", "https:\\/\\/");
         },
         "NSIS_FEED_NONCANONICAL"},
    });
}

TEST_F(FeedVerification, ScopeVersionIntegersAndPin) {
    // Adapts a change of the recipe alone to the Case signature, leaving the trust setting as
    // built.
    const auto scope = [](auto change) {
        return [change](FeedRecipe& s, Setting&) {
            change(s);
        };
    };
    run_all({
        {"authorization schema 2", scope([](FeedRecipe& s) { s.authorization.schema = 2; }),
         "NSIS_FEED_SCOPE_REJECTED"},
        {"authorization purpose",
         scope([](FeedRecipe& s) { s.authorization.purpose = "orvane-nsis-freshness"; }),
         "NSIS_FEED_SCOPE_REJECTED"},
        {"product in another case",
         scope([](FeedRecipe& s) { s.authorization.product = "App.orvane.quorvel"; }),
         "NSIS_FEED_SCOPE_REJECTED"},
        {"channel", scope([](FeedRecipe& s) { s.authorization.channel = "beta"; }),
         "NSIS_FEED_SCOPE_REJECTED"},
        {"target", scope([](FeedRecipe& s) { s.authorization.target = "windows-aarch64"; }),
         "NSIS_FEED_SCOPE_REJECTED"},
        {"feed schema 2", scope([](FeedRecipe& s) { s.feed.schema = 2; }),
         "NSIS_FEED_SCOPE_REJECTED"},
        {"feed purpose", scope([](FeedRecipe& s) { s.feed.purpose = "orvane-nsis-release"; }),
         "NSIS_FEED_SCOPE_REJECTED"},
        {"version with a pre-release part",
         scope([](FeedRecipe& s) { s.authorization.version = "1.12.0-beta"; }),
         "NSIS_FEED_VERSION_INVALID"},
        {"version with a build part",
         scope([](FeedRecipe& s) { s.authorization.version = "1.12.0+7"; }),
         "NSIS_FEED_VERSION_INVALID"},
        {"version with a leading v",
         scope([](FeedRecipe& s) { s.authorization.version = "v1.12.0"; }),
         "NSIS_FEED_VERSION_INVALID"},
        {"version with a leading zero",
         scope([](FeedRecipe& s) { s.authorization.version = "1.012.0"; }),
         "NSIS_FEED_VERSION_INVALID"},
        {"version of two numbers", scope([](FeedRecipe& s) { s.authorization.version = "1.12"; }),
         "NSIS_FEED_VERSION_INVALID"},
        {"version major 2^53",
         scope([](FeedRecipe& s) { s.authorization.version = "9007199254740992.0.0"; }),
         "NSIS_FEED_INTEGER_INVALID"},
        {"release_sequence 0", scope([](FeedRecipe& s) { s.authorization.release_sequence = 0; }),
         "NSIS_FEED_INTEGER_INVALID"},
        {"release_sequence 2^53",
         scope([](FeedRecipe& s) { s.authorization.release_sequence = k_2_53; }),
         "NSIS_FEED_INTEGER_INVALID"},
        {"issued_at 2^53", scope([](FeedRecipe& s) { s.authorization.issued_at = k_2_53; }),
         "NSIS_FEED_INTEGER_INVALID"},
        {"sequence 0", scope([](FeedRecipe& s) { s.feed.sequence = 0; }),
         "NSIS_FEED_INTEGER_INVALID"},
        {"published_at 2^53", scope([](FeedRecipe& s) { s.feed.published_at = k_2_53; }),
         "NSIS_FEED_INTEGER_INVALID"},
        {"expires_at 2^64-1", scope([](FeedRecipe& s) { s.feed.expires_at = UINT64_MAX; }),
         "NSIS_FEED_INTEGER_INVALID"},
        {"url on another host", scope([](FeedRecipe& s) {
             // The host must match exactly; a name that merely begins with the expected host is
             // refused.
             s.authorization.installer.url =
                 expected_installer_url("updates.orvane.test.evil", "1.12.0");
         }),
         "NSIS_FEED_PIN_INVALID"},
        {"url over http", scope([](FeedRecipe& s) {
             // Only the scheme differs from the expected URL; http is refused.
             s.authorization.installer.url =
                 "http://updates.orvane.test/windows/Orvane-Setup-1.12.0-x64.exe";
         }),
         "NSIS_FEED_PIN_INVALID"},
        {"url with upper-case letters", scope([](FeedRecipe& s) {
             // Only the W differs, so the path is compared with case intact.
             s.authorization.installer.url =
                 "https://updates.orvane.test/Windows/Orvane-Setup-1.12.0-x64.exe";
         }),
         "NSIS_FEED_PIN_INVALID"},
        {"url naming another version", scope([](FeedRecipe& s) {
             // The URL must name the authorization's own version, not merely some well-formed one.
             s.authorization.installer.url = expected_installer_url(testing::k_test_host, "1.12.1");
         }),
         "NSIS_FEED_PIN_INVALID"},
        {"sha256 with an upper-case letter", scope([](FeedRecipe& s) {
             // The first lower-case hex letter is made upper-case. The digest names the same
             // bytes, but only the lower-case form passes.
             auto& digest = s.authorization.installer.sha256;
             digest[digest.find_first_of("abcdef")] = 'A';
         }),
         "NSIS_FEED_PIN_INVALID"},
        {"sha256 of 63 characters",
         scope([](FeedRecipe& s) { s.authorization.installer.sha256.pop_back(); }),
         "NSIS_FEED_PIN_INVALID"},
        {"size 0", scope([](FeedRecipe& s) { s.authorization.installer.size = 0; }),
         "NSIS_FEED_PIN_INVALID"},
        {"size 104857601", scope([](FeedRecipe& s) { s.authorization.installer.size = 104857601; }),
         "NSIS_FEED_PIN_INVALID"},
        {"max_lifetime 0", scope([](FeedRecipe& s) { s.authorization.freshness.max_lifetime = 0; }),
         "NSIS_FEED_PIN_INVALID"},
        {"max_lifetime 604801",
         scope([](FeedRecipe& s) { s.authorization.freshness.max_lifetime = 604801; }),
         "NSIS_FEED_PIN_INVALID"},
        {"installer signature not UTF-8", scope([](FeedRecipe& s) {
             // A lone 0xc3 starts a two-byte UTF-8 sequence with nothing after it, so the decoded
             // text is invalid.
             s.fill_installer_signature = false;
             s.authorization.installer.signature = base64_encode(Bytes{0xc3});
         }),
         "NSIS_FEED_SIGNING_TEXT"},
        {"installer signature not base64", scope([](FeedRecipe& s) {
             s.fill_installer_signature = false;
             // The space and the length make this text undecodable as base64.
             s.authorization.installer.signature = "not base64";
         }),
         "NSIS_FEED_ENCODING"},
        // Only the form of the package signature is tested here, not what it signs.
        {"installer signature not minisign", scope([](FeedRecipe& s) {
             s.fill_installer_signature = false;
             // Text that decodes to valid UTF-8 passes even though it holds no minisign signature.
             s.authorization.installer.signature = b64("anything");
         }),
         "ok"},
    });
}

TEST_F(FeedVerification, KeysFeedSignatureAndLifetime) {
    // Same key material as the root signer under another key id, to show that separation compares
    // the keys themselves.
    const orvane::testing::MinisignSigner root_again =
        m_builder.root.with_key_id({9, 9, 9, 9, 9, 9, 9, 9});
    run_all({
        {"online key with carriage returns",
         [](FeedRecipe& s, Setting&) { s.online_key_text.line_end = "\r\n"; },
         "NSIS_FEED_ONLINE_KEY_INVALID"},
        {"online key without final line feed",
         [](FeedRecipe& s, Setting&) { s.online_key_text.final_line_end = false; },
         "NSIS_FEED_ONLINE_KEY_INVALID"},
        {"online key with algorithm ED",
         [](FeedRecipe& s, Setting&) { s.online_key_text.algorithm = "ED"; },
         "NSIS_FEED_KEY_INVALID"},
        {"online key of three lines",
         [](FeedRecipe& s, Setting&) {
             // An embedded line feed in the comment makes the key text three lines, which both key
             // forms refuse.
             s.online_key_text.comment = "untrusted comment: a\nuntrusted comment: b";
         },
         "NSIS_FEED_KEY_INVALID"},
        {"online key empty",
         [](FeedRecipe& s, Setting&) {
             // fill_online_key is turned off so the empty value set next is the one checked.
             s.fill_online_key = false;
             s.authorization.freshness.public_key = "";
         },
         "NSIS_FEED_ENCODING_SIZE"},
        {"online key equal to the root key under another id and comment",
         [&root_again](FeedRecipe& s, Setting&) {
             // The online key and feed signer both use the root key under another id and comment.
             // Every signature is then valid and only the separation rule can fail.
             s.online_key = &root_again;
             s.feed_signer = &root_again;
             s.online_key_text.comment = "untrusted comment: online";
         },
         "NSIS_FEED_KEYS_NOT_SEPARATE"},
        {"online key equal to the root key",
         [this](FeedRecipe& s, Setting&) {
             // Here the online key is the root signer itself, with the default text.
             s.online_key = &m_builder.root;
             s.feed_signer = &m_builder.root;
         },
         "NSIS_FEED_KEYS_NOT_SEPARATE"},
        {"feed signed by the root key",
         [this](FeedRecipe& s, Setting&) { s.feed_signer = &m_builder.root; },
         "NSIS_FEED_SIGNATURE_REJECTED"},
        {"feed signature bytes altered",
         [](FeedRecipe&, Setting& t) {
             t.edit_envelope = [](records::Envelope& e) {
                 // Flip a bit of the Ed25519 signature inside the signature line.
                 const std::string line(as_text(*base64_decode(e.signature)));
                 // The second line of the signature text holds algorithm, key id and signature
                 // bytes; byte 20 lies past the 2 algorithm and 8 key id bytes.
                 const auto start = line.find('\n') + 1;
                 const auto end = line.find('\n', start);
                 auto bytes = *base64_decode(line.substr(start, end - start));
                 bytes[20] ^= 1;
                 // The rest of the text is rebuilt unchanged, so only the signature check can
                 // fail.
                 e.signature = b64(line.substr(0, start) + base64_encode(bytes) + line.substr(end));
             };
         },
         "NSIS_FEED_SIGNATURE_REJECTED"},
        {"feed signature missing",
         [](FeedRecipe& s, Setting& t) {
             // The builder leaves the signature unfilled and the envelope field is then emptied,
             // so an empty field reaches the decoder.
             s.fill_feed_signature = false;
             t.edit_envelope = [](records::Envelope& e) {
                 e.signature = "";
             };
         },
         "NSIS_FEED_ENCODING_SIZE"},
        {"feed signature not minisign",
         [](FeedRecipe&, Setting& t) {
             t.edit_envelope = [](records::Envelope& e) {
                 // Decodable text with no minisign signature line gives SIGNATURE_INVALID.
                 e.signature = b64("x\n");
             };
         },
         "NSIS_FEED_SIGNATURE_INVALID"},
        {"expires_at = published_at",
         [](FeedRecipe& s, Setting&) { s.feed.expires_at = s.feed.published_at; },
         "NSIS_FEED_LIFETIME_INVALID"},
        {"expires_at before published_at",
         [](FeedRecipe& s, Setting&) { s.feed.expires_at = s.feed.published_at - 1; },
         "NSIS_FEED_LIFETIME_INVALID"},
        {"lifetime one second above max_lifetime",
         [](FeedRecipe& s, Setting&) {
             // The default max_lifetime plus one second; the boundary itself is accepted in the
             // boundary test.
             s.feed.expires_at = s.feed.published_at + s.authorization.freshness.max_lifetime + 1;
         },
         "NSIS_FEED_LIFETIME_INVALID"},
        {"issued_at = published_at + 301",
         [](FeedRecipe& s, Setting&) { s.authorization.issued_at = s.feed.published_at + 301; },
         "NSIS_FEED_LIFETIME_INVALID"},
    });
}

// When several rules are broken, the earliest step's code wins.
TEST_F(FeedVerification, PrecedenceWhenSeveralRulesFail) {
    // Read together, these rows order the checks: document reading, canonical form, root signature
    // on the authorization, authorization reading, scope, version, integers, pins, installer
    // signature text, online key form, key separation, feed signature, lifetime.
    run_all({
        {"extra member and a blank in the feed",
         [](FeedRecipe& s, Setting&) {
             // The document step wins, so the blank is never reported.
             s.edit_feed_document = replace_once("{\"schema\":1,", "{ \"x\":0,\"schema\":1,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed non-canonical and authorization badly signed",
         [this](FeedRecipe& s, Setting&) {
             // The doubled line feed is reported before the stranger's signature on the
             // authorization is checked.
             s.edit_feed_document = [](std::string d) {
                 return d + "\n";
             };
             s.authorization_signer = &m_stranger;
         },
         "NSIS_FEED_NONCANONICAL"},
        {"authorization signed by the online key and out of scope",
         [this](FeedRecipe& s, Setting&) {
             // The authorization signature is checked before its contents, so neither the channel
             // nor the size is reported.
             s.authorization_signer = &m_builder.online;
             s.authorization.channel = "beta";
             s.authorization.installer.size = 0;
         },
         "NSIS_FEED_SIGNATURE_REJECTED"},
        {"authorization badly signed and not readable",
         [this](FeedRecipe& s, Setting&) {
             s.authorization_signer = &m_stranger;
             // The signature is checked over the raw bytes before they are read as JSON.
             s.edit_authorization_document = [](std::string) {
                 return std::string("nonsense\n");
             };
         },
         "NSIS_FEED_SIGNATURE_REJECTED"},
        {"authorization document invalid and out of scope",
         [](FeedRecipe& s, Setting&) {
             // Reading the authorization comes before judging its scope.
             s.authorization.channel = "beta";
             s.edit_authorization_document =
                 replace_once("{\"schema\":1,", "{\"schema\":1,\"x\":1,");
         },
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"feed scope and version",
         [](FeedRecipe& s, Setting&) {
             // Feed scope comes before the version check.
             s.feed.purpose = "other";
             s.authorization.version = "1.12";
         },
         "NSIS_FEED_SCOPE_REJECTED"},
        {"version changed without its url",
         [](FeedRecipe& s, Setting&) { s.authorization.version = "1.12.0-rc.1"; },
         "NSIS_FEED_VERSION_INVALID"},
        {"version invalid and sequence 0",
         [](FeedRecipe& s, Setting&) {
             // The version is judged before the integer limits.
             s.authorization.version = "1.12";
             s.feed.sequence = 0;
         },
         "NSIS_FEED_VERSION_INVALID"},
        {"sequence 0 and size 0",
         [](FeedRecipe& s, Setting&) {
             // Integer limits come before the installer pins.
             s.feed.sequence = 0;
             s.authorization.installer.size = 0;
         },
         "NSIS_FEED_INTEGER_INVALID"},
        {"pin and installer signature",
         [](FeedRecipe& s, Setting&) {
             // Pins are judged before the installer signature text.
             s.authorization.freshness.max_lifetime = 0;
             s.fill_installer_signature = false;
             s.authorization.installer.signature = "";
         },
         "NSIS_FEED_PIN_INVALID"},
        {"installer signature and online key",
         [](FeedRecipe& s, Setting&) {
             // The installer signature text is judged before the online key's form.
             s.fill_installer_signature = false;
             s.authorization.installer.signature = base64_encode(Bytes{0xff});
             s.online_key_text.line_end = "\r\n";
         },
         "NSIS_FEED_SIGNING_TEXT"},
        {"online key and keys not separate",
         [this](FeedRecipe& s, Setting&) {
             // The online key's strict form is checked before its separation from the root key.
             s.online_key = &m_builder.root;
             s.online_key_text.final_line_end = false;
         },
         "NSIS_FEED_ONLINE_KEY_INVALID"},
        {"keys not separate and feed signed by the root key",
         [this](FeedRecipe& s, Setting&) {
             // Separation is checked before the feed signature, which here the stranger made.
             s.online_key = &m_builder.root;
             s.feed_signer = &m_stranger;
         },
         "NSIS_FEED_KEYS_NOT_SEPARATE"},
        {"feed badly signed and lifetime broken",
         [this](FeedRecipe& s, Setting&) {
             // The feed signature is checked before the lifetime.
             s.feed_signer = &m_builder.root;
             s.feed.expires_at = s.feed.published_at;
         },
         "NSIS_FEED_SIGNATURE_REJECTED"},
    });
}

// read_updater_public_key returns the string at plugins.updater.pubkey whatever the layout. Text
// that is not JSON gives CONFIG_INVALID, and a missing member or a value of the wrong type gives
// KEY_MISSING.
TEST(UpdaterPublicKey, ReadFromTheConfigurationText) {
    const struct {
        const char* name;
        std::string configuration;
        const char* expected;
    } cases[] = {
        {"present",
         R"({"version":"1.11.8","plugins":{"updater":{"pubkey":"S0VZ","endpoints":[]}}})", "S0VZ"},
        {"indented with a final line feed",
         "{\n  \"plugins\": {\n    \"updater\": {\n      \"pubkey\": \"S0VZ\"\n    }\n  }\n}\n",
         "S0VZ"},
        {"empty key is returned as it is", R"({"plugins":{"updater":{"pubkey":""}}})", ""},
        {"not JSON", R"({"plugins":)", "NSIS_FEED_CONFIG_INVALID"},
        {"empty text", "", "NSIS_FEED_CONFIG_INVALID"},
        {"no plugins", R"({"updater":{"pubkey":"S0VZ"}})", "NSIS_FEED_KEY_MISSING"},
        {"no updater", R"({"plugins":{}})", "NSIS_FEED_KEY_MISSING"},
        {"updater not an object", R"({"plugins":{"updater":["pubkey"]}})", "NSIS_FEED_KEY_MISSING"},
        {"top level an array", R"([{"plugins":{"updater":{"pubkey":"S0VZ"}}}])",
         "NSIS_FEED_KEY_MISSING"},
        {"pubkey a number", R"({"plugins":{"updater":{"pubkey":5}}})", "NSIS_FEED_KEY_MISSING"},
        {"pubkey null", R"({"plugins":{"updater":{"pubkey":null}}})", "NSIS_FEED_KEY_MISSING"},
    };
    for (const auto& c : cases) {
        const auto key = read_updater_public_key(c.configuration);
        // Success is compared by the returned key and failure by the error code, in the same
        // column.
        EXPECT_EQ(key ? *key : key.error().text, c.expected) << c.name;
    }
}

TEST(UpdaterPublicKey, AnEmptyKeyFailsAtTheFirstSignatureCheck) {
    const FeedBuilder builder;
    // An empty pubkey is read without error. It fails only when used as the root key, with the
    // same size code as an empty root key.
    const auto key = read_updater_public_key(R"({"plugins":{"updater":{"pubkey":""}}})");
    ASSERT_TRUE(key);
    const auto verified =
        verify_update_feed(builder.envelope(builder.recipe()), {*key, testing::k_test_host});
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, "NSIS_FEED_ENCODING_SIZE");
}

} // namespace
} // namespace orvane::update

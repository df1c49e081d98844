// Arbitrary bytes into the feed verification: whatever arrives must end in a verified feed or
// in one of the feed's own codes, never in a crash or another text. The first byte chooses
// what the rest is: the bytes of "latest.json"; a Feed document that the target signs with the
// online key; or an Authorization document that it signs with the root key and wraps in a
// valid, signed Feed, so that the rules behind both signatures are reached too.
// fuzz-libs: orvane_update
#include "support/base64.h"
#include "update/feed_codes.h"
#include "update/feed_documents.h"
#include "update/feed_freshness.h"
#include "update/feed_verification.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <string_view>

namespace fuzz {

using namespace orvane;
using namespace orvane::update;

// The host and the clock are fixed, so verifying a given input never depends on the machine or the
// time it runs.
constexpr std::string_view k_host = "updates.orvane.test";
constexpr std::uint64_t k_now = 1750000000;

// Fixed test keys, so that the seed corpus can name the online key and stay valid across runs.
struct Key {
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 8> id{};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, EVP_PKEY_free};
    std::string public_base64;

    // The seed is one byte repeated 32 times, giving a fixed Ed25519 key. The public key is laid
    // out as "Ed", the 8-byte id and the 32 raw key bytes (42 bytes), base64-encoded under an
    // untrusted comment line, and the whole text is base64-encoded once more, the form FeedTrust
    // is given.
    Key(std::uint8_t fill, std::uint8_t id_fill) {
        seed.fill(fill);
        id.fill(id_fill);
        pkey.reset(
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
        std::array<std::uint8_t, 32> raw{};
        std::size_t length = raw.size();
        if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), raw.data(), &length) != 1) {
            std::abort();
        }
        Bytes line{'E', 'd'};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), raw.begin(), raw.end());
        const std::string text = "untrusted comment: fuzz key\n" + base64_encode(line) + "\n";
        public_base64 = base64_encode(as_bytes(text));
    }

    // Ed25519 signs the message in one pass, so no digest is passed to EVP_DigestSignInit. An
    // empty message still gets a non-null pointer to a static byte. Any failure aborts, since a
    // target that cannot sign would only ever test rejected signatures.
    std::array<std::uint8_t, 64> ed25519(ByteView message) const {
        std::array<std::uint8_t, 64> signature{};
        std::size_t length = signature.size();
        static const std::uint8_t empty = 0;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool ok =
            context != nullptr &&
            EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey.get()) == 1 &&
            EVP_DigestSign(context, signature.data(), &length,
                           message.empty() ? &empty : message.data(), message.size()) == 1;
        EVP_MD_CTX_free(context);
        if (!ok) {
            std::abort();
        }
        return signature;
    }

    // A legacy minisign signature text, base64 (the verifier admits it beside the prehashed
    // form, and it spares the digest).
    std::string sign(std::string_view data) const {
        const auto signature = ed25519(as_bytes(data));
        // The signature line is "Ed", the key id and the 64-byte signature: 74 bytes.
        Bytes line{'E', 'd'};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), signature.begin(), signature.end());
        const std::string comment = "fuzz";
        // The global signature covers the first signature followed by the trusted comment text,
        // which binds the comment to that signature.
        Bytes global_message(signature.begin(), signature.end());
        global_message.insert(global_message.end(), comment.begin(), comment.end());
        const auto global = ed25519(global_message);
        const std::string text = "untrusted comment: s\n" + base64_encode(line) +
                                 "\ntrusted comment: " + comment + "\n" + base64_encode(global) +
                                 "\n";
        return base64_encode(as_bytes(text));
    }
};

// Different seeds and ids keep the root and online keys apart.
const Key& root_key() {
    static const Key key(0x11, 0xa1);
    return key;
}

const Key& online_key() {
    static const Key key(0x22, 0xb2);
    return key;
}

// Every text that verify_update_feed or check_canonical_json may give for a refused feed; any
// other text aborts the run.
bool is_feed_code(std::string_view text) {
    static constexpr std::string_view codes[] = {
        k_feed_size,
        k_feed_document_invalid,
        k_feed_noncanonical,
        k_feed_encoding_size,
        k_feed_encoding,
        k_feed_signing_text,
        k_feed_key_invalid,
        k_feed_online_key_invalid,
        k_feed_signature_invalid,
        k_feed_signature_rejected,
        k_feed_scope_rejected,
        k_feed_version_invalid,
        k_feed_integer_invalid,
        k_feed_pin_invalid,
        k_feed_keys_not_separate,
        k_feed_lifetime_invalid,
    };
    for (const auto code : codes) {
        if (text == code) {
            return true;
        }
    }
    return false;
}

// The state check may add rollback, future and expiry codes to the feed's own.
bool is_state_code(std::string_view text) {
    return is_feed_code(text) || text == k_feed_version_rollback || text == k_feed_future ||
           text == k_feed_expired_or_clock_invalid;
}

void expect(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "update feed fuzz: %s\n", what);
        std::abort();
    }
}

void check_envelope(const records::Envelope& envelope) {
    // Trust rests on the root public key and the fixed host.
    const FeedTrust trust{root_key().public_base64, k_host};
    const auto verified = verify_update_feed(envelope, trust);
    if (!verified) {
        expect(is_feed_code(verified.error().text), "verify_update_feed gave a foreign text");
        return;
    }
    // A success must carry the very envelope that went in.
    expect(verified->envelope == envelope, "the verified feed holds another envelope");
    // Only feeds that pass the stateless check reach the state check, which runs at the fixed
    // clock with an empty optional and a fixed version text.
    const auto accepted = verify_update_feed_state(envelope, trust, k_now, std::nullopt, "1.11.8");
    if (!accepted) {
        expect(is_state_code(accepted.error().text),
               "verify_update_feed_state gave a foreign text");
        return;
    }
    // A watermark taken from an accepted state must record the clock the check was given.
    expect(new_watermark(*accepted).observed_at == k_now, "the watermark left the clock");
}

std::string signed_feed_around(const std::string& authorization_document) {
    // Sequence 1, published at the fixed clock and expiring an hour (3600 s) later. The fuzzed
    // document is the authorization, carried base64-encoded inside the feed and signed with the
    // root key.
    const Feed feed{
        .schema = 1,
        .purpose = std::string(k_feed_purpose),
        .sequence = 1,
        .published_at = k_now,
        .expires_at = k_now + 3600,
        .authorization = base64_encode(as_bytes(authorization_document)),
        .authorization_signature = root_key().sign(authorization_document),
    };
    // The canonical text is what the caller then signs with the online key.
    return canonical_feed(feed);
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzz;
    // An empty input has no selector byte.
    if (size == 0) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // The first byte modulo 3 picks the mode: a first byte of 7 gives 1, a Feed document signed as
    // it stands.
    switch (data[0] % 3) {
    case 0: {
        // Mode 0 reads the bytes as latest.json; its own refusals must also be feed codes.
        const auto envelope = check_canonical_json(as_bytes(rest));
        if (!envelope) {
            expect(is_feed_code(envelope.error().text), "check_canonical_json gave a foreign text");
            return 0;
        }
        check_envelope(*envelope);
        return 0;
    }
    case 1:
        // Mode 1: signing with the online key makes the signature valid, so the checks past it see
        // the fuzzed Feed.
        check_envelope({base64_encode(as_bytes(rest)), online_key().sign(rest)});
        return 0;
    default: {
        // Mode 2 wraps the fuzzed bytes as a root-signed authorization inside a valid feed.
        const std::string feed = signed_feed_around(rest);
        check_envelope({base64_encode(as_bytes(feed)), online_key().sign(feed)});
        return 0;
    }
    }
}

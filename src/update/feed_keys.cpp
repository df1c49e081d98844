/*
 * Turns the feed's base64 key and signature fields into minisign values and maps each refusal to a
 * feed code. parse_feed_key returns the raw Ed25519 key bytes, which verify_update_feed uses to
 * compare the root and online keys. verify_feed_signature decodes a key field and a signature
 * field and checks the signature over the given data.
 */
#include "update/feed_keys.h"

#include "update/feed_codes.h"
#include "update/feed_encoding.h"

#include <algorithm>

namespace orvane::update {

Result<minisign::Ed25519Key> parse_feed_key(std::string_view field, KeyForm form) {
    const auto text = decode_signing_text(field);
    if (!text) {
        return std::unexpected(text.error());
    }
    // In the strict form, a carriage return anywhere or a missing final line feed refuses the key
    // before the lines are split.
    if (form == KeyForm::strict &&
        (text->find('\r') != std::string::npos || !text->ends_with('\n'))) {
        return fail_code(k_feed_online_key_invalid);
    }
    const auto lines = minisign::split_lines(*text);
    // Exactly two lines are allowed, and the first must open with the untrusted-comment prefix.
    if (lines.size() != 2 || !lines[0].starts_with(minisign::k_untrusted_prefix)) {
        return fail_code(k_feed_key_invalid);
    }
    const auto key_bytes = decode_feed_base64(lines[1], k_key_line_limit);
    if (!key_bytes) {
        return std::unexpected(key_bytes.error());
    }
    // decode_feed_base64 bounds only from above; this refuses anything shorter, so the key line
    // decodes to exactly 42 bytes.
    if (key_bytes->size() < k_key_line_limit) {
        return fail_code(k_feed_key_invalid);
    }
    // In the strict form, the first two decoded bytes must be 'E' and 'd'.
    if (form == KeyForm::strict && ((*key_bytes)[0] != 'E' || (*key_bytes)[1] != 'd')) {
        return fail_code(k_feed_key_invalid);
    }
    // The whole text must also pass minisign's own parser, so any key accepted here is one
    // verify_feed_signature can read too.
    if (!minisign::parse_public_key(*text)) {
        return fail_code(k_feed_key_invalid);
    }
    minisign::Ed25519Key key{};
    // Only the last key.size() bytes of the 42 are kept, so keys that differ only in the leading
    // bytes compare equal.
    std::copy(key_bytes->end() - static_cast<std::ptrdiff_t>(key.size()), key_bytes->end(),
              key.begin());
    return key;
}

Result<void> verify_feed_signature(ByteView data, std::string_view signature_field,
                                   std::string_view key_field) {
    const auto key_text = decode_signing_text(key_field);
    if (!key_text) {
        return std::unexpected(key_text.error());
    }
    const auto key = minisign::parse_public_key(*key_text);
    if (!key) {
        return fail_code(k_feed_key_invalid);
    }
    const auto signature_text = decode_signing_text(signature_field);
    if (!signature_text) {
        return std::unexpected(signature_text.error());
    }
    const auto signature = minisign::parse_signature(*signature_text);
    if (!signature) {
        return fail_code(k_feed_signature_invalid);
    }
    // Legacy signatures are admitted here.
    if (!minisign::verify(*key, *signature, data, minisign::LegacySignatures::admitted)) {
        return fail_code(k_feed_signature_rejected);
    }
    return {};
}

} // namespace orvane::update

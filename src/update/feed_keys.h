// Keys and signatures as the feed carries them: base64 fields holding minisign texts. Reads
// the root and online keys with the feed's line and comment rules and verifies a signature
// field over data, mapping every refusal to its feed code.
#pragma once

#include "support/bytes.h"
#include "support/result.h"
#include "update/minisign.h"

#include <string_view>

namespace orvane::update {

// The online key must be written exactly as the signing tool writes it (line feeds only, a
// final line feed, algorithm "Ed"); the configured root key is held to the looser form.
enum class KeyForm { configured, strict };

// The 32-byte Ed25519 key of a public-key field; or a code of the base64 rule,
// "NSIS_FEED_SIGNING_TEXT", "NSIS_FEED_ONLINE_KEY_INVALID" (strict only) or
// "NSIS_FEED_KEY_INVALID".
[[nodiscard]] Result<minisign::Ed25519Key> parse_feed_key(std::string_view field, KeyForm form);

// Verifies the signature field over the data under the key field, the legacy algorithm admitted
// beside the prehashed one; or a code of the base64 rule, "NSIS_FEED_SIGNING_TEXT",
// "NSIS_FEED_KEY_INVALID", "NSIS_FEED_SIGNATURE_INVALID" or "NSIS_FEED_SIGNATURE_REJECTED".
[[nodiscard]] Result<void> verify_feed_signature(ByteView data, std::string_view signature_field,
                                                 std::string_view key_field);

} // namespace orvane::update

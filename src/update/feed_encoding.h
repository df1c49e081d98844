// The feed's base64 and signing-text rules: every base64 text of the feed is bounded before it
// is decoded and must be the one form the encoder writes, and key and signature texts must be
// UTF-8.
#pragma once

#include "support/bytes.h"
#include "support/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::update {

// Decoded-size limits of the feed's base64 texts.
inline constexpr std::size_t k_feed_document_limit = 16384;
inline constexpr std::size_t k_authorization_document_limit = 8192;
inline constexpr std::size_t k_signing_text_limit = 3072;
inline constexpr std::size_t k_key_line_limit = 42;

// The bytes of a canonical base64 text that decodes to 1 to `limit` bytes; or
// "NSIS_FEED_ENCODING_SIZE" (empty, or longer than the longest encoding of the limit) or
// "NSIS_FEED_ENCODING".
[[nodiscard]] Result<Bytes> decode_feed_base64(std::string_view text, std::size_t limit);

// A key or signature field: decode_feed_base64 with the signing-text limit, then UTF-8
// ("NSIS_FEED_SIGNING_TEXT").
[[nodiscard]] Result<std::string> decode_signing_text(std::string_view field);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

} // namespace orvane::update

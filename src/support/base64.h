// Standard base64 (RFC 4648 alphabet with padding), strict on reading: every text that decodes
// is the one this encoder would have written, so signed documents have one form only.
#pragma once

#include "support/bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

std::string base64_encode(ByteView data);

// Refuses characters outside the alphabet, blanks, missing or extra padding and non-zero
// trailing bits.
std::optional<Bytes> base64_decode(std::string_view text);

} // namespace orvane

// Locating a value inside a generic JSON value by a JSON pointer (RFC 6901), and reading the
// UUID text found there. Both only look: nothing is kept and nothing is changed.
#pragma once

#include "support/result.h"
#include "support/uuid.h"

#include "json/value.h"
#include <string_view>

namespace orvane::json {

// The one answer to every failed UUID read: the emergency catalog turns it into its own
// failure unchanged, and which case occurred is deliberately not told.
inline constexpr std::string_view k_emergency_catalog_invalid = "EMERGENCY_CATALOG_INVALID";

// The value `pointer` designates in `root`, or nullptr when it designates nothing. The empty
// pointer designates `root`; any other must begin with "/". In each token "~1" becomes "/"
// before "~0" becomes "~". An array index is ASCII digits without sign or leading zero
// ("0" itself excepted) and below the length, so "-" selects nothing.
const Value* find_pointer(const Value& root, std::string_view pointer);

// The UUID held as a string at `pointer`: 32 hex digits, the hyphenated 36, that in braces, or
// "urn:uuid:" (lower case) and the 36; nothing trimmed. The octets follow the text's order.
[[nodiscard]] Result<Uuid> json_uuid_field(const Value& root, std::string_view pointer);

} // namespace orvane::json

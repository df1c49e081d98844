// Making text safe to hand to a consumer that requires well-formed UTF-8 (the page's
// JavaScript, which would otherwise fail to parse an answer at all).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// `text` with every byte sequence that is not well-formed UTF-8 (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF) replaced by U+FFFD, one replacement per maximal
// ill-formed subpart as the Unicode standard recommends. Well-formed text comes back as is.
std::string replace_invalid_utf8(std::string_view text);

} // namespace orvane

// Small text rules shared by readers of outside text: UTF-8 validity, trimming of Unicode
// white space and ASCII-only case folding. They never allocate beyond their result and never
// reinterpret bytes beyond what they check.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence).
bool is_valid_utf8(std::string_view text);

// `text` without the Unicode white-space characters (the White_Space property: tab to carriage
// return, blank, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) at either end. The caller passes valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Whether `text` holds any of those white-space characters anywhere; bytes that are not
// UTF-8 are not white space.
bool contains_unicode_space(std::string_view text);

// A copy with "A" to "Z" turned into "a" to "z"; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// A copy with "a" to "z" turned into "A" to "Z"; every other byte unchanged.
std::string ascii_upper(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD, the way a lossy decoder shows
// bytes that are not text (one replacement per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

} // namespace orvane

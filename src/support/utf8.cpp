/*
 * Repairs text for consumers that need well-formed UTF-8 by scanning it sequence by sequence.
 * sequence_at reports either a positive length to copy or a negative length to replace with a
 * single replacement.
 */
#include "support/utf8.h"

#include <cstdint>

namespace orvane {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or the length of its maximal ill-formed
// subpart (at least 1) as a negative number.
long sequence_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    // Only the second byte gets the lead-specific range; later bytes need just the continuation
    // pattern 10xxxxxx. The loop also stops at the end of text, so a truncated sequence counts as
    // ill-formed.
    std::size_t good = 1;
    while (good < length && at + good < text.size()) {
        const auto next = static_cast<std::uint8_t>(text[at + good]);
        const bool fits = good == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
        if (!fits) {
            break;
        }
        ++good;
    }
    // For F0 90 80 41, good reaches 3 before 41 fails, so -3 is returned. Those three bytes become
    // one replacement, and 41 is then copied.
    return good == length ? static_cast<long>(length) : -static_cast<long>(good);
}

} // namespace

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const long length = sequence_at(text, at);
        if (length > 0) {
            out.append(text.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            out.append(k_replacement);
            at += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

} // namespace orvane

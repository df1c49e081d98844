/*
 * Checks, trims, searches and repairs UTF-8 by walking it one sequence at a time through
 * valid_sequence, which measures either a well-formed sequence or the invalid stretch to skip.
 * decode turns a measured sequence into a code point for the White_Space test. utf8_lossy copies
 * valid sequences and emits one replacement per invalid stretch. The ASCII case helpers touch only
 * the letters A to Z and a to z.
 */
#include "support/text.h"

#include <cstdint>

namespace orvane {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `text`, or 0 with `bad` set to the
// length of its maximal invalid subpart (at least 1).
std::size_t valid_sequence(std::string_view text, std::size_t& bad) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(text[i]);
    };
    // text must be non-empty, because byte(0) is read unchecked; every caller loops only while
    // text still has bytes.
    const std::uint8_t lead = byte(0);
    bad = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // Lead bytes C0, C1 and F5 to FF fall to the final else and are invalid on their own, with bad
    // left at 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte gets a narrowed range. After E0 it must be A0 to BF, which excludes
        // overlong forms, and after ED it must be 80 to 9F, which excludes surrogates. F0 and F4
        // likewise bound the four-byte forms from below and above.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) {
            // bad counts the bytes that were still acceptable, so a cut-off E2 82 gives bad 2 and
            // is replaced once as a whole.
            bad = i;
            return 0;
        }
        const std::uint8_t next = byte(i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            bad = i;
            return 0;
        }
    }
    return length;
}

// The code point of a valid sequence of `length` bytes.
char32_t decode(std::string_view text, std::size_t length) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(text[i]);
    };
    if (length == 1) {
        return byte(0);
    }
    // The mask keeps the payload bits of the lead byte. For C2 A0, length 2 gives mask 0x1F, so
    // 0x02 shifted left by 6 and joined with 0x20 yields 0xA0.
    char32_t point = byte(0) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        point = point << 6 | (byte(i) & 0x3F);
    }
    return point;
}

bool is_white_space(char32_t point) {
    return (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 || point == 0xA0 ||
           point == 0x1680 || (point >= 0x2000 && point <= 0x200A) || point == 0x2028 ||
           point == 0x2029 || point == 0x202F || point == 0x205F || point == 0x3000;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t bad = 0;
        const std::size_t length = valid_sequence(text, bad);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::string_view trim_unicode_space(std::string_view text) {
    // From the front: one code point at a time.
    while (!text.empty()) {
        std::size_t bad = 0;
        const std::size_t length = valid_sequence(text, bad);
        if (length == 0 || !is_white_space(decode(text, length))) {
            break;
        }
        text.remove_prefix(length);
    }
    // From the back: step over continuation bytes to the start of the last code point.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Stepping back over at most three continuation bytes keeps last within four bytes. A tail
        // that is not exactly one valid sequence, such as a stray continuation byte, stops the
        // trim.
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 &&
               text.size() - start < 4) {
            --start;
        }
        const std::string_view last = text.substr(start);
        std::size_t bad = 0;
        const std::size_t length = valid_sequence(last, bad);
        if (length != last.size() || !is_white_space(decode(last, length))) {
            break;
        }
        text.remove_suffix(last.size());
    }
    return text;
}

bool contains_unicode_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t bad = 0;
        const std::size_t length = valid_sequence(text, bad);
        if (length != 0 && is_white_space(decode(text, length))) {
            return true;
        }
        // On an invalid sequence bad is at least 1, so the loop always advances.
        text.remove_prefix(length != 0 ? length : bad);
    }
    return false;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t length = valid_sequence(bytes, bad);
        if (length == 0) {
            // Each maximal invalid subpart becomes one replacement. E0 80 yields two: E0 alone
            // fails because 80 is below its second-byte range, and 80 then cannot start a
            // sequence.
            out.append(k_replacement);
            bytes.remove_prefix(bad);
            continue;
        }
        out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

} // namespace orvane

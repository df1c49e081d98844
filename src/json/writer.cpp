/*
 * Turns Value trees into JSON text, compact or indented. Compact text is written in one pass:
 * compact_size_bound computes an upper bound of the length, append_raw reserves it, and
 * write_compact_raw writes straight into that memory, so the bound must never be smaller than what
 * is written. Writer streams values: each begin call pushes a member count onto m_counts and each
 * end call pops it, before_value derives commas and indentation from those counts, and write_key
 * sets m_after_key so the next value follows the key directly. The free to_* and append_*
 * functions wrap these paths.
 */
#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvane::json {
namespace {

// For each byte below 0x20, the letter of its short escape, or 0 for the \u00XX form.
constexpr std::array<char, 0x20> k_short_escapes = [] {
    std::array<char, 0x20> table{};
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    return table;
}();

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Whether any of eight bytes needs an escape, by the bit tricks that test all bytes of a word
// at once: strings are mostly long runs that need none, and this copies them a word a time.
bool word_needs_escape(std::uint64_t word) {
    constexpr std::uint64_t k_ones = 0x0101010101010101u;
    constexpr std::uint64_t k_highs = 0x8080808080808080u;
    // Subtracting 0x20 from each byte sets that byte's high bit when it was below 0x20; masking
    // with ~word drops bytes that already had the high bit set, so bytes of 0x80 and above never
    // count.
    const std::uint64_t below_space = (word - k_ones * 0x20) & ~word & k_highs;
    // XOR with the repeated character zeroes exactly the bytes equal to it, turning the match into
    // the zero-byte test below.
    const std::uint64_t quote = word ^ (k_ones * '"');
    const std::uint64_t backslash = word ^ (k_ones * '\\');
    const std::uint64_t has_quote = (quote - k_ones) & ~quote & k_highs;
    const std::uint64_t has_backslash = (backslash - k_ones) & ~backslash & k_highs;
    return (below_space | has_quote | has_backslash) != 0;
}

// Length of the leading run of `text` that needs no escape.
std::size_t plain_run(std::string_view text) {
    std::size_t i = 0;
    // Written as size - i so it cannot overflow; i never exceeds size. memcpy avoids an unaligned
    // load, and byte order does not matter because the test only asks whether any byte matches.
    while (text.size() - i >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        if (word_needs_escape(word)) {
            break;
        }
        i += 8;
    }
    // Finishes byte by byte: the tail shorter than eight bytes, or the flagged word, to find the
    // exact byte that needs an escape.
    while (i < text.size() && !needs_escape(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    return i;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // 20 digits fit the largest unsigned value, and a sign plus 19 digits fit the smallest signed
    // one.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_compact_value(std::string& out, const Value& value);

// An upper bound of a value's compact text (numbers counted at their longest), so that the
// output grows once instead of being copied each time it doubles. Reserved bytes that are
// never written are never touched.
std::size_t escaped_size(std::string_view text) {
    std::size_t extra = text.size() + 2;
    while (!text.empty()) {
        const std::size_t run = plain_run(text);
        if (run == text.size()) {
            break;
        }
        extra += 5;
        text.remove_prefix(run + 1);
    }
    return extra;
}

std::size_t compact_size_bound(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Boolean:
        // "false" is the longest of the three words.
        return 5;
    case Value::Kind::Number:
        // Covers the 25 bytes of write_float_raw and the 20 of an integer.
        return 32;
    case Value::Kind::String:
        return escaped_size(*value.if_string());
    case Value::Kind::Array: {
        std::size_t size = 2;
        for (const auto& element : *value.if_array()) {
            // One comma per element, one more than needed.
            size += compact_size_bound(element) + 1;
        }
        return size;
    }
    case Value::Kind::Object: {
        std::size_t size = 2;
        for (const auto& [key, member] : *value.if_object()) {
            // Colon and comma per member.
            size += escaped_size(key) + compact_size_bound(member) + 2;
        }
        return size;
    }
    }
    return 0;
}

// The compact form written straight into memory reserved by compact_size_bound.
// Writes at most `bound` bytes at the end of `out` through `write(char*) -> char*`. The
// buffer grows geometrically: resize_and_overwrite alone would reserve exactly what each call
// needs, copying the whole text again on every append.
template <class Write>
void append_raw(std::string& out, std::size_t bound, Write write) {
    const std::size_t start = out.size();
    // Doubling capacity when the bound does not fit keeps repeated appends amortised.
    if (start + bound > out.capacity()) {
        out.reserve(std::max(start + bound, 2 * out.capacity()));
    }
    // The size becomes the returned length, so the bytes reserved beyond the written end are
    // dropped.
    out.resize_and_overwrite(start + bound, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(write(data + start) - data);
    });
}

char* write_escape(char* p, unsigned char c) {
    *p++ = '\\';
    if (c == '"' || c == '\\') {
        *p++ = static_cast<char>(c);
    } else if (k_short_escapes[c] != 0) {
        *p++ = k_short_escapes[c];
    } else {
        constexpr char k_hex[] = "0123456789abcdef";
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = k_hex[c >> 4];
        *p++ = k_hex[c & 0xF];
    }
    return p;
}

char* write_quoted_raw(char* p, std::string_view text) {
    *p++ = '"';
    while (!text.empty()) {
        const std::size_t run = plain_run(text);
        std::memcpy(p, text.data(), run);
        p += run;
        if (run == text.size()) {
            break;
        }
        p = write_escape(p, static_cast<unsigned char>(text[run]));
        text.remove_prefix(run + 1);
    }
    *p++ = '"';
    return p;
}

// At most 25 bytes: "-0.000012345678901234567" or "-1.7976931348623157e308".
char* write_float_raw(char* p, double value) {
    const double magnitude = std::fabs(value);
    if (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
        // Without a precision, to_chars gives the shortest text that reads back to the same
        // double. The range limits fixed form to at most 16 integer digits or four leading zeros
        // after the point.
        char* end = std::to_chars(p, p + 32, value, std::chars_format::fixed).ptr;
        // Adds ".0" to integral floats, so 3.0 reads back as a float rather than the integer 3,
        // and -0.0 stays "-0.0".
        if (std::find(p, end, '.') == end) {
            *end++ = '.';
            *end++ = '0';
        }
        return end;
    }
    // to_chars gives "1.5e-07" or "1e+16": drop the plus sign and the exponent's leading zeros.
    char buffer[32];
    const char* end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const char* e = std::find(static_cast<const char*>(buffer), end, 'e');
    p = std::copy(static_cast<const char*>(buffer), e + 1, p);
    const char* exponent = e + 1;
    if (*exponent == '-') {
        *p++ = '-';
        ++exponent;
    } else if (*exponent == '+') {
        ++exponent;
    }
    // Strips leading zeros but keeps the last digit: "1e+16" becomes "1e16" and "1.5e-07" becomes
    // "1.5e-7".
    while (exponent + 1 < end && *exponent == '0') {
        ++exponent;
    }
    return std::copy(exponent, end, p);
}

char* write_number_raw(char* p, const Number& number) {
    switch (number.kind()) {
    case Number::Kind::Unsigned:
        return std::to_chars(p, p + 24, number.as_unsigned()).ptr;
    case Number::Kind::Signed:
        return std::to_chars(p, p + 24, number.as_signed()).ptr;
    case Number::Kind::Float:
        return write_float_raw(p, number.as_float());
    }
    return p;
}

char* write_compact_raw(char* p, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        // copy_n returns the position just past what it wrote, the same contract as the other
        // write functions.
        return std::copy_n("null", 4, p);
    case Value::Kind::Boolean:
        return *value.if_bool() ? std::copy_n("true", 4, p) : std::copy_n("false", 5, p);
    case Value::Kind::Number:
        return write_number_raw(p, *value.if_number());
    case Value::Kind::String:
        return write_quoted_raw(p, *value.if_string());
    case Value::Kind::Array: {
        *p++ = '[';
        bool first = true;
        for (const auto& element : *value.if_array()) {
            // A comma goes before every element but the first.
            if (!first) {
                *p++ = ',';
            }
            first = false;
            p = write_compact_raw(p, element);
        }
        *p++ = ']';
        return p;
    }
    case Value::Kind::Object: {
        *p++ = '{';
        bool first = true;
        for (const auto& [key, member] : *value.if_object()) {
            if (!first) {
                *p++ = ',';
            }
            first = false;
            p = write_quoted_raw(p, key);
            *p++ = ':';
            p = write_compact_raw(p, member);
        }
        *p++ = '}';
        return p;
    }
    }
    return p;
}

void append_number(std::string& out, const Number& number) {
    char buffer[32];
    // write_number_raw writes at most 25 bytes, within the 32-byte buffer.
    out.append(buffer, write_number_raw(buffer, number));
}

void append_compact_value(std::string& out, const Value& value) {
    append_raw(out, compact_size_bound(value),
               [&](char* p) { return write_compact_raw(p, value); });
}

} // namespace

void append_quoted(std::string& out, std::string_view text) {
    // Quoting writes in place too, bounded by escaped_size.
    append_raw(out, escaped_size(text), [&](char* p) { return write_quoted_raw(p, text); });
}

void append_float(std::string& out, double value) {
    char buffer[32];
    // Callers pass finite values; Writer::write_float turns the others into null before it gets
    // here.
    out.append(buffer, write_float_raw(buffer, value));
}

void append_compact(std::string& out, const Value& value) {
    append_compact_value(out, value);
}

void append_indented(std::string& out, const Value& value) {
    Writer writer(out, Layout::Indented);
    writer.write_value(value);
}

std::string to_compact(const Value& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

std::string to_indented(const Value& value) {
    std::string out;
    append_indented(out, value);
    return out;
}

void Writer::new_line(std::size_t depth) {
    m_out.push_back('\n');
    // Two spaces per nesting level.
    m_out.append(2 * depth, ' ');
}

void Writer::before_value() {
    // The key already placed the comma and the line break; the value follows on the same line.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // A top-level value has no container and needs no separator.
    if (m_counts.empty()) {
        return;
    }
    // The post-increment lets the first value see 0 and skip the comma. The count also tells close
    // whether anything was written.
    if (m_counts.back()++ > 0) {
        m_out.push_back(',');
    }
    if (m_layout == Layout::Indented) {
        // The depth is the number of open containers, so a value sits one level deeper than its
        // container's bracket.
        new_line(m_counts.size());
    }
}

void Writer::close(char bracket) {
    const std::size_t count = m_counts.back();
    m_counts.pop_back();
    // An empty container closes right after it opens, giving {} or [].
    if (m_layout == Layout::Indented && count > 0) {
        // After the pop, the size is the container's own depth, so the closing bracket lines up
        // with the line that opened it.
        new_line(m_counts.size());
    }
    m_out.push_back(bracket);
}

void Writer::write_null() {
    before_value();
    m_out.append("null");
}

void Writer::write_bool(bool value) {
    before_value();
    m_out.append(value ? "true" : "false");
}

void Writer::write_unsigned(std::uint64_t value) {
    before_value();
    append_integer(m_out, value);
}

void Writer::write_signed(std::int64_t value) {
    before_value();
    append_integer(m_out, value);
}

void Writer::write_float(double value) {
    // As in Value, a non-finite float has no JSON form and becomes null.
    if (!std::isfinite(value)) {
        write_null();
        return;
    }
    before_value();
    append_float(m_out, value);
}

void Writer::write_number(const Number& value) {
    before_value();
    append_number(m_out, value);
}

void Writer::write_string(std::string_view value) {
    before_value();
    append_quoted(m_out, value);
}

void Writer::write_value(const Value& value) {
    // In compact layout, the whole subtree goes through the bounded one-pass writer once
    // before_value has placed any separator.
    if (m_layout == Layout::Compact) {
        before_value();
        append_compact_value(m_out, value);
        return;
    }
    switch (value.kind()) {
    case Value::Kind::Array:
        begin_array();
        for (const auto& element : *value.if_array()) {
            write_value(element);
        }
        end_array();
        return;
    case Value::Kind::Object:
        begin_object();
        for (const auto& [key, member] : *value.if_object()) {
            write_key(key);
            write_value(member);
        }
        end_object();
        return;
    default:
        // A scalar has no inner layout, so the indented layout writes it in compact form.
        before_value();
        append_compact_value(m_out, value);
        return;
    }
}

void Writer::begin_object() {
    before_value();
    m_out.push_back('{');
    m_counts.push_back(0);
}

void Writer::write_key(std::string_view key) {
    // The key takes the member's comma and line break; the value after it then skips them through
    // m_after_key.
    before_value();
    append_quoted(m_out, key);
    m_out.push_back(':');
    if (m_layout == Layout::Indented) {
        m_out.push_back(' ');
    }
    // Set after before_value and the key text, so it affects only the value that follows.
    m_after_key = true;
}

void Writer::end_object() {
    close('}');
}

void Writer::begin_array() {
    before_value();
    m_out.push_back('[');
    m_counts.push_back(0);
}

void Writer::end_array() {
    close(']');
}

} // namespace orvane::json

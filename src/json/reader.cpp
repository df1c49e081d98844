/*
 * A single-pass JSON reader over an input buffer, keeping a position m_pos, the first failure and
 * a nesting budget. peek_token classifies the next value by its first byte without consuming it.
 * The read_* methods consume one value of an expected kind, and the begin_/next_/finish_ methods
 * let a caller walk arrays and objects step by step. parse_value builds a whole Value tree by
 * recursion, while skip_value discards a value using a heap stack instead. fail_at keeps only the
 * first failure, and most entry points return false at once after one. The parse_json_value_from_*
 * functions read one value and accept only blanks after it.
 */
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>

namespace orvane::json {
namespace {

// Only JSON's four whitespace bytes count as blanks, so a form feed before a value gives NoValue
// and one after the document gives TextAfterValue.
bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The -1 for a non-hex byte lets read_hex4 report InvalidEscape.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Callers pass either a unit outside the surrogate range or a combined pair, so no surrogate is
// ever encoded here. Example: U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, unsigned code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// The end of the run of plain ASCII from `pos` on: bytes that are neither a quotation mark, a
// backslash, a control character nor the start of a multi-byte character. Eight bytes are
// tested at a time; strings are mostly such runs.
std::size_t plain_ascii_end(std::string_view data, std::size_t pos) {
    // Multiplying k_ones by a byte copies that byte into all eight lanes of the word.
    constexpr std::uint64_t k_ones = 0x0101010101010101u;
    constexpr std::uint64_t k_highs = 0x8080808080808080u;
    while (data.size() - pos >= 8) {
        std::uint64_t word = 0;
        // memcpy loads the eight bytes without needing the input to be aligned.
        std::memcpy(&word, data.data() + pos, 8);
        const std::uint64_t quote = word ^ (k_ones * '"');
        const std::uint64_t backslash = word ^ (k_ones * '\\');
        // The first term flags bytes below 0x20, word itself flags bytes of 0x80 and above, and
        // the XOR terms turn a quote or backslash into a zero byte that the subtract-and-mask test
        // flags. Any flagged high bit stops the fast loop, and the byte loop below then finds the
        // exact stopping byte. A flag set in error therefore costs only speed.
        const std::uint64_t special = ((word - k_ones * 0x20) & ~word) | word |
                                      ((quote - k_ones) & ~quote) |
                                      ((backslash - k_ones) & ~backslash);
        if ((special & k_highs) != 0) {
            break;
        }
        pos += 8;
    }
    while (pos < data.size()) {
        const auto c = static_cast<unsigned char>(data[pos]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
            break;
        }
        ++pos;
    }
    return pos;
}

// True when the decimal magnitude of a number that overflowed or underflowed a double is
// large: from_chars reports both as out of range, and only the large ones are refused.
bool magnitude_is_large(std::string_view number) {
    // Adds up the decimal exponent of the first significant digit and the written exponent. A
    // positive sum means the value overflowed; a negative or zero sum means it underflowed.
    // Example: "1e400" gives 1 + 400 = 401, which is refused. "0.001e-400" gives -2 + -400 = -402,
    // which is accepted as zero.
    std::size_t i = number[0] == '-' ? 1 : 0;
    long long point_shift = 0; // decimal exponent of the first significant digit
    bool seen_significant = false;
    bool after_point = false;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        const char c = number[i];
        if (c == '.') {
            after_point = true;
            continue;
        }
        if (!seen_significant) {
            if (c == '0') {
                if (after_point) {
                    --point_shift;
                }
                continue;
            }
            seen_significant = true;
        }
        if (!after_point) {
            ++point_shift;
        }
    }
    long long exponent = 0;
    if (i < number.size()) {
        ++i;
        bool negative = false;
        // scan_number has already checked that at least one digit follows the 'e' and its sign, so
        // these reads stay inside the text.
        if (number[i] == '+' || number[i] == '-') {
            negative = number[i] == '-';
            ++i;
        }
        for (; i < number.size(); ++i) {
            // The exponent stops growing at a billion, so a very long digit string can't overflow
            // long long; only the sign of the sum matters.
            if (exponent < 1'000'000'000) {
                exponent = exponent * 10 + (number[i] - '0');
            }
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return point_shift + exponent > 0;
}

} // namespace

// Always returns false, so callers can write return fail(...).
bool Reader::fail(Fault fault, std::string particulars) {
    return fail_at(m_pos, fault, std::move(particulars));
}

bool Reader::fail_at(std::size_t offset, Fault fault, std::string particulars) {
    if (m_failed) {
        return false;
    }
    offset = std::min(offset, m_data.size());
    Position position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (m_data[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = offset - line_start + 1;
    m_failed = true;
    m_failure = Failure{fault, std::move(particulars), position};
    return false;
}

void Reader::skip_blanks() {
    while (m_pos < m_data.size() && is_blank(byte())) {
        ++m_pos;
    }
}

// Each opened container takes one unit of budget; when the decrement reaches zero the read fails
// with NestingLimit.
bool Reader::take_level() {
    if (--m_budget == 0) {
        return fail(Fault::NestingLimit);
    }
    return true;
}

// Only blanks are consumed. The token is a guess from one byte, so "nul" or "-x" is refused later
// by read_literal or scan_number, not here.
bool Reader::peek_token(Token& token) {
    if (m_failed) {
        return false;
    }
    skip_blanks();
    if (at_end()) {
        return fail(Fault::EndWhereValueExpected);
    }
    switch (byte()) {
    case 'n':
        token = Token::Null;
        return true;
    case 't':
    case 'f':
        token = Token::Boolean;
        return true;
    case '"':
        token = Token::String;
        return true;
    case '[':
        token = Token::Array;
        return true;
    case '{':
        token = Token::Object;
        return true;
    default:
        if (byte() == '-' || is_digit(byte())) {
            token = Token::Number;
            return true;
        }
        return fail(Fault::NoValue);
    }
}

// A mismatch is reported at the literal's first letter, or at the end when input ran out. Example:
// "nulx" reports the 'n', while "nu" at the end reports the end.
bool Reader::read_literal(std::string_view rest) {
    // The first letter was already seen by peek_token.
    const std::size_t start = m_pos;
    ++m_pos;
    for (char c : rest) {
        if (at_end() || m_data[m_pos] != c) {
            return fail_at(at_end() ? m_pos : start, Fault::MisspeltLiteral);
        }
        ++m_pos;
    }
    return true;
}

bool Reader::read_null() {
    Token token;
    if (!peek_token(token)) {
        return false;
    }
    if (token != Token::Null) {
        return fail(Fault::NoValue);
    }
    return read_literal("ull");
}

bool Reader::read_bool(bool& value) {
    Token token;
    if (!peek_token(token)) {
        return false;
    }
    if (token != Token::Boolean) {
        return fail(Fault::NoValue);
    }
    // peek_token consumed only blanks, so byte() is still the 't' or 'f'.
    value = byte() == 't';
    return read_literal(value ? "rue" : "alse");
}

// Checks the JSON number grammar and moves past the number without converting it. "01", "1." and
// "1e" are refused, while "0" and "0.5" pass. integral turns false once a fraction or exponent
// appears, so "1e2" is read as a float. Bytes after the number are not checked here: "12abc" stops
// at 'a' for a later step to refuse.
bool Reader::scan_number(bool& integral, bool& negative) {
    integral = true;
    negative = false;
    if (!at_end() && byte() == '-') {
        negative = true;
        ++m_pos;
    }
    if (at_end() || !is_digit(byte())) {
        return fail(Fault::InvalidNumber);
    }
    if (byte() == '0') {
        ++m_pos;
        if (!at_end() && is_digit(byte())) {
            return fail(Fault::InvalidNumber);
        }
    } else {
        while (!at_end() && is_digit(byte())) {
            ++m_pos;
        }
    }
    if (!at_end() && byte() == '.') {
        integral = false;
        ++m_pos;
        if (at_end() || !is_digit(byte())) {
            return fail(Fault::InvalidNumber);
        }
        while (!at_end() && is_digit(byte())) {
            ++m_pos;
        }
    }
    if (!at_end() && (byte() == 'e' || byte() == 'E')) {
        integral = false;
        ++m_pos;
        if (!at_end() && (byte() == '+' || byte() == '-')) {
            ++m_pos;
        }
        if (at_end() || !is_digit(byte())) {
            return fail(Fault::InvalidNumber);
        }
        while (!at_end() && is_digit(byte())) {
            ++m_pos;
        }
    }
    return true;
}

bool Reader::read_number(Number& value) {
    Token token;
    if (!peek_token(token)) {
        return false;
    }
    if (token != Token::Number) {
        return fail(Fault::NoValue);
    }
    const std::size_t start = m_pos;
    bool integral = false;
    bool negative = false;
    if (!scan_number(integral, negative)) {
        return false;
    }
    const char* first = m_data.data() + start;
    const char* last = m_data.data() + m_pos;
    // A magnitude too large for uint64, such as 2^64, is not refused: it falls through to the
    // float path below.
    if (integral) {
        const char* digits = negative ? first + 1 : first;
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(digits, last, magnitude);
        if (ec == std::errc() && end == last) {
            if (!negative) {
                value = Number::from_unsigned(magnitude);
                return true;
            }
            // -0 is a float; -1 .. -2^63 are signed integers; anything below is a float.
            constexpr std::uint64_t k_min_magnitude = std::uint64_t{1} << 63;
            // -2^63 is taken apart because negating 2^63 as int64 would overflow. -0, with
            // magnitude 0, falls through and becomes the float -0.0.
            if (magnitude != 0 && magnitude <= k_min_magnitude) {
                value = Number::from_signed(magnitude == k_min_magnitude
                                                ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(magnitude));
                return true;
            }
        }
    }
    double parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed);
    // "1e400" is refused as NumberOutOfRange at the number's start, while "1e-400" becomes a zero
    // that keeps its sign.
    if (ec == std::errc::result_out_of_range) {
        if (magnitude_is_large(std::string_view(first, last - first))) {
            return fail_at(start, Fault::NumberOutOfRange);
        }
        parsed = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != last) {
        return fail_at(start, Fault::InvalidNumber);
    }
    value = Number::from_float(parsed);
    return true;
}

// Reads exactly four hex digits, most significant first; "00e9" gives 0xE9. Running out of input
// counts as EndInString because an escape always lies inside a string.
bool Reader::read_hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) {
            return fail(Fault::EndInString);
        }
        const int digit = hex_digit(byte());
        if (digit < 0) {
            return fail(Fault::InvalidEscape);
        }
        value = value << 4 | static_cast<unsigned>(digit);
        ++m_pos;
    }
    return true;
}

bool Reader::decode_escape(std::string& out) {
    // At the backslash.
    ++m_pos;
    if (at_end()) {
        return fail(Fault::EndInString);
    }
    const unsigned char c = byte();
    ++m_pos;
    switch (c) {
    case '"':
        out.push_back('"');
        return true;
    case '\\':
        out.push_back('\\');
        return true;
    case '/':
        out.push_back('/');
        return true;
    case 'b':
        out.push_back('\b');
        return true;
    case 'f':
        out.push_back('\f');
        return true;
    case 'n':
        out.push_back('\n');
        return true;
    case 'r':
        out.push_back('\r');
        return true;
    case 't':
        out.push_back('\t');
        return true;
    case 'u':
        break;
    default:
        return fail_at(m_pos - 1, Fault::InvalidEscape);
    }
    const std::size_t escape_start = m_pos - 2;
    unsigned unit = 0;
    if (!read_hex4(unit)) {
        return false;
    }
    // A low surrogate on its own can't begin a pair.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return fail_at(escape_start, Fault::UnpairedSurrogate);
    }
    if (unit < 0xD800 || unit > 0xDBFF) {
        append_utf8(out, unit);
        return true;
    }
    // A high surrogate must be followed at once by a \u escape of a low surrogate.
    if (m_data.size() - m_pos < 2 || m_data[m_pos] != '\\' || m_data[m_pos + 1] != 'u') {
        if (at_end() || (m_data[m_pos] == '\\' && m_pos + 1 >= m_data.size())) {
            return fail_at(m_data.size(), Fault::EndInString);
        }
        return fail_at(escape_start, Fault::UnpairedSurrogate);
    }
    m_pos += 2;
    unsigned low = 0;
    if (!read_hex4(low)) {
        return false;
    }
    if (low < 0xDC00 || low > 0xDFFF) {
        return fail_at(escape_start, Fault::UnpairedSurrogate);
    }
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    return true;
}

bool Reader::check_utf8_sequence() {
    // At a byte of 0x80 or above; moves past one well-formed sequence.
    const unsigned char lead = byte();
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0x80–0xC1 and 0xF5 and above fall to the else branch and are refused. The narrowed
    // second-byte ranges refuse overlong forms after 0xE0 and 0xF0, and code points above U+10FFFF
    // after 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F; // no encoded surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return fail(Fault::InvalidCodePoint);
    }
    // The length check comes before reading the following bytes, so every index below stays inside
    // the input. Failures here are reported at the lead byte, because m_pos has not moved.
    if (m_data.size() - m_pos < length) {
        return fail(Fault::InvalidCodePoint);
    }
    const auto second = static_cast<unsigned char>(m_data[m_pos + 1]);
    if (second < low || second > high) {
        return fail(Fault::InvalidCodePoint);
    }
    // Bytes after the second must be continuation bytes of the form 10xxxxxx.
    for (std::size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(m_data[m_pos + i]) & 0xC0) != 0x80) {
            return fail(Fault::InvalidCodePoint);
        }
    }
    m_pos += length;
    return true;
}

bool Reader::decode_string_tail(std::string& out, std::size_t start) {
    // Continues a string from `start` (inside the quotes), appending to `out`.
    m_pos = start;
    // Each pass appends one run of plain ASCII in a single call. A multi-byte character is checked
    // and then appended together with the run before it.
    for (;;) {
        const std::size_t run = m_pos;
        m_pos = plain_ascii_end(m_data, m_pos);
        if (at_end()) {
            return fail(Fault::EndInString);
        }
        const unsigned char c = byte();
        if (c >= 0x80) {
            if (!check_utf8_sequence()) {
                return false;
            }
            out.append(m_data.data() + run, m_pos - run);
            continue;
        }
        // plain_ascii_end stops below 0x80 only at a quote, a backslash or a control byte, so a
        // byte reaching past the tests below is a backslash.
        out.append(m_data.data() + run, m_pos - run);
        if (c == '"') {
            ++m_pos;
            return true;
        }
        if (c < 0x20) {
            return fail(Fault::ControlCharacter);
        }
        if (!decode_escape(out)) {
            return false;
        }
    }
}

bool Reader::decode_string(std::string& out) {
    // At the opening quotation mark.
    return decode_string_tail(out, m_pos + 1);
}

// When no escape appears, the key is a view into the input. On the first backslash or control
// byte, decoding restarts from the key's start into m_key_scratch. A view into m_key_scratch lasts
// only until the next key that needs decoding.
bool Reader::decode_key(std::string_view& view) {
    // Most keys hold no escape: point into the input instead of copying.
    const std::size_t start = m_pos + 1;
    m_pos = start;
    while (!at_end()) {
        const unsigned char c = byte();
        if (c == '"') {
            view = m_data.substr(start, m_pos - start);
            ++m_pos;
            return true;
        }
        // A control byte also goes the slow way, so that decode_string_tail reports
        // ControlCharacter at it.
        if (c == '\\' || c < 0x20) {
            break;
        }
        // The fast path checks UTF-8 too, so both paths refuse the same bytes.
        if (c >= 0x80) {
            if (!check_utf8_sequence()) {
                return false;
            }
            continue;
        }
        ++m_pos;
    }
    m_key_scratch.clear();
    if (!decode_string_tail(m_key_scratch, start)) {
        return false;
    }
    view = m_key_scratch;
    return true;
}

bool Reader::read_string(std::string& value) {
    Token token;
    if (!peek_token(token)) {
        return false;
    }
    if (token != Token::String) {
        return fail(Fault::NoValue);
    }
    value.clear();
    return decode_string(value);
}

bool Reader::scan_string() {
    // At the opening quotation mark of a string that is dropped: escapes must be well formed
    // and no raw control character may stand in it, but its bytes are not checked as UTF-8
    // and its surrogate escapes need not pair.
    ++m_pos;
    for (;;) {
        while (!at_end()) {
            const unsigned char c = byte();
            if (c == '"' || c == '\\' || c < 0x20) {
                break;
            }
            ++m_pos;
        }
        if (at_end()) {
            return fail(Fault::EndInString);
        }
        const unsigned char c = byte();
        if (c == '"') {
            ++m_pos;
            return true;
        }
        if (c < 0x20) {
            return fail(Fault::ControlCharacter);
        }
        ++m_pos;
        if (at_end()) {
            return fail(Fault::EndInString);
        }
        const unsigned char escape = byte();
        ++m_pos;
        if (escape == 'u') {
            unsigned unit = 0;
            if (!read_hex4(unit)) {
                return false;
            }
            continue;
        }
        // strchr also matches the terminating zero byte of its set, so a zero escape byte is
        // refused separately.
        if (std::strchr("\"\\/bfnrt", escape) == nullptr || escape == 0) {
            return fail_at(m_pos - 1, Fault::InvalidEscape);
        }
    }
}

// Gives EndWhereValueExpected at the end of input and NoValue for any other byte. After the '[' it
// takes one unit of budget.
bool Reader::begin_array() {
    if (m_failed) {
        return false;
    }
    skip_blanks();
    if (at_end() || byte() != '[') {
        return fail(at_end() ? Fault::EndWhereValueExpected : Fault::NoValue);
    }
    ++m_pos;
    return take_level();
}

// The caller starts with first set to true. Each call consumes either the closing ']' (more false)
// or the comma before the next element (more true), leaving the element to the caller. No comma is
// wanted before the first element. "[1,]" gives MisplacedComma and "[1 2]" gives
// MissingCommaOrBracket.
bool Reader::next_element(bool& first, bool& more) {
    if (m_failed) {
        return false;
    }
    skip_blanks();
    if (at_end()) {
        return fail(Fault::EndInArray);
    }
    if (byte() == ']') {
        ++m_pos;
        give_level();
        more = false;
        return true;
    }
    if (first) {
        first = false;
        more = true;
        return true;
    }
    if (byte() != ',') {
        return fail(Fault::MissingCommaOrBracket);
    }
    ++m_pos;
    skip_blanks();
    if (at_end()) {
        return fail(Fault::EndInArray);
    }
    if (byte() == ']') {
        return fail(Fault::MisplacedComma);
    }
    more = true;
    return true;
}

// Used after the last element of an array read by count: only ']' closes it. Anything after a
// comma other than ']' gives TextAfterValue, and a comma directly before ']' gives MisplacedComma.
bool Reader::finish_fixed_array() {
    if (m_failed) {
        return false;
    }
    skip_blanks();
    if (at_end()) {
        return fail(Fault::EndInArray);
    }
    if (byte() == ']') {
        ++m_pos;
        give_level();
        return true;
    }
    if (byte() != ',') {
        return fail(Fault::MissingCommaOrBracket);
    }
    ++m_pos;
    skip_blanks();
    if (!at_end() && byte() == ']') {
        return fail(Fault::MisplacedComma);
    }
    return fail(Fault::TextAfterValue);
}

bool Reader::begin_object() {
    if (m_failed) {
        return false;
    }
    skip_blanks();
    if (at_end() || byte() != '{') {
        return fail(at_end() ? Fault::EndWhereValueExpected : Fault::NoValue);
    }
    ++m_pos;
    return take_level();
}

// Works like next_element, but also consumes the key and colon, leaving the position at the
// member's value.
bool Reader::next_key(bool& first, bool& more, std::string_view& key) {
    if (m_failed) {
        return false;
    }
    skip_blanks();
    if (at_end()) {
        return fail(Fault::EndInObject);
    }
    if (byte() == '}') {
        ++m_pos;
        give_level();
        more = false;
        return true;
    }
    if (!first) {
        if (byte() != ',') {
            return fail(Fault::MissingCommaOrBracket);
        }
        ++m_pos;
        skip_blanks();
        if (at_end()) {
            return fail(Fault::EndInObject);
        }
        if (byte() == '}') {
            return fail(Fault::MisplacedComma);
        }
    }
    first = false;
    if (byte() != '"') {
        return fail(Fault::KeyNotString);
    }
    if (!decode_key(key)) {
        return false;
    }
    skip_blanks();
    if (at_end()) {
        return fail(Fault::EndInObject);
    }
    if (byte() != ':') {
        return fail(Fault::MissingColon);
    }
    ++m_pos;
    more = true;
    return true;
}

// Only blanks may follow the top-level value.
bool Reader::finish_document() {
    if (m_failed) {
        return false;
    }
    skip_blanks();
    if (!at_end()) {
        return fail(Fault::TextAfterValue);
    }
    return true;
}

// After an earlier failure no further input is read.
bool Reader::read_value(Value& value) {
    return !m_failed && parse_value(value);
}

// Depth of recursion through parse_array and parse_object is bounded by the budget taken in
// begin_array and begin_object.
bool Reader::parse_value(Value& value) {
    Token token;
    if (!peek_token(token)) {
        return false;
    }
    switch (token) {
    case Token::Null:
        value = Value();
        return read_literal("ull");
    case Token::Boolean: {
        const bool truth = byte() == 't';
        value = Value(truth);
        return read_literal(truth ? "rue" : "alse");
    }
    case Token::Number: {
        Number number;
        if (!read_number(number)) {
            return false;
        }
        value = Value(number);
        return true;
    }
    case Token::String:
        // The string is decoded straight into the Value's own storage.
        return decode_string(value.emplace_string());
    case Token::Array:
        return parse_array(value);
    case Token::Object:
        return parse_object(value);
    }
    // peek_token sets only the tokens handled above, so this return is reached only by a token
    // outside the enumeration.
    return false;
}

namespace {

// The scratch buffer of the level just opened, emptied of whatever an earlier container (or a
// failed read) left there.
template <typename Item>
std::vector<Item>& scratch_for_level(std::deque<std::vector<Item>>& levels, std::size_t level) {
    // Each depth has its own buffer, so a child container doesn't disturb its parent's partly
    // filled one. A deque keeps references to existing levels valid when a deeper level is added
    // during recursion.
    while (levels.size() <= level) {
        levels.emplace_back();
    }
    std::vector<Item>& scratch = levels[level];
    scratch.clear();
    return scratch;
}

// Moves the items into an exactly sized vector, leaving the scratch's capacity for the next
// container at this depth.
template <typename Item>
std::vector<Item> take_exactly(std::vector<Item>& scratch) {
    std::vector<Item> items;
    items.reserve(scratch.size());
    std::move(scratch.begin(), scratch.end(), std::back_inserter(items));
    scratch.clear();
    return items;
}

// The members in ascending key order, the last of repeated keys kept (as inserting them one by
// one would), moved once into an exactly sized vector. Positions are sorted, not members.
std::vector<Object::Member> take_sorted(std::vector<Object::Member>& scratch,
                                        std::vector<std::size_t>& order) {
    // Example: keys b, a, b at positions 0, 1, 2 sort to positions 1, 0, 2. Position 0 repeats the
    // next key and is dropped, so "b" keeps its value from position 2. The position tie-break is
    // what keeps the last repeat.
    order.resize(scratch.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int compared = scratch[a].first.compare(scratch[b].first);
        return compared < 0 || (compared == 0 && a < b);
    });
    const auto repeats_next = [&](std::size_t i) {
        return i + 1 < order.size() && scratch[order[i + 1]].first == scratch[order[i]].first;
    };
    std::size_t unique = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        unique += repeats_next(i) ? 0 : 1;
    }
    std::vector<Object::Member> members;
    members.reserve(unique);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!repeats_next(i)) {
            members.push_back(std::move(scratch[order[i]]));
        }
    }
    scratch.clear();
    return members;
}

} // namespace

// The budget used so far, which serves as the index of the just-opened container's scratch level.
std::size_t Reader::open_level() const {
    return static_cast<std::size_t>(k_nesting_budget - m_budget);
}

bool Reader::parse_array(Value& value) {
    if (!begin_array()) {
        return false;
    }
    std::vector<Value>& elements = scratch_for_level(m_element_scratch, open_level());
    bool first = true;
    bool more = false;
    for (;;) {
        if (!next_element(first, more)) {
            return false;
        }
        if (!more) {
            break;
        }
        // The element is built in place in the scratch. After a failure the partial contents stay
        // until scratch_for_level next clears this level.
        if (!parse_value(elements.emplace_back())) {
            return false;
        }
    }
    value = Value(take_exactly(elements));
    return true;
}

bool Reader::parse_object(Value& value) {
    if (!begin_object()) {
        return false;
    }
    std::vector<Object::Member>& members = scratch_for_level(m_member_scratch, open_level());
    bool first = true;
    bool more = false;
    // Documents this program wrote are sorted without repeats; noticing that while reading
    // spares a second pass over the keys.
    bool sorted = true;
    std::string_view key;
    for (;;) {
        if (!next_key(first, more, key)) {
            return false;
        }
        if (!more) {
            break;
        }
        // A key not strictly greater than the one before, whether out of order or repeated, sends
        // the members through take_sorted. Example: "a", "b", "b" turns sorted off.
        if (sorted && !members.empty() && !(std::string_view(members.back().first) < key)) {
            sorted = false;
        }
        // The key is copied before its value is parsed, because a nested object's keys may
        // overwrite m_key_scratch, which key may point into.
        auto& member = members.emplace_back(std::string(key), Value());
        if (!parse_value(member.second)) {
            return false;
        }
    }
    value = Value(Object::from_sorted_members(sorted ? take_exactly(members)
                                                     : take_sorted(members, m_member_order)));
    return true;
}

// The key is only scanned, as skip_value keeps no keys.
bool Reader::expect_key_and_colon_skipping() {
    // Inside a dropped object, at the byte where a key must begin.
    if (at_end()) {
        return fail(Fault::EndInObject);
    }
    if (byte() != '"') {
        return fail(Fault::KeyNotString);
    }
    if (!scan_string()) {
        return false;
    }
    skip_blanks();
    if (at_end()) {
        return fail(Fault::EndInObject);
    }
    if (byte() != ':') {
        return fail(Fault::MissingColon);
    }
    ++m_pos;
    return true;
}

// Scalars go straight to the closing loop; a non-empty container is pushed and the loop returns to
// read its first value. No nesting budget is taken and numbers are not converted, so depth and
// range limits don't apply when skipping.
bool Reader::skip_value() {
    // One bit per open container (true: object), so depth costs memory, never stack.
    std::vector<bool> open;
    for (;;) {
        Token token;
        if (!peek_token(token)) {
            return false;
        }
        switch (token) {
        case Token::Null:
            if (!read_literal("ull")) {
                return false;
            }
            break;
        case Token::Boolean:
            if (!read_literal(byte() == 't' ? "rue" : "alse")) {
                return false;
            }
            break;
        case Token::Number: {
            bool integral = false;
            bool negative = false;
            if (!scan_number(integral, negative)) {
                return false;
            }
            break;
        }
        case Token::String:
            if (!scan_string()) {
                return false;
            }
            break;
        case Token::Array:
            // An empty array is consumed whole and counts as a value that has ended.
            ++m_pos;
            skip_blanks();
            if (!at_end() && byte() == ']') {
                ++m_pos;
                break;
            }
            open.push_back(false);
            continue;
        case Token::Object:
            ++m_pos;
            skip_blanks();
            if (!at_end() && byte() == '}') {
                ++m_pos;
                break;
            }
            if (!expect_key_and_colon_skipping()) {
                return false;
            }
            open.push_back(true);
            continue;
        }
        // A value has ended: close the containers it ends, then find the next value.
        for (;;) {
            if (open.empty()) {
                return true;
            }
            const bool in_object = open.back();
            const char closing = in_object ? '}' : ']';
            skip_blanks();
            if (at_end()) {
                return fail(in_object ? Fault::EndInObject : Fault::EndInArray);
            }
            // The closed container was itself a value, so the loop goes on to its parent's
            // separator.
            if (byte() == closing) {
                ++m_pos;
                open.pop_back();
                continue;
            }
            if (byte() != ',') {
                return fail(Fault::MissingCommaOrBracket);
            }
            ++m_pos;
            skip_blanks();
            if (!at_end() && byte() == closing) {
                return fail(Fault::MisplacedComma);
            }
            if (in_object && !expect_key_and_colon_skipping()) {
                return false;
            }
            // Without this, peek_token would report EndWhereValueExpected instead of EndInArray.
            if (!in_object && at_end()) {
                return fail(Fault::EndInArray);
            }
            // Back to the outer loop to read the next element or member value.
            break;
        }
    }
}

namespace {

// Either step failing returns the failure the reader recorded.
ReadResult<Value> parse_whole(Reader& reader) {
    Value value;
    if (!reader.read_value(value) || !reader.finish_document()) {
        return std::unexpected(reader.take_failure());
    }
    return value;
}

} // namespace

ReadResult<Value> parse_json_value_from_text(std::string_view text) {
    Reader reader(text);
    return parse_whole(reader);
}

ReadResult<Value> parse_json_value_from_bytes(ByteView bytes) {
    Reader reader(bytes);
    return parse_whole(reader);
}

} // namespace orvane::json

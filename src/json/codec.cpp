/*
 * Builds the readable text of JSON decoding failures, each shaped as "<what was found>, expected
 * <what was wanted>". describe and its number and string helpers name a value by kind.
 * refuse_found consumes the offending token from a Reader so the failure points at its start
 * offset. refuse_value and check_integer build Failure records for values already parsed.
 * parse_uuid_text explains which character or length keeps a text from being a UUID. Any caller
 * text that is quoted is cut to 64 characters on UTF-8 character boundaries, with an ellipsis
 * marking the cut.
 */
#include "json/codec.h"

#include "json/record.h"
#include <fmt/format.h>

namespace orvane::json::detail {
namespace {

std::string describe_number(const Number& number) {
    // Both integer kinds print as "integer"; a float is formatted through append_float rather than
    // fmt.
    switch (number.kind()) {
    case Number::Kind::Unsigned:
        return fmt::format("integer `{}`", number.as_unsigned());
    case Number::Kind::Signed:
        return fmt::format("integer `{}`", number.as_signed());
    case Number::Kind::Float: {
        std::string text = "floating point `";
        append_float(text, number.as_float());
        text += '`';
        return text;
    }
    }
    // Reached only when kind() returns a value outside the three enumerators.
    return "number";
}

// A failure repeats at most this many characters of a caller's text: a 4 MiB argument must
// not give a 4 MiB rejection, and a token passed by mistake must not reach a log whole.
constexpr std::size_t k_max_quoted_characters = 64;

// The bytes of the first `count` characters of UTF-8 `text` (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    // Counts lead bytes, meaning any byte not of the form 10xxxxxx. The post-increment compares
    // before counting, so the index of the (count+1)-th lead byte is returned. For "aé b" with
    // count 2, 'a' sits at 0, 'é' at 1–2 and ' ' at 3, so the result is 3 and the kept prefix is
    // "aé".
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count) {
            return i;
        }
    }
    return text.size();
}

std::string describe_string(std::string_view text) {
    std::string described = "string ";
    const std::size_t kept = prefix_bytes(text, k_max_quoted_characters);
    append_quoted(described, text.substr(0, kept));
    // The ellipsis appears only when something was cut: a 70-character string keeps 64 characters
    // plus "…".
    if (kept < text.size()) {
        described += "…";
    }
    return described;
}

std::string found_expected(std::string_view found, std::string_view expected) {
    return fmt::format("{}, expected {}", found, expected);
}

// The whole UTF-8 sequence that starts at `at`, so that a failure never quotes a lone byte
// of "é" or "中" and stays valid UTF-8 for the page that shows it.
std::string_view character_at(std::string_view text, std::size_t at) {
    // The expected length comes from the lead byte: F0 or above means 4, E0 or above 3, C0 or
    // above 2, otherwise 1. The loop stops early at the end of the text or at a byte that is not a
    // continuation, so a truncated sequence yields fewer bytes. `at` must lie inside text.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    std::size_t end = at + 1;
    while (end < text.size() && end < at + length &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return text.substr(at, end - at);
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Why a text of a UUID's length is not a UUID: the first character that breaks the form.
std::string hyphenated_fault(std::string_view text, std::size_t offset) {
    // Hyphens are required at places 8, 13, 18 and 23 and hex digits everywhere else. Reported
    // positions are 1-based within the whole text, so in the braced form the first digit is
    // character 2. Callers reach this only after a length check that leaves 36 characters from
    // offset.
    for (std::size_t i = 0; i < 36; ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[offset + i];
        if (hyphen_place && c != '-') {
            return fmt::format("expected `-` at character {}, found `{}`", offset + i + 1,
                               character_at(text, offset + i));
        }
        if (!hyphen_place && !is_hex(c)) {
            return fmt::format("invalid character `{}` at character {}",
                               character_at(text, offset + i), offset + i + 1);
        }
    }
    // Returned when every character fits the form yet Uuid::parse still refused the text.
    return "not a UUID";
}

} // namespace

std::string describe(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        return "null";
    case Value::Kind::Boolean:
        return fmt::format("boolean `{}`", *value.if_bool());
    case Value::Kind::Number:
        return describe_number(*value.if_number());
    case Value::Kind::String:
        return describe_string(*value.if_string());
    case Value::Kind::Array:
        return "sequence";
    case Value::Kind::Object:
        return "map";
    }
    return "value";
}

// A failed peek or read returns false and keeps the reader's own failure. Scalars are read past so
// they can be described. Arrays and objects are only named from the peeked token. The start offset
// is taken first so the failure points at the token's beginning.
bool refuse_found(Reader& reader, Fault fault, std::string_view expected) {
    Token token;
    if (!reader.peek_token(token)) {
        return false;
    }
    const std::size_t start = reader.offset();
    std::string found;
    switch (token) {
    case Token::Null:
        if (!reader.read_null()) {
            return false;
        }
        found = "null";
        break;
    case Token::Boolean: {
        bool truth = false;
        if (!reader.read_bool(truth)) {
            return false;
        }
        // Wrapping the value in Value reuses describe's "boolean `true`" wording.
        found = describe(Value(truth));
        break;
    }
    case Token::Number: {
        Number number;
        if (!reader.read_number(number)) {
            return false;
        }
        found = describe_number(number);
        break;
    }
    case Token::String: {
        std::string text;
        if (!reader.read_string(text)) {
            return false;
        }
        found = describe_string(text);
        break;
    }
    case Token::Array:
        found = "sequence";
        break;
    case Token::Object:
        found = "map";
        break;
    }
    return reader.fail_at(start, fault, found_expected(found, expected));
}

Failure refuse_value(const Value& value, Fault fault, std::string_view expected) {
    return Failure{fault, found_expected(describe(value), expected), std::nullopt};
}

// min is checked only for signed numbers and max only for unsigned ones. With min 0 and max 255,
// an unsigned 300 and a signed -1 both fail as InvalidValue, while 2.5 fails as InvalidType.
bool check_integer(const Number& number, std::int64_t min, std::uint64_t max,
                   std::string_view expected, Failure& failure) {
    if (number.is_float()) {
        failure = Failure{Fault::InvalidType, found_expected(describe_number(number), expected),
                          std::nullopt};
        return false;
    }
    const bool in_range =
        number.is_unsigned() ? number.as_unsigned() <= max : number.as_signed() >= min;
    if (!in_range) {
        failure = Failure{Fault::InvalidValue, found_expected(describe_number(number), expected),
                          std::nullopt};
        return false;
    }
    return true;
}

// Anything Uuid::parse accepts is returned at once. Otherwise the diagnosis depends on the length:
// 32 means bare hex, 36 hyphenated, 38 wrapped in braces, 45 prefixed with "urn:uuid:". The length
// message is written only while fault is still empty.
std::optional<Uuid> parse_uuid_text(std::string_view text, std::string& fault) {
    if (auto uuid = Uuid::parse(text)) {
        return uuid;
    }
    switch (text.size()) {
    case 32:
        for (std::size_t i = 0; i < 32; ++i) {
            if (!is_hex(text[i])) {
                fault = fmt::format("invalid character `{}` at character {}", character_at(text, i),
                                    i + 1);
                return std::nullopt;
            }
        }
        break;
    case 36:
        fault = hyphenated_fault(text, 0);
        return std::nullopt;
    case 38:
        if (text.front() != '{' || text.back() != '}') {
            fault = "a 38-character UUID must be enclosed in `{` and `}`";
            return std::nullopt;
        }
        fault = hyphenated_fault(text, 1);
        return std::nullopt;
    case 45:
        if (!text.starts_with("urn:uuid:")) {
            fault = "a 45-character UUID must begin with `urn:uuid:`";
            return std::nullopt;
        }
        fault = hyphenated_fault(text, 9);
        return std::nullopt;
    default:
        break;
    }
    if (fault.empty()) {
        fault = fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}",
                            text.size());
    }
    return std::nullopt;
}

// Each of the 16 octets becomes two lowercase hex digits, high nibble first. A hyphen goes before
// octets 4, 6, 8 and 10, giving the 8-4-4-4-12 form: 32 digits plus 4 hyphens fill all 36 chars,
// with no terminator.
std::array<char, 36> uuid_text(const Uuid& uuid) {
    constexpr char k_hex[] = "0123456789abcdef";
    std::array<char, 36> text{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text[out++] = '-';
        }
        text[out++] = k_hex[uuid.octets()[i] >> 4];
        text[out++] = k_hex[uuid.octets()[i] & 0xF];
    }
    return text;
}

std::string record_expectation(std::string_view name) {
    return fmt::format("record {}", name);
}

// Cut like describe_string, but wrapped in backticks with no escaping.
std::string quoted_key(std::string_view key) {
    const std::size_t kept = prefix_bytes(key, k_max_quoted_characters);
    return fmt::format("`{}`{}", key.substr(0, kept), kept < key.size() ? "…" : "");
}

// length_particulars(3, 2) gives "3, expected 2 elements".
std::string length_particulars(std::size_t found, std::size_t expected) {
    return fmt::format("{}, expected {} elements", found, expected);
}

std::string longer_array_particulars(std::size_t found) {
    return fmt::format("{}, expected fewer elements in array", found);
}

} // namespace orvane::json::detail

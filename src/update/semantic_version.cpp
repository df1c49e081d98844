/*
 * Parses version text strictly and orders versions. Parsing peels the text from the right:
 * everything after the first '+' is the build part, everything after the first '-' of what remains
 * is the pre-release, and the rest must be exactly three numbers. Ordering compares major, minor,
 * patch, then pre-release identifiers pair by pair. operator<=> adds the build part as a last
 * tie-break, so it agrees with the defaulted ==. to_string writes the parts back in the same
 * layout, so a parsed text comes back unchanged.
 */
#include "update/semantic_version.h"

#include <fmt/format.h>
#include <vector>

namespace orvane::update {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text too, so callers reject empty parts before relying on it.
bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// Always yields at least one part. "" gives one empty part, "a..b" gives "a", "" and "b", and a
// trailing dot gives an empty last part, which lets callers refuse empty identifiers and a wrong
// count of numbers.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(dot + 1);
    }
}

// A number without sign or leading zero that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The overflow test runs before the multiply. The prefix 1844674407370955161 may still
        // take a final 5, which gives UINT64_MAX. A final 6 makes value exceed (UINT64_MAX − 6) /
        // 10, so it is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated non-empty identifiers; numeric ones of a pre-release have no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    for (const auto identifier : split_dots(text)) {
        if (identifier.empty()) {
            return false;
        }
        for (const char c : identifier) {
            if (!is_identifier_char(c)) {
                return false;
            }
        }
        // Build identifiers skip this test, so "+007" is accepted while "-007" is not.
        if (numeric_without_leading_zero && all_digits(identifier) && identifier.size() > 1 &&
            identifier[0] == '0') {
            return false;
        }
    }
    return true;
}

// Numeric identifiers compare by value (digit strings of any length, so no overflow) and
// below alphanumeric ones; alphanumeric ones compare by their ASCII bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Leading zeros are stripped, then length decides before the digits do, so "9" < "10". An
        // all-zero identifier becomes empty: find_first_not_of gives npos, which min caps at the
        // size.
        const auto a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const auto b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (a_value.size() != b_value.size()) {
            return a_value.size() <=> b_value.size();
        }
        if (const auto order = a_value.compare(b_value); order != 0) {
            return order <=> 0;
        }
        // Equal values written with different leading zeros (build parts only) still differ.
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

// When one list is a prefix of the other, the longer one sorts later: "alpha" < "alpha.1".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const auto a_parts = split_dots(a);
    const auto b_parts = split_dots(b);
    for (std::size_t i = 0; i < a_parts.size() && i < b_parts.size(); ++i) {
        if (const auto order = compare_identifier(a_parts[i], b_parts[i]); order != 0) {
            return order;
        }
    }
    return a_parts.size() <=> b_parts.size();
}

} // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The build part is cut off first, so a '-' inside it ("1.0.0+a-b") is not taken for a
    // pre-release.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) {
            return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    // Only the first '-' splits, so later hyphens stay in the identifier: "1.2.3-rc-1" has the
    // single pre-release identifier "rc-1".
    const auto minus = text.find('-');
    if (minus != std::string_view::npos) {
        version.pre_release = std::string(text.substr(minus + 1));
        if (!valid_identifiers(version.pre_release, true)) {
            return std::nullopt;
        }
        text = text.substr(0, minus);
    }
    const auto numbers = split_dots(text);
    if (numbers.size() != 3) {
        return std::nullopt;
    }
    const auto major = parse_number(numbers[0]);
    const auto minor = parse_number(numbers[1]);
    const auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (const auto order = a.major <=> b.major; order != 0) {
        return order;
    }
    if (const auto order = a.minor <=> b.minor; order != 0) {
        return order;
    }
    if (const auto order = a.patch <=> b.patch; order != 0) {
        return order;
    }
    // A version with a pre-release part precedes the same version without one.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // false orders before true, so the side with a pre-release (empty() false) is lower:
        // 1.0.0-alpha < 1.0.0.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    return compare_identifiers(a.pre_release, b.pre_release);
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (const auto order = compare_precedence(a, b); order != 0) {
        return order;
    }
    if (a.build.empty() || b.build.empty()) {
        // No build part sorts first.
        return !a.build.empty() <=> !b.build.empty();
    }
    // Distinct build parts never compare equal, even "01" against "1", so <=> answers equal
    // exactly when == does.
    return compare_identifiers(a.build, b.build);
}

std::string to_string(const SemanticVersion& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty()) {
        text += "-" + version.pre_release;
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

} // namespace orvane::update

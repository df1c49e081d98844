// Semantic Versioning 2.0.0 versions, read strictly: three numbers without leading zeros, an
// optional "-" pre-release and "+" build part, nothing else. The update rules compare the
// running program's version with released ones through this type.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release; // without its "-"; empty when absent
    std::string build;       // without its "+"; empty when absent

    // Equal only when all five parts are equal.
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
    // Major, minor, patch, pre-release precedence, then the build part.
    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
};

// Absent when the text is not exactly one version (a number beyond 64 bits included).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence of Semantic Versioning 2.0.0: the build part takes no part.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// MAJOR.MINOR.PATCH with the "-" and "+" parts when present.
std::string to_string(const SemanticVersion& version);

} // namespace orvane::update

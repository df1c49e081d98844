// Release versions and integers of the feed: every number a feed carries must stay below 2^53,
// and a release version is a plain MAJOR.MINOR.PATCH.
#pragma once

#include "support/result.h"
#include "update/semantic_version.h"

#include <compare>
#include <cstdint>
#include <string_view>

namespace orvane::update {

// 2^53: feed integers and version numbers stay below it.
inline constexpr std::uint64_t k_feed_integer_bound = std::uint64_t{1} << 53;

struct FeedVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend auto operator<=>(const FeedVersion&, const FeedVersion&) = default;
};

// "NSIS_FEED_VERSION_INVALID" unless the text is exactly MAJOR.MINOR.PATCH (no pre-release, no
// build part); "NSIS_FEED_INTEGER_INVALID" when a number is 2^53 or more.
[[nodiscard]] Result<FeedVersion> parse_feed_version(std::string_view text);

// "NSIS_FEED_INTEGER_INVALID" unless minimum <= value < 2^53.
[[nodiscard]] Result<void> check_feed_integer(std::uint64_t value, std::uint64_t minimum);

// The running program's version: at most 128 bytes of a semantic version, pre-release and
// build parts admitted ("NSIS_FEED_VERSION_INVALID"), numbers below 2^53
// ("NSIS_FEED_INTEGER_INVALID").
[[nodiscard]] Result<SemanticVersion> parse_running_version(std::string_view text);

} // namespace orvane::update

/*
 * Reads feed and running-program versions on top of the semantic-version reader and keeps every
 * number below 2^53. A malformed text and an out-of-range number are reported under two different
 * codes. The running version alone may carry pre-release and build parts.
 */
#include "update/feed_version.h"

#include "update/feed_codes.h"

namespace orvane::update {
namespace {

constexpr std::size_t k_running_version_limit = 128;

bool numbers_below_bound(const SemanticVersion& version) {
    return version.major < k_feed_integer_bound && version.minor < k_feed_integer_bound &&
           version.patch < k_feed_integer_bound;
}

} // namespace

// The strict reader admits no leading zero, sign or blank, so a version it reads renders back
// to exactly the text it was read from.
Result<FeedVersion> parse_feed_version(std::string_view text) {
    const auto version = parse_semantic_version(text);
    // A feed version may have no pre-release or build part, so "1.2.3-rc.1" fails here with the
    // version code, not the integer code.
    if (!version || !version->pre_release.empty() || !version->build.empty()) {
        return fail_code(k_feed_version_invalid);
    }
    // The range is checked only after the form has passed, so a text that is both malformed and
    // too large always gets the version code.
    if (!numbers_below_bound(*version)) {
        return fail_code(k_feed_integer_invalid);
    }
    return FeedVersion{version->major, version->minor, version->patch};
}

Result<void> check_feed_integer(std::uint64_t value, std::uint64_t minimum) {
    if (value >= k_feed_integer_bound || value < minimum) {
        return fail_code(k_feed_integer_invalid);
    }
    return {};
}

Result<SemanticVersion> parse_running_version(std::string_view text) {
    // The length cap runs before parsing, so a text over 128 bytes never reaches the reader and
    // fails with the version code.
    if (text.size() > k_running_version_limit) {
        return fail_code(k_feed_version_invalid);
    }
    auto version = parse_semantic_version(text);
    if (!version) {
        return fail_code(k_feed_version_invalid);
    }
    if (!numbers_below_bound(*version)) {
        return fail_code(k_feed_integer_invalid);
    }
    return std::move(*version);
}

} // namespace orvane::update

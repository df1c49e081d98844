/*
 * Tests the strict semantic-version parser and its precedence order, then the narrower feed checks
 * built on it: release versions of three plain numbers, running versions that may carry prerelease
 * and build parts up to a length limit, and integers bounded by 9007199254740991 (2^53 - 1). Each
 * table pairs a text with its expected outcome, either "ok" or an error code's text, and compares
 * that with the parser's result.
 */
#include "update/feed_version.h"
#include "update/semantic_version.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

TEST(SemanticVersion, ReadsOnlyStrictVersions) {
    const char* accepted[] = {
        "0.0.0",
        "1.11.8",
        "1.2.3-alpha",
        "1.2.3-alpha.1",
        "1.2.3-0.3.7",
        "1.2.3-x-y.z",
        "1.2.3+build.007",
        "1.2.3-rc.1+sha.5114f85",
        "18446744073709551615.0.0",
    };
    // Every accepted text must print back unchanged, so the parsed value keeps the build part and
    // its leading zeros, as in "build.007".
    for (const char* text : accepted) {
        const auto version = parse_semantic_version(text);
        ASSERT_TRUE(version) << text;
        EXPECT_EQ(to_string(*version), text);
    }
    // The largest accepted major is 18446744073709551615, so the one just past it shows that
    // overflow refuses rather than wraps. Leading zeros are refused in numeric prerelease
    // identifiers ("1.2.3-01") but kept in build identifiers.
    const char* refused[] = {
        "",           "1.2",     "1.2.3.4",  "01.2.3",     "1.02.3",
        "1.2.03",     "v1.2.3",  " 1.2.3",   "1.2.3 ",     "+1.2.3",
        "1.2.3-",     "1.2.3+",  "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b",
        "1.2.3+a..b", "1.2.3+é", "1..3",     "1.2.x",      "18446744073709551616.0.0",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parse_semantic_version(text)) << text;
    }
}

TEST(SemanticVersion, PrecedenceOfTheStandard) {
    // Each version precedes the next one.
    const char* ordered[] = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.1",        "1.1.0",         "1.11.8",           "2.0.0",
    };
    // Checks each adjacent pair (11 pairs for 12 entries) both ways; "beta.2" before "beta.11"
    // shows that numeric identifiers compare as numbers, not as text.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        const auto a = *parse_semantic_version(ordered[i]);
        const auto b = *parse_semantic_version(ordered[i + 1]);
        EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::less) << ordered[i];
        EXPECT_EQ(compare_precedence(b, a), std::strong_ordering::greater) << ordered[i];
        EXPECT_LT(a, b) << ordered[i];
    }
    const auto plain = *parse_semantic_version("1.0.0");
    const auto built = *parse_semantic_version("1.0.0+build.1");
    // Build metadata leaves precedence equal, yet the type's own == and < still tell the two
    // apart, and they compare build numbers as numbers: "+2" before "+10".
    EXPECT_EQ(compare_precedence(plain, built), std::strong_ordering::equal);
    EXPECT_NE(plain, built);
    EXPECT_LT(plain, built);
    EXPECT_LT(*parse_semantic_version("1.0.0+2"), *parse_semantic_version("1.0.0+10"));
}

TEST(FeedVersion, ReleaseVersionCodes) {
    const struct {
        const char* text;
        const char* code;
    } cases[] = {
        {"1.11.8", "ok"},
        {"0.0.0", "ok"},
        {"9007199254740991.0.0", "ok"},
        {"1.11.8-beta", "NSIS_FEED_VERSION_INVALID"},
        {"1.11.8+build", "NSIS_FEED_VERSION_INVALID"},
        {"v1.11.8", "NSIS_FEED_VERSION_INVALID"},
        {"01.11.8", "NSIS_FEED_VERSION_INVALID"},
        {"1.11", "NSIS_FEED_VERSION_INVALID"},
        {"", "NSIS_FEED_VERSION_INVALID"},
        {"9007199254740992.0.0", "NSIS_FEED_INTEGER_INVALID"},
        {"0.9007199254740992.0", "NSIS_FEED_INTEGER_INVALID"},
        {"0.0.9007199254740992", "NSIS_FEED_INTEGER_INVALID"},
        {"18446744073709551616.0.0", "NSIS_FEED_VERSION_INVALID"},
    };
    for (const auto& c : cases) {
        const auto result = parse_feed_version(c.text);
        EXPECT_EQ(result ? "ok" : result.error().text, c.code) << c.text;
    }
    EXPECT_EQ(*parse_feed_version("3.20.1"), (FeedVersion{3, 20, 1}));
    EXPECT_LT(*parse_feed_version("1.12.0"), *parse_feed_version("1.12.1"));
    EXPECT_LT(*parse_feed_version("1.9.9"), *parse_feed_version("1.10.0"));
}

TEST(FeedVersion, RunningVersionCodes) {
    const struct {
        std::string text;
        const char* code;
    } cases[] = {
        {"1.11.8", "ok"},
        {"1.11.8-beta.1+local", "ok"},
        {"1.0.0-" + std::string(122, 'a'), "ok"},                        // 128 bytes
        {"1.0.0-" + std::string(123, 'a'), "NSIS_FEED_VERSION_INVALID"}, // 129 bytes
        {"1.11", "NSIS_FEED_VERSION_INVALID"},
        {"9007199254740992.0.0", "NSIS_FEED_INTEGER_INVALID"},
    };
    for (const auto& c : cases) {
        const auto result = parse_running_version(c.text);
        EXPECT_EQ(result ? "ok" : result.error().text, c.code) << c.text;
    }
}

TEST(FeedInteger, BoundAndMinimum) {
    // The second argument is a minimum: 0 passes with minimum 0 but fails with minimum 1.
    EXPECT_TRUE(check_feed_integer(0, 0));
    EXPECT_TRUE(check_feed_integer(9007199254740991ULL, 1));
    EXPECT_EQ(check_feed_integer(0, 1).error().text, "NSIS_FEED_INTEGER_INVALID");
    EXPECT_EQ(check_feed_integer(9007199254740992ULL, 0).error().text, "NSIS_FEED_INTEGER_INVALID");
    EXPECT_EQ(check_feed_integer(UINT64_MAX, 0).error().text, "NSIS_FEED_INTEGER_INVALID");
}

} // namespace
} // namespace orvane::update

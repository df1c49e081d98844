/*
 * Drives verify_update_feed_state with envelopes built by FeedBuilder. Each check compares a
 * received envelope against an optional stored watermark, the running version and a clock. Each
 * Pair describes both envelopes as edits to the default recipe, so a case differs from a valid
 * feed only in what it names. run_all compares the resulting code and, when given, the effective
 * time. The later tests follow an accepted feed into new_watermark, check_feed_expiry and
 * verify_installer_pin.
 */
#include "feed_builder.h"
#include "update/feed_freshness.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

using testing::FeedBuilder;
using testing::FeedRecipe;
using testing::k_test_now;

// The first value refused by the integer checks on the clock, observed_at and the running
// version's major part.
constexpr std::uint64_t k_2_53 = std::uint64_t{1} << 53;

using SpecChange = std::function<void(FeedRecipe&)>;

// Changes nothing, so the envelope is the builder's default valid feed.
const SpecChange k_same = [](FeedRecipe&) {
};

// A version with its pinned package; the package bytes depend on the version.
SpecChange version(std::string text) {
    // The package text, installer URL, digest and size are recomputed as recipe() derives them, so
    // the pin stays coherent and only the version differs.
    return [text](FeedRecipe& s) {
        s.authorization.version = text;
        s.package = "setup package " + text;
        s.authorization.installer.url = expected_installer_url(testing::k_test_host, text);
        s.authorization.installer.sha256 = sha256_hex(as_bytes(s.package));
        s.authorization.installer.size = s.package.size();
    };
}

// Applies both edits in order, so the second wins where they touch the same field.
SpecChange both(SpecChange first, SpecChange second) {
    return [first, second](FeedRecipe& s) {
        first(s);
        second(s);
    };
}

// One check of a received feed against a stored watermark (none when `stored` is empty).
struct Pair {
    const char* name;
    SpecChange stored;
    SpecChange received;
    const char* code;
    std::uint64_t now = k_test_now;
    // By default the watermark was seen 1000 seconds ago, so the clock sets the effective time.
    std::uint64_t observed_at = k_test_now - 1000;
    std::uint32_t schema = 1;
    // Below the default release 1.12.0, so a default feed is an upgrade.
    std::string running = "1.11.8";
    std::uint64_t effective_time = 0; // checked when the pair is accepted and this is not 0
};

class FeedFreshness : public ::testing::Test {
protected:
    // Each call starts from a fresh default recipe of the same builder, so stored and received
    // envelopes share keys and differ only by their edits.
    records::Envelope envelope(const SpecChange& change) const {
        FeedRecipe recipe = m_builder.recipe();
        change(recipe);
        return m_builder.envelope(recipe);
    }

    // The watermark is assembled from the pair's schema, its observed_at and a separately built
    // envelope, so a case can break the watermark's form without touching the received feed.
    Result<AcceptedFeed> check(const Pair& p) const {
        std::optional<records::Watermark> watermark;
        if (p.stored) {
            watermark = records::Watermark{p.schema, p.observed_at, envelope(p.stored)};
        }
        return verify_update_feed_state(envelope(p.received), m_builder.trust(), p.now, watermark,
                                        p.running);
    }

    void run_all(const std::vector<Pair>& pairs) const {
        for (const auto& p : pairs) {
            const auto result = check(p);
            EXPECT_EQ(result ? "ok" : result.error().text, p.code) << p.name;
            // A zero effective_time skips the time check, because accepted cases need not name
            // one.
            if (result && p.effective_time != 0) {
                EXPECT_EQ(result->effective_time, p.effective_time) << p.name;
            }
        }
    }

    FeedBuilder m_builder;
};

TEST_F(FeedFreshness, RunningVersionAndClock) {
    // The cases fix an order of checks. A clock of 2^53 is reported even when the feed is broken,
    // so the clock comes first. A broken feed beats an unreadable running version. A version
    // rollback beats a schema-2 watermark. A pre-release or build part of the running version does
    // not make the same release a rollback, and "1.0.0-" plus 123 letters is 129 bytes, one too
    // many.
    run_all({
        {.name = "no watermark",
         .stored = nullptr,
         .received = k_same,
         .code = "ok",
         .effective_time = k_test_now},
        {.name = "release equal to the running version",
         .stored = nullptr,
         .received = version("1.11.8"),
         .code = "ok"},
        {.name = "release below the running version",
         .stored = nullptr,
         .received = version("1.11.7"),
         .code = "NSIS_FEED_VERSION_ROLLBACK"},
        {.name = "release above a running pre-release of it",
         .stored = nullptr,
         .received = version("1.11.8"),
         .code = "ok",
         .running = "1.11.8-beta.2"},
        {.name = "running build part ignored",
         .stored = nullptr,
         .received = version("1.11.8"),
         .code = "ok",
         .running = "1.11.8+nightly"},
        {.name = "running version not semantic",
         .stored = nullptr,
         .received = k_same,
         .code = "NSIS_FEED_VERSION_INVALID",
         .running = "1.11"},
        {.name = "running version of 129 bytes",
         .stored = nullptr,
         .received = k_same,
         .code = "NSIS_FEED_VERSION_INVALID",
         .running = "1.0.0-" + std::string(123, 'a')},
        {.name = "running major 2^53",
         .stored = nullptr,
         .received = k_same,
         .code = "NSIS_FEED_INTEGER_INVALID",
         .running = "9007199254740992.0.0"},
        {.name = "clock 2^53",
         .stored = nullptr,
         .received = k_same,
         .code = "NSIS_FEED_INTEGER_INVALID",
         .now = k_2_53},
        {.name = "clock 2^53 with a broken feed",
         .stored = nullptr,
         .received = [](FeedRecipe& s) { s.feed.schema = 2; },
         .code = "NSIS_FEED_INTEGER_INVALID",
         .now = k_2_53},
        {.name = "feed code before the running version",
         .stored = nullptr,
         .received = [](FeedRecipe& s) { s.feed.schema = 2; },
         .code = "NSIS_FEED_SCOPE_REJECTED",
         .running = "x"},
        {.name = "version rollback before the watermark form",
         .stored = k_same,
         .received = version("1.11.7"),
         .code = "NSIS_FEED_VERSION_ROLLBACK",
         .schema = 2},
    });
}

TEST_F(FeedFreshness, WatermarkFormAndClockRollback) {
    // Expires 100 seconds after the test clock, so any effective time from +100 on finds it
    // expired.
    const SpecChange expires_soon = [](FeedRecipe& s) {
        s.feed.expires_at = k_test_now + 100;
    };
    // The watermark's schema must be 1 and is judged before the clock test, even with observed_at
    // 5000 seconds ahead. An observed_at up to 300 seconds ahead is tolerated and becomes the
    // effective time; 301 seconds is a clock rollback. The stored envelope's signatures are
    // checked again, so a watermark under another root key fails.
    run_all({
        {.name = "schema 2",
         .stored = k_same,
         .received = k_same,
         .code = "NSIS_WATERMARK_INVALID",
         .schema = 2},
        {.name = "schema 2 before the clock test",
         .stored = k_same,
         .received = k_same,
         .code = "NSIS_WATERMARK_INVALID",
         .observed_at = k_test_now + 5000,
         .schema = 2},
        {.name = "schema 0",
         .stored = k_same,
         .received = k_same,
         .code = "NSIS_WATERMARK_INVALID",
         .schema = 0},
        {.name = "observed_at 2^53",
         .stored = k_same,
         .received = k_same,
         .code = "NSIS_FEED_INTEGER_INVALID",
         .observed_at = k_2_53},
        {.name = "observed_at now + 300",
         .stored = k_same,
         .received = k_same,
         .code = "ok",
         .observed_at = k_test_now + 300,
         .effective_time = k_test_now + 300},
        {.name = "observed_at now + 301",
         .stored = k_same,
         .received = k_same,
         .code = "NSIS_FEED_CLOCK_ROLLBACK",
         .observed_at = k_test_now + 301},
        {.name = "observed_at in the past",
         .stored = k_same,
         .received = k_same,
         .code = "ok",
         .effective_time = k_test_now},
        // The clock went back 200 seconds: the feed that had expired by then stays expired.
        {.name = "clock set back after expiry",
         .stored = expires_soon,
         .received = expires_soon,
         .code = "NSIS_FEED_EXPIRED_OR_CLOCK_INVALID",
         .observed_at = k_test_now + 200},
        {.name = "watermark signed under another root key",
         .stored = [this](FeedRecipe& s) { s.authorization_signer = &m_builder.online; },
         .received = k_same,
         .code = "NSIS_FEED_SIGNATURE_REJECTED"},
        {.name = "watermark feed long expired still serves",
         .stored =
             [](FeedRecipe& s) {
                 // The stored feed expired about ten days ago yet still serves as a reference. Its
                 // release sequence of 9 makes the received default at 10 a forward step, and its
                 // Authorization issue time moves back with it.
                 s.feed.published_at = k_test_now - 900000;
                 s.feed.expires_at = k_test_now - 899000;
                 s.authorization.issued_at = k_test_now - 900000;
                 s.authorization.release_sequence = 9;
             },
         .received = k_same,
         .code = "ok"},
    });
}

TEST_F(FeedFreshness, ReplayEquivocationAndRollback) {
    const auto feed_sequence = [](std::uint64_t n) {
        return [n](FeedRecipe& s) {
            s.feed.sequence = n;
        };
    };
    const auto release_sequence = [](std::uint64_t n) {
        return [n](FeedRecipe& s) {
            s.authorization.release_sequence = n;
        };
    };
    // A feed sequence may not go down, and an equal one must carry the identical envelope: a
    // changed expiry or a re-signed Authorization counts as equivocation. Under a higher feed
    // sequence the same Authorization may be re-signed, but a different Authorization under the
    // same release sequence is still refused. A lower release sequence is a replay, checked before
    // the future-time test.
    run_all({
        {.name = "same envelope again", .stored = k_same, .received = k_same, .code = "ok"},
        {.name = "feed sequence 7 after 6",
         .stored = feed_sequence(6),
         .received = feed_sequence(7),
         .code = "ok"},
        {.name = "feed sequence 5 after 6",
         .stored = feed_sequence(6),
         .received = feed_sequence(5),
         .code = "NSIS_FEED_REPLAY_OR_EQUIVOCATION"},
        {.name = "feed sequence 6 again with another expiry",
         .stored = feed_sequence(6),
         .received = both(feed_sequence(6), [](FeedRecipe& s) { s.feed.expires_at += 1; }),
         .code = "NSIS_FEED_REPLAY_OR_EQUIVOCATION"},
        {.name = "same Authorization re-signed under the same feed sequence",
         .stored = k_same,
         .received = [](FeedRecipe& s) { s.authorization_signature.trusted_comment = "again"; },
         .code = "NSIS_FEED_REPLAY_OR_EQUIVOCATION"},
        {.name = "same Authorization re-signed under a higher feed sequence",
         .stored = k_same,
         .received =
             both(feed_sequence(6),
                  [](FeedRecipe& s) { s.authorization_signature.trusted_comment = "again"; }),
         .code = "ok"},
        {.name = "same release sequence, only the installer signature differs",
         .stored = k_same,
         .received =
             both(feed_sequence(6), [](FeedRecipe& s) { s.package_signature.prehashed = false; }),
         .code = "NSIS_FEED_REPLAY_OR_EQUIVOCATION"},
        {.name = "release sequence lower",
         .stored = release_sequence(10),
         .received = both(release_sequence(9), version("2.0.0")),
         .code = "NSIS_FEED_AUTHORIZATION_REPLAY"},
        {.name = "higher release sequence, same release",
         .stored = release_sequence(10),
         .received = release_sequence(11),
         .code = "ok"},
        {.name = "higher release sequence, newer release",
         .stored = both(release_sequence(10), version("1.12.0")),
         .received = both(release_sequence(11), version("1.12.1")),
         .code = "ok"},
        {.name = "higher release sequence, older release",
         .stored = both(release_sequence(10), version("1.12.1")),
         .received = both(release_sequence(11), version("1.12.0")),
         .code = "NSIS_FEED_AUTHORIZATION_ROLLBACK"},
        {.name = "higher release sequence, same version, another digest",
         .stored = release_sequence(10),
         .received = both(release_sequence(11),
                          [](FeedRecipe& s) {
                              // Version and URL stay as they are, while the digest and size follow
                              // the new bytes, so only the pinned contents change under a higher
                              // release sequence.
                              s.package = "another package";
                              s.authorization.installer.sha256 = sha256_hex(as_bytes(s.package));
                              s.authorization.installer.size = s.package.size();
                          }),
         .code = "NSIS_FEED_AUTHORIZATION_ROLLBACK"},
        {.name = "higher release sequence, issued one second earlier",
         .stored = release_sequence(10),
         .received =
             both(release_sequence(11), [](FeedRecipe& s) { s.authorization.issued_at -= 1; }),
         .code = "NSIS_FEED_AUTHORIZATION_ROLLBACK"},
        {.name = "release sequence lower beats the clock test",
         .stored = release_sequence(10),
         .received = both(release_sequence(9),
                          [](FeedRecipe& s) { s.feed.published_at = k_test_now + 1000; }),
         .code = "NSIS_FEED_AUTHORIZATION_REPLAY"},
    });
}

TEST_F(FeedFreshness, FutureAndExpiry) {
    const auto published_at = [](std::uint64_t t) {
        return [t](FeedRecipe& s) {
            s.feed.published_at = t;
        };
    };
    // Published late enough that the issue time keeps within the lifetime rule.
    const auto issued_at = [](std::uint64_t t) {
        // With publication 300 seconds before issue, only the issue time can break the future
        // limit.
        return [t](FeedRecipe& s) {
            s.feed.published_at = t - 300;
            s.authorization.issued_at = t;
        };
    };
    // Publication and issue may each lie up to 300 seconds past the effective time. With a
    // watermark at +200 the effective time is +200, so publication at +400 is within it. An expiry
    // equal to the effective time already counts as expired.
    run_all({
        {.name = "published at effective time + 300",
         .stored = nullptr,
         .received = published_at(k_test_now + 300),
         .code = "ok"},
        {.name = "published at effective time + 301",
         .stored = nullptr,
         .received = published_at(k_test_now + 301),
         .code = "NSIS_FEED_FUTURE"},
        {.name = "issued at effective time + 300",
         .stored = nullptr,
         .received = issued_at(k_test_now + 300),
         .code = "ok"},
        {.name = "issued at effective time + 301",
         .stored = nullptr,
         .received = issued_at(k_test_now + 301),
         .code = "NSIS_FEED_FUTURE"},
        {.name = "published in the future of the clock but not of the watermark",
         .stored = published_at(k_test_now + 400),
         .received = published_at(k_test_now + 400),
         .code = "ok",
         .observed_at = k_test_now + 200},
        {.name = "expires at the effective time",
         .stored = nullptr,
         .received = [](FeedRecipe& s) { s.feed.expires_at = k_test_now; },
         .code = "NSIS_FEED_EXPIRED_OR_CLOCK_INVALID"},
        {.name = "expires one second after the effective time",
         .stored = nullptr,
         .received = [](FeedRecipe& s) { s.feed.expires_at = k_test_now + 1; },
         .code = "ok"},
    });
}

TEST_F(FeedFreshness, TheSameEnvelopeTwiceMovesTheWatermarkOnlyForward) {
    const auto envelope_text = envelope(k_same);
    // Without a watermark the clock itself is the effective time, which new_watermark records as
    // observed_at.
    const auto first = verify_update_feed_state(envelope_text, m_builder.trust(), k_test_now,
                                                std::nullopt, "1.11.8");
    ASSERT_TRUE(first) << first.error().text;
    const auto stored = new_watermark(*first);
    EXPECT_EQ(stored.schema, 1U);
    EXPECT_EQ(stored.observed_at, k_test_now);
    EXPECT_EQ(stored.envelope, envelope_text);

    // The clock goes back 100 seconds: the watermark keeps its time.
    const auto second = verify_update_feed_state(envelope_text, m_builder.trust(), k_test_now - 100,
                                                 stored, "1.11.8");
    ASSERT_TRUE(second) << second.error().text;
    // The clock trails observed_at by 100 seconds, within 300, so the check passes at the
    // watermark's time and the watermark comes back unchanged.
    EXPECT_EQ(new_watermark(*second), stored);

    const auto third = verify_update_feed_state(envelope_text, m_builder.trust(), k_test_now + 60,
                                                stored, "1.11.8");
    ASSERT_TRUE(third) << third.error().text;
    // A later clock moves observed_at forward to it.
    EXPECT_EQ(new_watermark(*third).observed_at, k_test_now + 60);
}

TEST_F(FeedFreshness, ExpiryAtInstallTime) {
    const auto accepted = verify_update_feed_state(envelope(k_same), m_builder.trust(), k_test_now,
                                                   std::nullopt, "1.11.8");
    ASSERT_TRUE(accepted);
    const auto code = [&](std::uint64_t now) {
        const auto result = check_feed_expiry(*accepted, now);
        return result ? std::string("ok") : result.error().text;
    };
    // Accepted at the test clock, the feed stays usable while the clock is at most 300 seconds
    // behind that time and before expires_at, which is the test clock plus 3600 and exclusive.
    // 2^53 is refused as an integer.
    EXPECT_EQ(code(k_test_now), "ok");
    EXPECT_EQ(code(k_test_now - 300), "ok");
    EXPECT_EQ(code(k_test_now - 301), "NSIS_FEED_EXPIRED_OR_CLOCK_INVALID");
    EXPECT_EQ(code(k_test_now + 3599), "ok");
    EXPECT_EQ(code(k_test_now + 3600), "NSIS_FEED_EXPIRED_OR_CLOCK_INVALID");
    EXPECT_EQ(code(k_2_53), "NSIS_FEED_INTEGER_INVALID");
}

TEST_F(FeedFreshness, InstallerPin) {
    const orvane::testing::MinisignSigner stranger;
    const auto accept = [&](const SpecChange& change) {
        auto accepted = verify_update_feed_state(envelope(change), m_builder.trust(), k_test_now,
                                                 std::nullopt, "1.11.8");
        // EXPECT is used because gtest's ASSERT macros can only appear in functions returning
        // void.
        EXPECT_TRUE(accepted) << accepted.error().text;
        return *accepted;
    };
    const auto feed = accept(k_same);
    // The same default version as the accepted feed, so these are the bytes its pin was made for.
    const std::string package = m_builder.recipe().package;
    const auto code = [&](const AcceptedFeed& f, std::string_view bytes) {
        const auto result = verify_installer_pin(f, as_bytes(bytes), m_builder.root_key_text());
        return result ? std::string("ok") : result.error().text;
    };
    std::string changed = package;
    // Flipping the lowest bit of the first byte keeps the length but changes the digest.
    changed[0] ^= 1;
    EXPECT_EQ(code(feed, package), "ok");
    EXPECT_EQ(code(feed, package.substr(0, package.size() - 1)), "NSIS_INSTALLER_PIN_MISMATCH");
    EXPECT_EQ(code(feed, package + "x"), "NSIS_INSTALLER_PIN_MISMATCH");
    EXPECT_EQ(code(feed, changed), "NSIS_INSTALLER_PIN_MISMATCH");

    // The right length and digest, signed by a key that is not the root key.
    const auto foreign = accept([&](FeedRecipe& s) { s.package_signer = &stranger; });
    // The pin checks the package signature against the root key text it is given, not only length
    // and digest.
    EXPECT_EQ(code(foreign, package), "NSIS_FEED_SIGNATURE_REJECTED");
    // A package signature that is not a minisign signature passes the feed but not the pin.
    const auto malformed = accept([](FeedRecipe& s) {
        s.fill_installer_signature = false;
        s.authorization.installer.signature = base64_encode(as_bytes("not a signature"));
    });
    // Feed verification accepts the unparsed package signature, and only the pin reports it as
    // invalid rather than rejected.
    EXPECT_EQ(code(malformed, package), "NSIS_FEED_SIGNATURE_INVALID");
}

} // namespace
} // namespace orvane::update

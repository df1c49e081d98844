/*
 * Applies the feed rules that depend on time and memory on top of verify_update_feed: no release
 * below the running program, agreement with the stored watermark, no timestamps from the future
 * and no expiry. verify_update_feed_state yields an AcceptedFeed whose effective_time is the later
 * of the clock and the watermark's time. check_feed_expiry can be run again later on that same
 * value with a newer clock. new_watermark turns it into the record the caller stores, and
 * verify_installer_pin checks a downloaded package against its pinned installer. The watermark is
 * only read here, never written.
 */
#include "update/feed_freshness.h"

#include "support/hash.h"
#include "update/feed_codes.h"
#include "update/feed_keys.h"
#include "update/feed_version.h"

#include <algorithm>

namespace orvane::update {
namespace {

// A watermark carrying any other schema number is refused with the watermark code, not migrated.
constexpr std::uint32_t k_watermark_schema = 1;

// A new feed against the one the watermark holds, by release sequence: a lower one is a replay;
// an equal one must carry the same Authorization and may only republish it under a higher or
// the very same Feed; a higher one may not move the issue time or the version back, nor change
// the installer of an unchanged version.
Result<void> compare_with_watermark(const VerifiedFeed& next, const VerifiedFeed& stored) {
    const auto& n = next.authorization;
    const auto& w = stored.authorization;
    // Example: stored release sequence 7, offered 6 gives a replay.
    if (n.release_sequence < w.release_sequence) {
        return fail_code(k_feed_authorization_replay);
    }
    if (n.release_sequence == w.release_sequence) {
        // At the same release sequence the Authorization bytes must hash the same. The Feed may
        // move to a higher sequence or be repeated byte for byte. With a stored feed sequence of
        // 4: 5 passes, 4 passes only with an identical hash, and 3 fails.
        if (next.authorization_sha256 != stored.authorization_sha256 ||
            next.feed.sequence < stored.feed.sequence ||
            (next.feed.sequence == stored.feed.sequence &&
             next.feed_sha256 != stored.feed_sha256)) {
            return fail_code(k_feed_replay_or_equivocation);
        }
        return {};
    }
    // Versions are parsed only when the release sequence moves forward; a parse failure passes on
    // its own code.
    const auto next_version = parse_feed_version(n.version);
    if (!next_version) {
        return std::unexpected(next_version.error());
    }
    const auto stored_version = parse_feed_version(w.version);
    if (!stored_version) {
        return std::unexpected(stored_version.error());
    }
    // A newer release sequence may not go back in issue time or version. The same version under a
    // new sequence must pin an identical installer record. Example: stored 2.1.0, offered 2.0.9 at
    // a higher sequence gives a rollback.
    if (n.issued_at < w.issued_at || *next_version < *stored_version ||
        (*next_version == *stored_version && n.installer != w.installer)) {
        return fail_code(k_feed_authorization_rollback);
    }
    return {};
}

} // namespace

Result<AcceptedFeed> verify_update_feed_state(const records::Envelope& envelope,
                                              const FeedTrust& trust, std::uint64_t now_seconds,
                                              const std::optional<records::Watermark>& watermark,
                                              std::string_view running_version) {
    // The clock is held to the same integer rule as the feed's own times, minimum 0, before any
    // document is decoded.
    if (auto clock = check_feed_integer(now_seconds, 0); !clock) {
        return std::unexpected(clock.error());
    }
    auto next = verify_update_feed(envelope, trust);
    if (!next) {
        return std::unexpected(next.error());
    }
    const auto release = parse_feed_version(next->authorization.version);
    if (!release) {
        return std::unexpected(release.error());
    }
    const auto running = parse_running_version(running_version);
    if (!running) {
        return std::unexpected(running.error());
    }
    // The release is compared by major, minor and patch only, with the two trailing parts left
    // empty; equal precedence passes and only a lower one fails.
    const SemanticVersion release_version{release->major, release->minor, release->patch, {}, {}};
    if (compare_precedence(release_version, *running) < 0) {
        return fail_code(k_feed_version_rollback);
    }

    std::uint64_t effective_time = now_seconds;
    if (watermark) {
        if (watermark->schema != k_watermark_schema) {
            return fail_code(k_watermark_invalid);
        }
        if (auto observed = check_feed_integer(watermark->observed_at, 0); !observed) {
            return std::unexpected(observed.error());
        }
        // A watermark time more than k_clock_skew ahead of the clock means the clock went back too
        // far. Within the skew the watermark time wins on the next line.
        if (watermark->observed_at > now_seconds + k_clock_skew) {
            return fail_code(k_feed_clock_rollback);
        }
        // effective_time never drops below what was last observed, so setting the clock back
        // cannot make a feed that was judged against a later time pass the future test again.
        effective_time = std::max(now_seconds, watermark->observed_at);
        // The stored feed is verified again in full but not aged: an expired watermark still
        // remembers what was accepted.
        const auto stored = verify_update_feed(watermark->envelope, trust);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        // The stored feed is checked under the current trust, so a changed root key or host makes
        // the old watermark fail with that verification's own code.
        if (auto compared = compare_with_watermark(*next, *stored); !compared) {
            return std::unexpected(compared.error());
        }
    }

    // Both the Feed's publication time and the Authorization's issue time may be at most
    // k_clock_skew past effective_time.
    if (next->feed.published_at > effective_time + k_clock_skew ||
        next->authorization.issued_at > effective_time + k_clock_skew) {
        return fail_code(k_feed_future);
    }
    AcceptedFeed accepted{std::move(*next), effective_time};
    // Expiry is checked with the raw clock, exactly as a later standalone call would check it.
    if (auto fresh = check_feed_expiry(accepted, now_seconds); !fresh) {
        return std::unexpected(fresh.error());
    }
    return accepted;
}

Result<void> check_feed_expiry(const AcceptedFeed& feed, std::uint64_t now_seconds) {
    if (auto clock = check_feed_integer(now_seconds, 0); !clock) {
        return clock;
    }
    // An effective_time more than the skew ahead of the clock means the clock went back since the
    // feed was accepted.
    if (feed.effective_time > now_seconds + k_clock_skew) {
        return fail_code(k_feed_expired_or_clock_invalid);
    }
    // The later of the two times is used, and reaching expires_at already counts as expired.
    // Example: with expires_at 1000, a time of 999 passes and 1000 fails.
    if (std::max(now_seconds, feed.effective_time) >= feed.verified_feed.feed.expires_at) {
        return fail_code(k_feed_expired_or_clock_invalid);
    }
    return {};
}

// The stored time is effective_time, not the clock, so observed_at never moves back. The received
// envelope is kept whole so the next run can verify it again in full.
records::Watermark new_watermark(const AcceptedFeed& feed) {
    return records::Watermark{
        .schema = k_watermark_schema,
        .observed_at = feed.effective_time,
        .envelope = feed.verified_feed.envelope,
    };
}

Result<void> verify_installer_pin(const AcceptedFeed& feed, ByteView package,
                                  std::string_view root_key_text) {
    const auto& installer = feed.verified_feed.authorization.installer;
    // The length is compared first, then the package's SHA-256 hex text against the pinned digest,
    // compared as text.
    if (package.size() != installer.size || sha256_hex(package) != installer.sha256) {
        return fail_code(k_installer_pin_mismatch);
    }
    // The package signature is checked under the root key text passed in, not under the online
    // key.
    return verify_feed_signature(package, installer.signature, root_key_text);
}

} // namespace orvane::update

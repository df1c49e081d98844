// The rules of the update feed that need the clock and a memory: no release below the running
// program, no replayed or equivocating feed against the stored watermark, no rolled-back
// authorization, nothing from the future and nothing expired. The clock, the watermark and the
// running version are arguments; storing the next watermark is the caller's business.
#pragma once

#include "records/updater_state.h"
#include "support/bytes.h"
#include "support/result.h"
#include "update/feed_verification.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::update {

struct AcceptedFeed {
    VerifiedFeed verified_feed;
    // The later of the clock and the watermark's observed time, in seconds: it never moves
    // back, whatever the clock does.
    std::uint64_t effective_time = 0;

    friend bool operator==(const AcceptedFeed&, const AcceptedFeed&) = default;
};

[[nodiscard]] Result<AcceptedFeed> verify_update_feed_state(
    const records::Envelope& envelope, const FeedTrust& trust, std::uint64_t now_seconds,
    const std::optional<records::Watermark>& watermark, std::string_view running_version);

// "NSIS_FEED_INTEGER_INVALID" for an impossible clock; "NSIS_FEED_EXPIRED_OR_CLOCK_INVALID"
// when the clock went back more than the skew since the feed was accepted or the feed expired.
[[nodiscard]] Result<void> check_feed_expiry(const AcceptedFeed& feed, std::uint64_t now_seconds);

records::Watermark new_watermark(const AcceptedFeed& feed);

// The downloaded package against the pinned installer record: its length, its SHA-256 and the
// root key's signature over it.
[[nodiscard]] Result<void> verify_installer_pin(const AcceptedFeed& feed, ByteView package,
                                                std::string_view root_key_text);

} // namespace orvane::update

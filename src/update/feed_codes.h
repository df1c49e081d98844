// The failure codes of the signed update feed and of its freshness rules. Each failure is one
// of these bare texts; callers pass them on unchanged.
#pragma once

#include "support/result.h"

#include <string>
#include <string_view>

namespace orvane::update {

// Codes raised while the signed documents are read, decoded and checked. Each value is matched as
// bare text by whoever receives it, so changing a string changes observable behaviour.
inline constexpr std::string_view k_feed_size = "NSIS_FEED_SIZE";
inline constexpr std::string_view k_feed_document_invalid = "NSIS_FEED_DOCUMENT_INVALID";
inline constexpr std::string_view k_feed_noncanonical = "NSIS_FEED_NONCANONICAL";
inline constexpr std::string_view k_feed_encoding_size = "NSIS_FEED_ENCODING_SIZE";
inline constexpr std::string_view k_feed_encoding = "NSIS_FEED_ENCODING";
inline constexpr std::string_view k_feed_signing_text = "NSIS_FEED_SIGNING_TEXT";
inline constexpr std::string_view k_feed_key_invalid = "NSIS_FEED_KEY_INVALID";
inline constexpr std::string_view k_feed_online_key_invalid = "NSIS_FEED_ONLINE_KEY_INVALID";
inline constexpr std::string_view k_feed_signature_invalid = "NSIS_FEED_SIGNATURE_INVALID";
inline constexpr std::string_view k_feed_signature_rejected = "NSIS_FEED_SIGNATURE_REJECTED";
inline constexpr std::string_view k_feed_scope_rejected = "NSIS_FEED_SCOPE_REJECTED";
inline constexpr std::string_view k_feed_version_invalid = "NSIS_FEED_VERSION_INVALID";
inline constexpr std::string_view k_feed_integer_invalid = "NSIS_FEED_INTEGER_INVALID";
inline constexpr std::string_view k_feed_pin_invalid = "NSIS_FEED_PIN_INVALID";
inline constexpr std::string_view k_feed_keys_not_separate = "NSIS_FEED_KEYS_NOT_SEPARATE";
inline constexpr std::string_view k_feed_lifetime_invalid = "NSIS_FEED_LIFETIME_INVALID";
inline constexpr std::string_view k_feed_config_invalid = "NSIS_FEED_CONFIG_INVALID";
inline constexpr std::string_view k_feed_key_missing = "NSIS_FEED_KEY_MISSING";

// Codes of the rules that need the clock, the stored watermark or the running version, raised in
// feed_freshness.cpp. The last one is for a downloaded package that does not match its pinned
// installer record.
inline constexpr std::string_view k_feed_version_rollback = "NSIS_FEED_VERSION_ROLLBACK";
inline constexpr std::string_view k_watermark_invalid = "NSIS_WATERMARK_INVALID";
inline constexpr std::string_view k_feed_clock_rollback = "NSIS_FEED_CLOCK_ROLLBACK";
inline constexpr std::string_view k_feed_authorization_replay = "NSIS_FEED_AUTHORIZATION_REPLAY";
inline constexpr std::string_view k_feed_replay_or_equivocation =
    "NSIS_FEED_REPLAY_OR_EQUIVOCATION";
inline constexpr std::string_view k_feed_authorization_rollback =
    "NSIS_FEED_AUTHORIZATION_ROLLBACK";
inline constexpr std::string_view k_feed_future = "NSIS_FEED_FUTURE";
inline constexpr std::string_view k_feed_expired_or_clock_invalid =
    "NSIS_FEED_EXPIRED_OR_CLOCK_INVALID";
inline constexpr std::string_view k_installer_pin_mismatch = "NSIS_INSTALLER_PIN_MISMATCH";

// Wraps an owned std::string copy of the code with fail. The std::unexpected it returns converts
// to any Result<T>, which is why one helper serves Result<Feed>, Result<void>, Result<Bytes> and
// the rest.
inline std::unexpected<Error> fail_code(std::string_view code) {
    return fail(std::string(code));
}

} // namespace orvane::update

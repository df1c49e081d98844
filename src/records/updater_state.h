// The updater's state files: "freshness-watermark.json" (the last accepted feed envelope and
// when it was accepted), "pending.json" (a verified update waiting to be installed) and
// "installation.json" (the receipt the installer writes). Each is read from the whole file's
// bytes; where the files lie and what the values mean is the update run's business.
#pragma once

#include "records/update_documents.h"
#include "support/bytes.h"

#include "json/record.h"
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::records {

// Refuses keys that are not its own, as its Envelope does.
struct Watermark {
    std::uint32_t schema = 0;
    std::uint64_t observed_at = 0; // seconds since the Unix epoch
    Envelope envelope;

    friend bool operator==(const Watermark&, const Watermark&) = default;
};

// Drops keys that are not its own.
struct Platform {
    std::string signature; // the setup package's signature text, base64
    std::string url;

    friend bool operator==(const Platform&, const Platform&) = default;
};

// Drops keys that are not its own; its proof Envelope still refuses foreign keys.
struct Pending {
    std::string version;
    Platform platform;
    std::optional<Envelope> proof; // null, absent or cut off in the array form: none

    friend bool operator==(const Pending&, const Pending&) = default;
};

// Drops keys that are not its own.
struct InstallationReceipt {
    std::uint32_t schema = 0;
    std::string version;
    std::string sha256;

    friend bool operator==(const InstallationReceipt&, const InstallationReceipt&) = default;
};

constexpr auto describe_record(json::Tag<Watermark>) {
    return json::record<Watermark>("Watermark", json::Extra::Refuse,
                                   json::field("schema", &Watermark::schema),
                                   json::field("observed_at", &Watermark::observed_at),
                                   json::field("envelope", &Watermark::envelope));
}

constexpr auto describe_record(json::Tag<Platform>) {
    return json::record<Platform>("Platform", json::Extra::Drop,
                                  json::field("signature", &Platform::signature),
                                  json::field("url", &Platform::url));
}

constexpr auto describe_record(json::Tag<Pending>) {
    return json::record<Pending>(
        "Pending", json::Extra::Drop, json::field("version", &Pending::version),
        json::field("platform", &Pending::platform),
        json::field("proof", &Pending::proof, json::FieldRules{.array_may_end = true}));
}

constexpr auto describe_record(json::Tag<InstallationReceipt>) {
    return json::record<InstallationReceipt>("InstallationReceipt", json::Extra::Drop,
                                             json::field("schema", &InstallationReceipt::schema),
                                             json::field("version", &InstallationReceipt::version),
                                             json::field("sha256", &InstallationReceipt::sha256));
}

// Whole-file readers: blanks, the record in object or array form, and only blanks after it.
[[nodiscard]] json::ReadResult<Watermark> parse_freshness_watermark(ByteView bytes);
[[nodiscard]] json::ReadResult<Pending> parse_pending_update(ByteView bytes);
[[nodiscard]] json::ReadResult<InstallationReceipt> parse_installation_receipt(ByteView bytes);

// Appends {"schema":…,"observed_at":…,"envelope":{"feed":…,"signature":…}}, compact and
// without a final line end: the file's exact content.
void serialize_freshness_watermark(std::string& out, const Watermark& watermark);

} // namespace orvane::records

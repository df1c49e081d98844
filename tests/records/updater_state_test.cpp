/*
 * Checks the persisted updater state records, read from bytes. These are the freshness watermark,
 * which wraps a feed envelope; the pending update, which holds a platform entry and an optional
 * proof envelope; and the installation receipt. The policy on unknown keys differs by record. The
 * watermark and its envelope refuse extras, and so does an envelope used as proof. The pending
 * update, its platform entry and the receipt skip them.
 */
#include "records/updater_state.h"

#include <gtest/gtest.h>

namespace orvane::records {
namespace {

// Returns "ok" or the error text, so that refusals can be told apart from success.
template <class Parse>
std::string code(Parse parse, std::string_view text) {
    const auto result = parse(as_bytes(text));
    return result ? "ok" : result.error().text();
}

TEST(UpdaterStateRecords, Watermark) {
    // Keys may come in any order, and a trailing newline is accepted.
    const auto watermark = parse_freshness_watermark(
        as_bytes(R"({"envelope":{"signature":"s","feed":"f"},"observed_at":7,"schema":1})"
                 "\n"));
    ASSERT_TRUE(watermark);
    EXPECT_EQ(*watermark, (Watermark{1, 7, {"f", "s"}}));
    std::string written;
    serialize_freshness_watermark(written, *watermark);
    // The writer emits schema, observed_at and envelope, with feed before signature inside the
    // envelope.
    EXPECT_EQ(written, R"({"schema":1,"observed_at":7,"envelope":{"feed":"f","signature":"s"}})");

    // In the array form the envelope is itself an array.
    const auto array = parse_freshness_watermark(as_bytes(R"([1,7,["f","s"]])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, *watermark);

    // Refused: an extra key at either level, a schema above 32 bits, a negative or fractional
    // observed_at, a missing observed_at, and a trailing value.
    const char* refused[] = {
        R"({"schema":1,"observed_at":7,"envelope":{"feed":"f","signature":"s"},"x":0})",
        R"({"schema":1,"observed_at":7,"envelope":{"feed":"f","signature":"s","x":0}})",
        R"({"schema":4294967296,"observed_at":7,"envelope":{"feed":"f","signature":"s"}})",
        R"({"schema":1,"observed_at":-7,"envelope":{"feed":"f","signature":"s"}})",
        R"({"schema":1,"observed_at":7.5,"envelope":{"feed":"f","signature":"s"}})",
        R"({"schema":1,"envelope":{"feed":"f","signature":"s"}})",
        R"({"schema":1,"observed_at":7,"envelope":{"feed":"f","signature":"s"}}{})",
    };
    for (const char* text : refused) {
        EXPECT_NE(code(parse_freshness_watermark, text), "ok") << text;
    }
}

TEST(UpdaterStateRecords, Pending) {
    // The unknown top-level x and the platform's z are skipped. The platform is written signature
    // before url, and an absent proof is written as null.
    const auto pending = parse_pending_update(as_bytes(
        R"({"x":[1,{"y":2}],"version":"1.12.0","platform":{"url":"u","signature":"s","z":1}})"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, (Pending{"1.12.0", {"s", "u"}, std::nullopt}));
    EXPECT_EQ(json::write_compact(*pending),
              R"({"version":"1.12.0","platform":{"signature":"s","url":"u"},"proof":null})");

    // An array-form record may hold an object-form envelope, so the two forms mix across levels.
    // proof may be left out of the array or set to null in the object.
    const auto with_proof =
        parse_pending_update(as_bytes(R"(["1.12.0",["s","u"],{"feed":"f","signature":"g"}])"));
    ASSERT_TRUE(with_proof);
    EXPECT_EQ(with_proof->proof, (Envelope{"f", "g"}));
    EXPECT_EQ(code(parse_pending_update, R"(["1.12.0",["s","u"]])"), "ok");
    EXPECT_EQ(code(parse_pending_update, R"({"version":"1","platform":["s","u"],"proof":null})"),
              "ok");

    // Refused: a missing platform, an extra key in proof, a duplicate version, a numeric version,
    // and a one-element array.
    const char* refused[] = {
        R"({"version":"1.12.0"})",
        R"({"version":"1.12.0","platform":{"signature":"s","url":"u"},"proof":{"feed":"f","signature":"g","x":1}})",
        R"({"version":"1.12.0","version":"1.12.0","platform":{"signature":"s","url":"u"}})",
        R"({"version":1,"platform":{"signature":"s","url":"u"}})",
        R"(["1.12.0"])",
    };
    for (const char* text : refused) {
        EXPECT_NE(code(parse_pending_update, text), "ok") << text;
    }
}

TEST(UpdaterStateRecords, InstallationReceipt) {
    // The schema takes the unsigned 32-bit maximum even alongside an unknown key. 2^32 and -1 are
    // refused, as is a missing sha256.
    EXPECT_EQ(code(parse_installation_receipt,
                   R"({"schema":4294967295,"version":"1.11.8","sha256":"ab","extra":true})"),
              "ok");
    EXPECT_NE(
        code(parse_installation_receipt, R"({"schema":4294967296,"version":"v","sha256":"h"})"),
        "ok");
    EXPECT_NE(code(parse_installation_receipt, R"({"schema":-1,"version":"v","sha256":"h"})"),
              "ok");
    EXPECT_NE(code(parse_installation_receipt, R"({"schema":1,"version":"v"})"), "ok");
    EXPECT_EQ(json::write_compact(InstallationReceipt{1, "1.11.8", "ab"}),
              R"({"schema":1,"version":"1.11.8","sha256":"ab"})");
}

} // namespace
} // namespace orvane::records

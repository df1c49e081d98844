// Arbitrary bytes into the generic reader and into a record reader: whatever reads must be
// written and read back to the same value, compact and indented alike, and a record that a
// document yields must come out the same when read from the document's generic value.
// fuzz-libs: orvane_json
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

using namespace orvane;

// Inner takes json::Extra::Refuse and Outer takes json::Extra::Drop, so both settings are reached
// by the same input.
struct Inner {
    std::string text;
    std::optional<Uuid> id;
    friend bool operator==(const Inner&, const Inner&) = default;
};

constexpr auto describe_record(json::Tag<Inner>) {
    return json::record<Inner>("Inner", json::Extra::Refuse, json::field("text", &Inner::text),
                               json::field("id", &Inner::id, json::k_defaulted));
}

// Integer fields of three widths and both signednesses, containers of Inner, and generic
// json::Value fields let one input reach number conversion, nested records and untyped values at
// once. The defaulted comparison lets the round-trip checks compare field by field.
struct Outer {
    std::uint8_t small = 0;
    std::int32_t signed_value = 0;
    std::uint64_t big = 0;
    bool flag = false;
    std::vector<Inner> list;
    std::map<std::string, Inner> keyed;
    json::Value any;
    std::optional<json::Value> maybe;
    std::optional<std::string> note;
    friend bool operator==(const Outer&, const Outer&) = default;
};

constexpr auto describe_record(json::Tag<Outer>) {
    return json::record<Outer>("Outer", json::Extra::Drop, json::field("small", &Outer::small),
                               json::field("signed", &Outer::signed_value),
                               json::field("big", &Outer::big),
                               json::field("flag", &Outer::flag, json::k_defaulted),
                               json::field("list", &Outer::list, json::k_defaulted),
                               json::field("keyed", &Outer::keyed, json::k_defaulted),
                               json::field("any", &Outer::any, json::k_defaulted),
                               json::field("maybe", &Outer::maybe, json::k_defaulted),
                               json::field("note", &Outer::note, json::k_defaulted));
}

// Aborting is what makes libFuzzer keep the input as a crash; the message says which check failed.
[[noreturn]] void mismatch(const char* what) {
    __builtin_printf("round trip mismatch: %s\n", what);
    std::abort();
}

void check_generic(orvane::ByteView input) {
    const auto value = json::parse_json_value_from_bytes(input);
    if (!value) {
        // A failed parse must still explain itself with a non-empty text.
        if (value.error().text().empty()) {
            mismatch("empty failure text");
        }
        return;
    }
    const std::string compact = json::to_compact(*value);
    const auto again = json::parse_json_value_from_text(compact);
    if (!again || !(*again == *value)) {
        mismatch("compact generic value");
    }
    // Writing the reparsed value must give the same text again, so compact output is a fixed point
    // after one round.
    if (json::to_compact(*again) != compact) {
        mismatch("compact text is not stable");
    }
    const auto indented = json::parse_json_value_from_text(json::to_indented(*value));
    if (!indented || !(*indented == *value)) {
        mismatch("indented generic value");
    }
}

void check_record(orvane::ByteView input) {
    const auto record = json::read_document<Outer>(input);
    if (!record) {
        return;
    }
    // The record is checked against its own re-read, not against the input bytes.
    const std::string written = json::write_compact(*record);
    const auto again = json::read_document<Outer>(written);
    if (!again || !(*again == *record)) {
        mismatch("record");
    }
    // Only inputs that also parse as generic values are checked this way; the record read through
    // the value must equal the one read from the bytes.
    if (const auto value = json::parse_json_value_from_bytes(input)) {
        const auto from_value = json::read_from_value<Outer>(*value);
        if (!from_value || !(*from_value == *record)) {
            mismatch("record from the generic value");
        }
    }
}

} // namespace fuzz

// Both checks run on every input and the function always returns 0, so only the aborts inside them
// flag a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const orvane::ByteView input(data, size);
    fuzz::check_generic(input);
    fuzz::check_record(input);
    return 0;
}

// Sealing and opening the store's files, and the document check both directions run.
#include "storage/cache_codes.h"
#include "storage/student_cache_files.h"

#include "json/reader.h"
#include <algorithm>
#include <array>

namespace orvane::storage {
namespace {

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_well_formed_utf8(ByteView bytes) {
    // Walks the bytes one sequence at a time: a byte below 0x80 stands alone, and any other lead
    // byte fixes the sequence length and the allowed range of the second byte.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            // After E0 the second byte must be A0..BF, which rules out overlong three-byte forms;
            // after ED it must be 80..9F, which rules out surrogates, so ED A0 80 (U+D800) fails
            // because A0 is above 9F.
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            // After F0 the second byte must be 90..BF, which rules out overlong four-byte forms;
            // after F4 it must be 80..8F, which keeps code points at or below U+10FFFF.
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        } else {
            // Continuation bytes, the overlong leads C0 and C1, and F5..FF never start a sequence.
            return false;
        }
        // The length test comes first, so a lead byte at the very end (such as a lone C3) fails
        // before bytes[i + 1] is read past the end.
        if (bytes.size() - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        // Third and fourth bytes need only the 10xxxxxx continuation pattern.
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

} // namespace

// The codes that mean the bytes themselves are damaged; decryption failure, an unsupported schema
// and oversize text are not among them.
bool is_corruption_code(std::string_view code) {
    static constexpr std::array<std::string_view, 7> k_corruption = {
        k_cache_file_empty,       k_cache_file_truncated, k_cache_header_invalid,
        k_cache_utf8_invalid,     k_cache_json_invalid,   k_cache_entries_invalid,
        k_cache_envelope_invalid,
    };
    return std::find(k_corruption.begin(), k_corruption.end(), code) != k_corruption.end();
}

// The checks run in a fixed order and the first failure decides the code: "[1]" parses but is not
// an object and so is an envelope failure, while {"schema":2,"entries":{}} fails on the schema.
Result<json::Value> read_student_cache_document(std::string_view text) {
    // The size limit applies before parsing, so oversize text is never parsed.
    if (text.size() > k_max_document_size) {
        return fail(k_cache_plain_too_large);
    }
    auto value = json::parse_json_value_from_text(text);
    if (!value) {
        return fail(k_cache_json_invalid);
    }
    const json::Object* object = value->if_object();
    if (object == nullptr) {
        return fail(k_cache_envelope_invalid);
    }
    // Only the integer 1 as read without sign, fraction or exponent: 1.0 and 1e0 are floats.
    const json::Value* schema = object->find("schema");
    const json::Number* number = schema == nullptr ? nullptr : schema->if_number();
    if (number == nullptr || !number->is_unsigned() || number->as_unsigned() != 1) {
        return fail(k_cache_schema_unsupported);
    }
    // Members other than "schema" and "entries" are not examined.
    const json::Value* entries = object->find("entries");
    if (entries == nullptr || !entries->is_object()) {
        return fail(k_cache_entries_invalid);
    }
    return std::move(*value);
}

Result<void> check_student_cache_document(std::string_view text) {
    auto value = read_student_cache_document(text);
    if (!value) {
        return std::unexpected(value.error());
    }
    return {};
}

// The checks go from the outside in: emptiness, header, decryption, UTF-8, then the document
// check.
Result<OpenedDocument> open_private_document(const platform::UserProtect& protect, ByteView file) {
    if (file.empty()) {
        return fail(k_cache_file_empty);
    }
    const std::string_view start =
        as_text(file.first(std::min(file.size(), k_sealed_header.size())));
    // A file no longer than the 11-byte header whose bytes begin the header counts as cut short,
    // so five header bytes, or the bare header with nothing after it, are reported as truncated
    // rather than as a wrong header.
    if (file.size() <= k_sealed_header.size() && k_sealed_header.starts_with(start)) {
        return fail(k_cache_file_truncated);
    }
    if (start != k_sealed_header) {
        return fail(k_cache_header_invalid);
    }
    std::string text;
    if (!protect.decrypt_into(file.subspan(k_sealed_header.size()), text)) {
        return fail(k_cache_decrypt_failed);
    }
    if (!is_well_formed_utf8(as_bytes(text))) {
        // Once text holds decrypted content, every failure overwrites it before returning.
        secure_zero(text);
        return fail(k_cache_utf8_invalid);
    }
    auto value = read_student_cache_document(text);
    if (!value) {
        secure_zero(text);
        return std::unexpected(value.error());
    }
    // Both the text and its value are returned, so a caller can hand back the exact text or write
    // the value again.
    return OpenedDocument{std::move(text), std::move(*value)};
}

Result<std::string> open_private_envelope(const platform::UserProtect& protect, ByteView file) {
    auto opened = open_private_document(protect, file);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    return std::move(opened->text);
}

Result<BigBytes> seal_checked_document(const platform::UserProtect& protect,
                                       std::string_view text) {
    if (text.size() > k_max_document_size) {
        return fail(k_cache_plain_too_large);
    }
    // The blob goes straight behind the header: a sealed file is built in one buffer.
    BigBytes sealed;
    // Encryption fills the buffer behind a prefix of header length, and the copy below writes the
    // header into that prefix.
    if (!protect.encrypt_after_prefix(as_bytes(text), sealed, k_sealed_header.size())) {
        return fail(k_cache_encrypt_failed);
    }
    std::copy(k_sealed_header.begin(), k_sealed_header.end(), sealed.begin());
    return sealed;
}

Result<BigBytes> seal_private_envelope(const platform::UserProtect& protect,
                                       std::string_view text) {
    // Any failure of the document check comes back with its own code, and nothing is encrypted.
    if (auto checked = check_student_cache_document(text); !checked) {
        return std::unexpected(checked.error());
    }
    return seal_checked_document(protect, text);
}

} // namespace orvane::storage

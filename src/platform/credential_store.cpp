/*
 * Converts secrets between the UTF-8 text callers use and the UTF-16LE bytes a CredentialBackend
 * stores, and keeps names within the credential limits. CredentialEntry::open builds the "<user
 * name>.<service>" target and refuses out-of-bound names. read_text decodes the backend's bytes,
 * and write_text encodes text before writing it; each zeroes the raw buffer it handled. Both
 * decoders reject ill-formed input instead of replacing it, so a malformed secret fails rather
 * than being silently altered.
 */
#include "platform/credential_store.h"

#include <fmt/format.h>

namespace orvane::platform {
namespace {

// Decodes one UTF-8 sequence at `at`; false on any ill-formed byte, overlong form,
// surrogate code point or value beyond U+10FFFF.
bool next_code_point(std::string_view text, std::size_t& at, char32_t& out) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        out = lead;
        ++at;
        return true;
    }
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        value = lead & 0x1f;
        minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        value = lead & 0x0f;
        minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // Callers only enter with at < size, so the lead byte is in range; this check keeps the
    // continuation reads in range too. For example, "\xE2\x82" at the end leaves 2 bytes where 3
    // are needed, so it fails.
    if (text.size() - at < length) {
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xc0) != 0x80) {
            return false;
        }
        value = (value << 6) | (next & 0x3f);
    }
    // The minimum rejects overlong forms: "\xC0\x80" decodes to 0, below 0x80. Surrogate values
    // are refused because UTF-16 could not tell them from a real pair.
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return false;
    }
    out = value;
    at += length;
    return true;
}

// Low byte first, as UTF-16LE requires: unit 0x20AC is stored as AC 20.
void append_unit(Bytes& out, char16_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xff));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

void append_utf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xc0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3f));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xe0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (value & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (value & 0x3f));
    }
}

CredentialError failed(std::string detail) {
    return CredentialError{CredentialFault::Failed, std::move(detail)};
}

} // namespace

std::optional<Bytes> utf8_to_utf16le(std::string_view text) {
    Bytes out;
    // Each input byte yields at most two output bytes (ASCII 1→2, a four-byte sequence 4→4), so
    // this reserve is never exceeded.
    out.reserve(text.size() * 2);
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t value = 0;
        if (!next_code_point(text, at, value)) {
            return std::nullopt;
        }
        if (value < 0x10000) {
            append_unit(out, static_cast<char16_t>(value));
        } else {
            // For U+1F600: 0xF600 remains, the high unit is 0xD800 + 0x3D = 0xD83D and the low
            // unit is 0xDC00 + 0x200 = 0xDE00.
            value -= 0x10000;
            append_unit(out, static_cast<char16_t>(0xd800 + (value >> 10)));
            append_unit(out, static_cast<char16_t>(0xdc00 + (value & 0x3ff)));
        }
    }
    return out;
}

std::optional<std::string> utf16le_to_utf8(ByteView bytes) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    const std::size_t count = bytes.size() / 2;
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t first = unit(i);
        if (first < 0xd800 || first > 0xdfff) {
            append_utf8(out, first);
            continue;
        }
        // A lone low surrogate, or a high surrogate in the last unit, has no partner and fails.
        if (first > 0xdbff || i + 1 == count) {
            return std::nullopt;
        }
        const char16_t second = unit(i + 1);
        if (second < 0xdc00 || second > 0xdfff) {
            return std::nullopt;
        }
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xd800) << 10) +
                             (static_cast<char32_t>(second) - 0xdc00));
        // Skips the low surrogate already folded into the code point.
        ++i;
    }
    return out;
}

// Counts lead bytes without validating them, and a four-byte lead counts twice: "é€😀" gives 1 + 1
// + 2 = 4.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xc0) != 0x80) {
            units += byte >= 0xf0 ? 2 : 1;
        }
    }
    return units;
}

CredentialResult<CredentialEntry> CredentialEntry::open(CredentialBackend& backend,
                                                        std::string_view service,
                                                        std::string_view user_name) {
    std::string target = fmt::format("{}.{}", user_name, service);
    // Both limits are in UTF-16 code units, so lengths are counted that way, not in bytes; the
    // target's count includes the joining dot.
    if (utf16_length(user_name) > k_max_credential_user_name || target.empty() ||
        utf16_length(target) > k_max_credential_target_name) {
        return std::unexpected(CredentialError{CredentialFault::Refused, "names out of bounds"});
    }
    return CredentialEntry(backend, std::move(target), std::string(user_name));
}

CredentialResult<std::string> CredentialEntry::read_text() const {
    auto secret = m_backend->read(m_target_name);
    if (!secret) {
        return std::unexpected(std::move(secret.error()));
    }
    auto text = utf16le_to_utf8(*secret);
    // The raw UTF-16 bytes are zeroed right after decoding, before success is checked, so the
    // failure path leaves no copy behind either; the decoded text returned to the caller is not
    // zeroed here.
    secure_zero(secret->data(), secret->size());
    if (!text) {
        return std::unexpected(failed("the secret is not UTF-16LE text"));
    }
    return std::move(*text);
}

CredentialResult<void> CredentialEntry::write_text(std::string_view text) const {
    auto secret = utf8_to_utf16le(text);
    if (!secret) {
        return std::unexpected(failed("the text is not UTF-8"));
    }
    // The limit is on stored bytes, so it is checked after encoding: 1,280 ASCII characters fit,
    // 1,281 do not, and 640 four-byte characters fit.
    if (secret->size() > k_max_credential_secret) {
        secure_zero(secret->data(), secret->size());
        return std::unexpected(failed("the secret exceeds 2560 bytes"));
    }
    auto written = m_backend->write(m_target_name, m_user_name, *secret);
    // Zeroed whether or not the write succeeded, before its result is passed on.
    secure_zero(secret->data(), secret->size());
    return written;
}

CredentialResult<void> CredentialEntry::remove() const {
    return m_backend->remove(m_target_name);
}

} // namespace orvane::platform

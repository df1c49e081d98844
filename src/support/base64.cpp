/*
 * Encodes bytes as standard padded base64 and decodes it strictly. Base64Encoder carries up to two
 * bytes between add() calls and writes whole three-byte groups straight into the caller's text;
 * finish() writes the last partial group with its padding. Decoding walks four-character groups
 * through a reverse table and refuses any character outside the alphabet, padding anywhere but the
 * end of the final slice, and padding whose hidden bits are not zero.
 */
#include "support/base64.h"

#include <array>

namespace orvane {
namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, '=' included; the decoder handles '=' before it
// looks a character up.
constexpr std::array<int, 256> make_reverse() {
    std::array<int, 256> table{};
    for (int& value : table) {
        value = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(k_alphabet[i])] = i;
    }
    return table;
}

constexpr std::array<int, 256> k_reverse = make_reverse();

// `bytes` counts the real bytes in the group: with 1, the last two characters are '='; with 2,
// only the last one is.
void append_group(std::string& out, std::uint32_t group, std::size_t bytes) {
    out.push_back(k_alphabet[(group >> 18) & 63]);
    out.push_back(k_alphabet[(group >> 12) & 63]);
    out.push_back(bytes > 1 ? k_alphabet[(group >> 6) & 63] : '=');
    out.push_back(bytes > 2 ? k_alphabet[group & 63] : '=');
}

// Whole groups of `data` (its length a multiple of 3) appended to `out`, written in place: a
// text the caller reserved is never re-allocated.
void append_whole_groups(std::string& out, ByteView data) {
    const std::size_t at = out.size();
    // Sized once for every group, then filled through a raw pointer.
    out.resize(at + data.size() / 3 * 4);
    char* to = out.data() + at;
    for (std::size_t i = 0; i + 3 <= data.size(); i += 3, to += 4) {
        const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        to[0] = k_alphabet[(group >> 18) & 63];
        to[1] = k_alphabet[(group >> 12) & 63];
        to[2] = k_alphabet[(group >> 6) & 63];
        to[3] = k_alphabet[group & 63];
    }
}

} // namespace

std::string base64_encode(ByteView data) {
    std::string text;
    text.reserve(base64_encoded_size(data.size()));
    Base64Encoder encoder(text);
    encoder.add(data);
    encoder.finish();
    return text;
}

void Base64Encoder::add(ByteView piece) {
    // Tops up the carry from the front of the piece. Example: with one byte carried and a 5-byte
    // piece, the first byte joins the carry, the second completes a group, the remaining 3 form
    // one whole group, and nothing is left carried.
    while (m_carried != 0 && m_carried < 3 && !piece.empty()) {
        if (m_carried == 2) {
            append_group(m_out, (m_carry[0] << 16) | (m_carry[1] << 8) | piece[0], 3);
            m_carried = 0;
        } else {
            m_carry[m_carried++] = piece[0];
        }
        piece = piece.subspan(1);
    }
    const std::size_t whole = piece.size() / 3 * 3;
    append_whole_groups(m_out, piece.first(whole));
    // At most two bytes remain here, since `whole` is the largest multiple of 3 in the piece.
    for (std::size_t i = whole; i < piece.size(); ++i) {
        m_carry[m_carried++] = piece[i];
    }
}

void Base64Encoder::finish() {
    if (m_carried == 1) {
        append_group(m_out, m_carry[0] << 16, 1);
    } else if (m_carried == 2) {
        append_group(m_out, (m_carry[0] << 16) | (m_carry[1] << 8), 2);
    }
    // Reset, so a second finish() writes nothing more.
    m_carried = 0;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    Bytes out;
    // Reserves the most the text can yield; padding only shrinks the result.
    out.reserve(text.size() / 4 * 3);
    if (!base64_decode_append(text, true, out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::uint64_t> base64_decoded_size(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::uint64_t size = text.size() / 4 * 3;
    // Empty text gives 0, and the guard on k keeps the look-back inside the text. Example: "QQ=="
    // gives 3 - 2 = 1. The characters themselves are not checked.
    for (std::size_t k = 1; k <= 2 && k <= text.size(); ++k) {
        size -= text[text.size() - k] == '=' ? 1 : 0;
    }
    return size;
}

bool base64_decode_append(std::string_view text, bool last_slice, Bytes& out) {
    if (text.size() % 4 != 0) {
        return false;
    }
    const std::size_t at = out.size();
    out.resize(at + text.size() / 4 * 3);
    std::uint8_t* to = out.data() + at;
    for (std::size_t i = 0; i < text.size(); i += 4, to += 3) {
        // Only the final group of the final slice may hold '='.
        const bool last = last_slice && i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only at the end of the last group, and never in its first two places.
                if (!last || k < 2) {
                    return false;
                }
                values[k] = 0;
                ++padding;
                continue;
            }
            // A character after '=' in the same group is refused, so "QQ=Q" fails.
            if (padding != 0) {
                return false;
            }
            values[k] = k_reverse[static_cast<unsigned char>(c)];
            if (values[k] < 0) {
                return false;
            }
        }
        const std::uint32_t group =
            (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        // Padding leaves trailing bits that must be zero, so one text has one meaning.
        const std::uint32_t unused = padding == 2 ? 0xffff : padding == 1 ? 0xff : 0;
        // Example: "QQ==" gives group 0x410000, whose low 16 bits are zero, and decodes to byte
        // 0x41; "QR==" leaves 0x1000 in those bits and is refused.
        if ((group & unused) != 0) {
            return false;
        }
        to[0] = static_cast<std::uint8_t>(group >> 16);
        to[1] = static_cast<std::uint8_t>(group >> 8);
        to[2] = static_cast<std::uint8_t>(group);
        if (padding != 0) {
            // Drops the bytes the padding stood for; only the last group gets here, so `to` is not
            // used afterwards.
            out.resize(out.size() - static_cast<std::size_t>(padding));
        }
    }
    return true;
}

} // namespace orvane

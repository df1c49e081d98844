#include "support/base64.h"

#include <array>

namespace orvane {
namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

} // namespace

std::string base64_encode(ByteView data) {
    std::string text;
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text.push_back(k_alphabet[(group >> 18) & 63]);
        text.push_back(k_alphabet[(group >> 12) & 63]);
        text.push_back(k_alphabet[(group >> 6) & 63]);
        text.push_back(k_alphabet[group & 63]);
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t group = data[i] << 16;
        text.push_back(k_alphabet[(group >> 18) & 63]);
        text.push_back(k_alphabet[(group >> 12) & 63]);
        text.append("==");
    } else if (rest == 2) {
        const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8);
        text.push_back(k_alphabet[(group >> 18) & 63]);
        text.push_back(k_alphabet[(group >> 12) & 63]);
        text.push_back(k_alphabet[(group >> 6) & 63]);
        text.push_back('=');
    }
    return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only at the end of the last group, and never in its first two places.
                if (!last || k < 2) {
                    return std::nullopt;
                }
                values[k] = 0;
                ++padding;
                continue;
            }
            if (padding != 0) {
                return std::nullopt;
            }
            values[k] = k_reverse[static_cast<unsigned char>(c)];
            if (values[k] < 0) {
                return std::nullopt;
            }
        }
        const std::uint32_t group =
            (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding == 2) {
            if ((group & 0xffff) != 0) {
                return std::nullopt;
            }
            break;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding == 1) {
            if ((group & 0xff) != 0) {
                return std::nullopt;
            }
            break;
        }
        out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

} // namespace orvane

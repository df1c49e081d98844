#include "update/feed_encoding.h"

#include "support/base64.h"
#include "update/feed_codes.h"

namespace orvane::update {

Result<Bytes> decode_feed_base64(std::string_view text, std::size_t limit) {
    // The length is bounded before anything is decoded, so no oversized text is ever decoded.
    const std::size_t longest = 4 * ((limit + 2) / 3);
    if (text.empty() || text.size() > longest) {
        return fail_code(k_feed_encoding_size);
    }
    // The decoder refuses every text the encoder would not have written (missing or extra
    // padding, non-zero trailing bits, foreign characters), so what decodes re-encodes to the
    // same text.
    auto bytes = base64_decode(text);
    if (!bytes || bytes->empty() || bytes->size() > limit) {
        return fail_code(k_feed_encoding);
    }
    return std::move(*bytes);
}

Result<std::string> decode_signing_text(std::string_view field) {
    const auto bytes = decode_feed_base64(field, k_signing_text_limit);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    std::string text(as_text(*bytes));
    if (!is_valid_utf8(text)) {
        return fail_code(k_feed_signing_text);
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) {
                low = 0xa0; // overlong below U+0800
            } else if (lead == 0xed) {
                high = 0x9f; // surrogates
            }
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) {
                low = 0x90; // overlong below U+10000
            } else if (lead == 0xf4) {
                high = 0x8f; // above U+10FFFF
            }
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xbf;
            if (next < min || next > max) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

} // namespace orvane::update

/*
 * Checks a path's native bytes as UTF-8, one sequence at a time. path_text returns the bytes
 * unchanged only when every sequence is well formed. path_text_lossy copies the good sequences and
 * puts U+FFFD in place of each malformed prefix. Both walk the bytes through utf8_sequence, which
 * judges a sequence by its lead byte and by the range allowed for the bytes after it.
 */
#include "platform/path_text.h"

#include <cstdint>
#include <string_view>

namespace orvane::platform {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or the length of its
// longest valid prefix negated (at least -1) when it is malformed: the replacement then
// covers that maximal prefix, as Unicode recommends.
int utf8_sequence(std::string_view bytes) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(bytes[i]);
    };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    // The second byte's range narrows by lead byte. E0 needs A0..BF, which excludes overlong
    // forms. ED needs 80..9F, which excludes surrogates. F0 needs 90..BF. F4 needs 80..8F, which
    // keeps the value at or below U+10FFFF. Later bytes always take 80..BF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes 80..BF, the leads C0 and C1, and F5..FF cannot start a sequence, so
        // one byte alone is malformed.
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        // A sequence cut off by the end of the input reports the bytes it had, so E2 82 at the
        // very end gives -2.
        if (static_cast<std::size_t>(i) >= bytes.size()) {
            return -i;
        }
        const std::uint8_t next = byte(static_cast<std::size_t>(i));
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            return -i;
        }
    }
    return length;
}

} // namespace

std::optional<std::string> path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    for (std::size_t at = 0; at < bytes.size();) {
        const int length = utf8_sequence(std::string_view(bytes).substr(at));
        if (length < 0) {
            return std::nullopt;
        }
        at += static_cast<std::size_t>(length);
    }
    return bytes;
}

std::string path_text_lossy(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const int length = utf8_sequence(std::string_view(bytes).substr(at));
        if (length > 0) {
            text.append(bytes, at, static_cast<std::size_t>(length));
            at += static_cast<std::size_t>(length);
            continue;
        }
        text.append("\xEF\xBF\xBD");
        // The negated length skips the whole malformed prefix. E2 82 41 gives -2, which becomes
        // one U+FFFD, and 41 is then read on its own.
        at += static_cast<std::size_t>(-length);
    }
    return text;
}

} // namespace orvane::platform

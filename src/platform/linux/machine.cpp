/*
 * Reads a short file whole and returns its bytes as text, or nothing when it cannot be opened or
 * read, holds more than 4096 bytes, or is not valid UTF-8.
 */
#include "platform/machine.h"

#include "support/text.h"

#include <fstream>

namespace orvane::platform {

std::optional<std::string> read_machine_guid(const std::filesystem::path& file) {
    constexpr std::size_t k_limit = 4096;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Reading one byte more than allowed tells an over-long file apart from one of exactly 4096
    // bytes.
    std::string text(k_limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > k_limit || !is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace orvane::platform

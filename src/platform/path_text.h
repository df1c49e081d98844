// How file paths become text for the program's own records and command lines. Paths are
// byte strings here; text is UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::platform {

// The path as text, or nothing when it is not valid Unicode.
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path as text, every byte sequence that is not valid Unicode replaced with U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

} // namespace orvane::platform

// The version an executable carries in itself: an ELF note of owner "Orvane" (type 1) whose
// text is the version, written into every executable of the build (`orvane_stamp_version`
// in cmake/Orvane.cmake). The executable's own product version, read without running it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr char k_version_note_owner[] = "Orvane";
inline constexpr unsigned k_version_note_type = 1;
inline constexpr std::size_t k_max_note_bytes = 1'048'576;
inline constexpr std::size_t k_max_note_text = 256;

// The texts of the version notes of the 64-bit little-endian ELF file at `path`, in file
// order. A text is taken up to its first NUL and must be 1 to 256 bytes. None when the file
// cannot be read, is no such ELF file, holds more than 1 MiB of notes or any malformed note.
std::optional<std::vector<std::string>> read_version_notes(const std::string& path);

} // namespace orvane::platform

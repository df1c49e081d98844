// Minimal 64-bit ELF files carrying notes, for the readers of an executable's version note and
// for stand-in installations whose main executable only has to name its version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::testing {

struct ElfNote {
    std::string owner = "Orvane";
    std::uint32_t type = 1;
    std::string text;
};

// The header, one program header per note segment, the segments; `claimed_extra` makes every
// segment claim that many bytes more than it has.
std::string elf_with_notes(const std::vector<std::vector<ElfNote>>& segments,
                           std::uint64_t claimed_extra = 0);

// An ELF file whose only note names `version` as the program's version.
std::string elf_with_version(const std::string& version);

} // namespace orvane::testing

/*
 * Builds a 64-bit little-endian ELF image in memory: the file header, one PT_NOTE program header
 * per segment, then the segment bodies in the same order. Each note is three 32-bit words (owner
 * size, text size, type) followed by the owner and the text, each ended by a NUL and padded to
 * four bytes.
 */
#include "testing/elf_notes.h"

#include <cstring>
#include <elf.h>

namespace orvane::testing {

std::string elf_with_notes(const std::vector<std::vector<ElfNote>>& segments,
                           std::uint64_t claimed_extra) {
    std::vector<std::string> bodies;
    for (const auto& notes : segments) {
        std::string body;
        for (const ElfNote& note : notes) {
            const std::uint32_t header[3] = {static_cast<std::uint32_t>(note.owner.size() + 1),
                                             static_cast<std::uint32_t>(note.text.size() + 1),
                                             note.type};
            body.append(reinterpret_cast<const char*>(header), sizeof header);
            std::string owner = note.owner + '\0';
            // Rounds up to a multiple of four: "Orvane" plus its NUL is 7 bytes, padded to 8.
            owner.resize((owner.size() + 3) & ~std::size_t{3}, '\0');
            std::string text = note.text + '\0';
            text.resize((text.size() + 3) & ~std::size_t{3}, '\0');
            body += owner + text;
        }
        bodies.push_back(body);
    }
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<std::uint16_t>(bodies.size());
    std::string out(reinterpret_cast<const char*>(&header), sizeof header);
    // The first body starts after the file header and all program headers: with one segment, 64 +
    // 56 = 120.
    std::uint64_t offset = sizeof header + bodies.size() * sizeof(Elf64_Phdr);
    for (const std::string& body : bodies) {
        Elf64_Phdr program{};
        program.p_type = PT_NOTE;
        program.p_offset = offset;
        // Only the claimed size grows by claimed_extra; offset below advances by the real size, so
        // later segments still point at their own bodies.
        program.p_filesz = body.size() + claimed_extra;
        out.append(reinterpret_cast<const char*>(&program), sizeof program);
        offset += body.size();
    }
    for (const std::string& body : bodies) {
        out += body;
    }
    return out;
}

std::string elf_with_version(const std::string& version) {
    return elf_with_notes({{{.text = version}}});
}

} // namespace orvane::testing

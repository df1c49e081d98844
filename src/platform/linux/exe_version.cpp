/*
 * Collects version texts from the note segments of a 64-bit little-endian ELF file.
 * read_version_notes checks the file header, reads each program header with read_at, bounds every
 * PT_NOTE segment by the file size and a running total, and passes the segment to read_notes,
 * which walks its note records and appends the matching texts. Any failed read or out-of-range
 * bound gives nullopt; a file with no matching note gives an empty vector.
 */
#include "platform/exe_version.h"

#include "support/unique_fd.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

// pread may return fewer bytes than asked, so the loop advances buffer, size and offset together;
// end of file (0) or an error fails the whole read instead of leaving the buffer partly filled.
bool read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got =
            retry_eintr([&] { return ::pread(fd, out, size, static_cast<off_t>(offset)); });
        if (got <= 0) {
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Rounds up to the next multiple of 4, the alignment of note fields: 5 gives 8, 8 stays 8, 0 stays
// 0.
std::uint64_t padded(std::uint64_t size) {
    return (size + 3) & ~std::uint64_t{3};
}

// Appends the version texts of one note segment; false when a note does not fit it.
bool read_notes(const std::vector<char>& segment, std::vector<std::string>& texts) {
    std::uint64_t at = 0;
    while (at < segment.size()) {
        // Each note starts with three 32-bit words (name size, text size, type): 12 bytes.
        if (segment.size() - at < 12) {
            return false;
        }
        std::uint32_t header[3];
        // Copied out rather than cast, since a vector of char gives no alignment for 32-bit reads;
        // the words are taken in the host's byte order.
        std::memcpy(header, segment.data() + at, sizeof header);
        const std::uint64_t name_size = header[0];
        const std::uint64_t text_size = header[1];
        at += 12;
        // Compared against the bytes left, never as at plus size, so a huge size cannot wrap
        // around.
        if (padded(name_size) > segment.size() - at) {
            return false;
        }
        const std::string_view name(segment.data() + at, name_size);
        at += padded(name_size);
        // The text itself must fit, but its padding may run past the segment's end, which the
        // clamp below allows.
        if (text_size > segment.size() - at) {
            return false;
        }
        const std::string_view raw(segment.data() + at, text_size);
        at += std::min<std::uint64_t>(padded(text_size), segment.size() - at);
        // The owner is compared over its whole sizeof, so the note's name size must equal that
        // exactly.
        const std::string_view owner(k_version_note_owner, sizeof k_version_note_owner);
        if (name != owner || header[2] != k_version_note_type) {
            continue;
        }
        // The text ends at its first NUL; an empty or too long text is skipped, not treated as
        // malformed.
        const std::string_view text = raw.substr(0, raw.find('\0'));
        if (!text.empty() && text.size() <= k_max_note_text) {
            texts.emplace_back(text);
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<std::string>> read_version_notes(const std::string& path) {
    UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    struct stat info {};
    // Only a regular file is read, so a directory or a device never gets its bytes parsed.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    Elf64_Ehdr header{};
    // The program header table is checked by division, so e_phoff plus e_phnum entries stays
    // inside the file without overflow.
    if (!read_at(fd.get(), &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > file_size ||
        header.e_phnum > (file_size - header.e_phoff) / sizeof(Elf64_Phdr)) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    std::uint64_t note_bytes = 0;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr program{};
        if (!read_at(fd.get(), &program, sizeof program,
                     header.e_phoff + std::uint64_t{i} * sizeof program)) {
            return std::nullopt;
        }
        if (program.p_type != PT_NOTE) {
            continue;
        }
        // Subtracting from the cap is safe because note_bytes is only ever raised after this check
        // passes, so it never exceeds k_max_note_bytes.
        if (program.p_offset > file_size || program.p_filesz > file_size - program.p_offset ||
            program.p_filesz > k_max_note_bytes - note_bytes) {
            return std::nullopt;
        }
        note_bytes += program.p_filesz;
        std::vector<char> segment(program.p_filesz);
        if (!read_at(fd.get(), segment.data(), segment.size(), program.p_offset) ||
            !read_notes(segment, texts)) {
            return std::nullopt;
        }
    }
    return texts;
}

} // namespace orvane::platform

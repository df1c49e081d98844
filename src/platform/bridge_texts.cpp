#include "platform/bridge_texts.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace orvane::platform {

namespace {

// A large text is written once, slice by slice, into memory it never touched before: in pages
// of 4 KiB that is a fault every 4 KiB, which costs more than the copying itself. Large pages,
// where the system gives them, make that a fault every 2 MiB. Advice only: without them the
// text is assembled the same way.
void advise_large_pages(const std::string& text) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t k_large_page = 2U << 20U;
    if (text.capacity() < 2 * k_large_page) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = (begin + k_large_page - 1) & ~(k_large_page - 1);
    const std::uintptr_t last = (begin + text.capacity()) & ~(k_large_page - 1);
    if (last > first) {
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)text;
#endif
}

} // namespace

std::uint64_t utf16_units_of_utf8(std::string_view bytes) {
    std::uint64_t units = 0;
    // The large texts are ASCII (base64): eight bytes at a time while none has its high bit.
    std::size_t at = 0;
    for (std::uint64_t word = 0; at + sizeof word <= bytes.size(); at += sizeof word) {
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if ((word & 0x8080808080808080U) != 0) {
            break;
        }
        units += sizeof word;
    }
    for (const char c : bytes.substr(at)) {
        const auto byte = static_cast<unsigned char>(c);
        // A lead byte starts one unit, a four-byte lead a surrogate pair; continuation bytes
        // add nothing.
        units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    return units;
}

std::uint64_t BridgeTexts::held_units() const {
    std::uint64_t held = 0;
    for (const auto& [id, text] : m_incoming) {
        held += text.declared;
    }
    for (const auto& [id, text] : m_outgoing) {
        held += text.text.size();
    }
    return held;
}

Result<void> BridgeTexts::admit(std::uint64_t units) const {
    if (open_count() >= m_limits.max_open) {
        return fail(k_text_too_many);
    }
    if (units > m_limits.max_held_units - std::min(m_limits.max_held_units, held_units())) {
        return fail(k_text_too_many);
    }
    return {};
}

Result<std::uint64_t> BridgeTexts::begin(std::uint64_t declared_units, Clock::time_point now) {
    expire(now);
    if (declared_units > m_limits.max_text_units) {
        return fail(k_text_too_long);
    }
    if (auto admitted = admit(declared_units); !admitted) {
        return std::unexpected(admitted.error());
    }
    const std::uint64_t id = ++m_last_id;
    Incoming& incoming = m_incoming[id];
    incoming.declared = declared_units;
    incoming.touched = now;
    // Exact for the ASCII texts that are large (base64); a text with other characters grows.
    incoming.text.reserve(declared_units);
    advise_large_pages(incoming.text);
    return id;
}

Result<void> BridgeTexts::append(std::uint64_t id, std::uint64_t sequence, std::string_view slice,
                                 Clock::time_point now) {
    expire(now);
    const auto found = m_incoming.find(id);
    if (found == m_incoming.end()) {
        return fail(k_text_unknown);
    }
    Incoming& incoming = found->second;
    const auto refuse = [&](const char* text) -> Result<void> {
        m_incoming.erase(found);
        return fail(text);
    };
    if (sequence != incoming.next_sequence) {
        return refuse(k_text_out_of_order);
    }
    // Bytes first: counting units of an oversized slice would already be work the page forced.
    if (slice.size() > 3 * m_limits.max_slice_units) {
        return refuse(k_text_slice_too_long);
    }
    const std::uint64_t units = utf16_units_of_utf8(slice);
    if (units > m_limits.max_slice_units) {
        return refuse(k_text_slice_too_long);
    }
    if (units > incoming.declared - incoming.received) {
        return refuse(k_text_over_declared);
    }
    incoming.text.append(slice);
    incoming.received += units;
    incoming.next_sequence += 1;
    incoming.touched = now;
    return {};
}

Result<std::string> BridgeTexts::take(std::uint64_t id) {
    const auto found = m_incoming.find(id);
    if (found == m_incoming.end()) {
        return fail(k_text_unknown);
    }
    Incoming incoming = std::move(found->second);
    m_incoming.erase(found);
    if (incoming.received != incoming.declared) {
        return fail(k_text_unfinished);
    }
    return std::move(incoming.text);
}

void BridgeTexts::drop(std::uint64_t id) {
    m_incoming.erase(id);
    m_outgoing.erase(id);
}

Result<std::uint64_t> BridgeTexts::hold_answer(std::string text, Clock::time_point now) {
    expire(now);
    if (auto admitted = admit(text.size()); !admitted) {
        return std::unexpected(admitted.error());
    }
    const std::uint64_t id = ++m_last_id;
    m_outgoing[id] = Outgoing{std::move(text), now};
    return id;
}

Result<std::string> BridgeTexts::read_answer(std::uint64_t id, std::uint64_t offset,
                                             Clock::time_point now) {
    expire(now);
    const auto found = m_outgoing.find(id);
    if (found == m_outgoing.end()) {
        return fail(k_text_unknown);
    }
    const std::string& text = found->second.text;
    if (offset > text.size()) {
        m_outgoing.erase(found);
        return fail(k_text_out_of_order);
    }
    std::size_t end = std::min<std::size_t>(text.size(), offset + m_limits.answer_slice_bytes);
    // Never inside a character: back up over continuation bytes (at most three).
    for (int step = 0; step < 3 && end < text.size() && end > offset &&
                       (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
         ++step) {
        --end;
    }
    std::string slice = text.substr(offset, end - offset);
    if (end == text.size()) {
        m_outgoing.erase(found);
    } else {
        found->second.touched = now;
    }
    return slice;
}

void BridgeTexts::expire(Clock::time_point now) {
    std::erase_if(m_incoming,
                  [&](const auto& entry) { return now - entry.second.touched >= m_limits.idle; });
    std::erase_if(m_outgoing,
                  [&](const auto& entry) { return now - entry.second.touched >= m_limits.idle; });
}

void BridgeTexts::clear() {
    m_incoming.clear();
    m_outgoing.clear();
}

} // namespace orvane::platform

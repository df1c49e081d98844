// Large texts across the command bridge, in bounded slices. A page sends a text that would
// make one huge message (a courseware file as base64, a large command body) ahead of the
// command, slice by slice, and the command's arguments then name it: the text is assembled
// once, in one buffer of the size the page declared, and moved into the arguments. The other
// way, an answer too large for one reply is held here and the page reads it back in slices.
//
// Everything here belongs to one page of one window: a transfer that lies about itself (more
// than declared, a slice out of order, too large, unfinished when used) is refused and freed
// at once; the number of open transfers and the bytes they may hold are bounded; an idle one
// is dropped; the shell drops them all when the page goes away. Main thread only.
#pragma once

#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace orvane::platform {

// Lengths the page declares and slices are counted in its own units: UTF-16 code units, what a
// page's text length says. The bytes arrive as UTF-8, at most three bytes to a unit.
std::uint64_t utf16_units_of_utf8(std::string_view bytes);

struct BridgeTextLimits {
    std::uint64_t max_text_units = 469'762'048; // 448 Mi: a 300 MiB file as base64, and room
    std::uint64_t max_slice_units = 8'388'608;
    std::size_t max_open = 4;
    // What all open transfers of one page, incoming and outgoing, may declare together.
    std::uint64_t max_held_units = 536'870'912; // 512 Mi
    std::chrono::seconds idle = std::chrono::seconds(60);
    // Answers longer than this go back in slices.
    std::size_t max_inline_answer_bytes = 8'388'608;
    std::size_t answer_slice_bytes = 4'194'304;
};

class BridgeTexts {
public:
    using Clock = std::chrono::steady_clock;

    explicit BridgeTexts(BridgeTextLimits limits = {}) : m_limits(limits) {}

    // Opens an incoming text of `declared_units`; answers its id.
    [[nodiscard]] Result<std::uint64_t> begin(std::uint64_t declared_units, Clock::time_point now);
    // Appends slice `sequence` (0, 1, 2, … in order). A refused slice frees the whole text.
    [[nodiscard]] Result<void> append(std::uint64_t id, std::uint64_t sequence,
                                      std::string_view slice, Clock::time_point now);
    // Removes the text; answers it when it is complete, else refuses. Either way it is gone.
    [[nodiscard]] Result<std::string> take(std::uint64_t id);
    void drop(std::uint64_t id);

    // Holds an answer for the page to read back; answers its id, or refuses when the page's
    // transfers are at their bound (the caller then answers the call with the refusal).
    [[nodiscard]] Result<std::uint64_t> hold_answer(std::string text, Clock::time_point now);
    // The slice of a held answer starting at byte `offset`, cut on a character boundary; the
    // answer is freed once its last slice is read.
    [[nodiscard]] Result<std::string> read_answer(std::uint64_t id, std::uint64_t offset,
                                                  Clock::time_point now);

    // Frees what nothing touched for the idle time.
    void expire(Clock::time_point now);
    // The page went away.
    void clear();

    std::size_t open_count() const { return m_incoming.size() + m_outgoing.size(); }
    std::uint64_t held_units() const;
    const BridgeTextLimits& limits() const { return m_limits; }

private:
    struct Incoming {
        std::string text;
        std::uint64_t declared = 0;
        std::uint64_t received = 0;
        std::uint64_t next_sequence = 0;
        Clock::time_point touched;
    };
    struct Outgoing {
        std::string text;
        Clock::time_point touched;
    };

    [[nodiscard]] Result<void> admit(std::uint64_t units) const;

    BridgeTextLimits m_limits;
    std::uint64_t m_last_id = 0;
    std::map<std::uint64_t, Incoming> m_incoming;
    std::map<std::uint64_t, Outgoing> m_outgoing;
};

// The refusal texts, for the page and for tests.
inline constexpr char k_text_too_long[] = "bridge text: longer than a transfer may be";
inline constexpr char k_text_too_many[] =
    "bridge text: too many transfers open; finish or drop one first";
inline constexpr char k_text_unknown[] = "bridge text: no such transfer (refused, dropped or done)";
inline constexpr char k_text_out_of_order[] = "bridge text: slice out of order";
inline constexpr char k_text_slice_too_long[] = "bridge text: slice too long";
inline constexpr char k_text_over_declared[] = "bridge text: more than the declared length";
inline constexpr char k_text_unfinished[] = "bridge text: used before its last slice";

} // namespace orvane::platform

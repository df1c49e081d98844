// The pet page's hit regions: their argument records and pet_set_regions, which checks them,
// stores them for the published pet and applies them as the window's input region at once.
#pragma once

#include "pet/desktop_state.h"
#include "pet/pet_context.h"
#include "support/result.h"

#include "json/record.h"
#include <string>
#include <string_view>

namespace orvane::pet {

inline constexpr char k_window_command_forbidden[] = "WINDOW_COMMAND_FORBIDDEN";

// Numbers of any JSON form; other keys dropped; a missing key names the first one missing.
constexpr auto describe_record(json::Tag<Rect>) {
    return json::record<Rect>("Rect", json::Extra::Drop, json::field("x", &Rect::x),
                              json::field("y", &Rect::y), json::field("width", &Rect::width),
                              json::field("height", &Rect::height));
}

constexpr auto describe_record(json::Tag<Regions>) {
    return json::record<Regions>(
        "Regions", json::Extra::Drop, json::field("width", &Regions::width),
        json::field("height", &Regions::height), json::field("rects", &Regions::rects));
}

// Validation first (any caller), then the caller must be the pet window, then on the main
// thread under pet_lock: the scope must be the published pet's, the regions are stored whole
// and the input region applied with forcing (its failure text is the answer).
[[nodiscard]] Result<void> pet_set_regions(const PetContext& context, std::string_view caller,
                                           std::string scope, Regions regions);

} // namespace orvane::pet

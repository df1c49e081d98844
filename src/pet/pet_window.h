// The desktop pet window "pet": its creation (transparent, frameless, topmost, never focused,
// absent from the taskbar, hidden and click-through until the page reports its shapes), the
// page it may show, its background thread and the main-thread tick that decides whether the
// pet shows, its placement on the monitor it overlaps most, and the saved position.
//
// Everything but the background thread runs on the main thread; the tick and the commands'
// main-thread parts hold pet_lock.
#pragma once

#include "pet/pet_context.h"
#include "support/result.h"

#include <cstdint>
#include <string_view>

namespace orvane::pet {

inline constexpr char k_pet_page[] = "pet-desktop.html";
inline constexpr char k_pet_window_title[] = "Orvane · 桌面荣誉宠物";
inline constexpr char k_pet_position_file[] = "pet-position.json";
inline constexpr double k_pet_height = 430;
inline constexpr double k_pet_default_width = 270;
inline constexpr std::uint32_t k_placement_period = 50; // wakes between re-placements

// True only for the embedded pet page ("orvane://localhost/pet-desktop.html", any query or
// fragment): the topmost window never shows anything else.
bool guard_pet_navigation(std::string_view url);

// Builds the pet window, places it (default, saved, best monitor), posts its input set-up and
// starts its thread. Fails with the shell's text when the window cannot be built or the set-up
// cannot be posted.
[[nodiscard]] Result<void> create_pet_window(const PetContext& context);

// The pet page's process is gone: the shapes it reported and its drag session go with it, so
// the tick hides the window (a blank topmost window would cover the desktop) until the page
// loaded next reports its shapes again (main thread).
void forget_pet_page(const PetContext& context);

// One wake of the background thread: false once the thread must end (window destroyed).
// `count` advances on every wake with a window, whether a tick is posted or skipped.
bool pet_window_wake(const PetContext& context, const std::shared_ptr<PetWindowFlags>& flags,
                     std::uint32_t& count);

// The main-thread tick with the wake count.
void pet_window_tick(const PetContext& context, PetWindowFlags& flags, std::uint32_t count);

// Moves the window into the work area of the monitor it overlaps most; the shell's or the
// desktop's text when a query or the move fails.
[[nodiscard]] Result<void> place_pet_on_best_monitor(const PetContext& context);

// Writes the window's outer position to "pet-position.json"; silent whatever happens.
void save_pet_position(const PetContext& context);

// Outer position, inner size, scale factor, in that order; the first failure is the answer.
[[nodiscard]] Result<WindowGeometry> read_window_geometry(platform::Shell& shell);

} // namespace orvane::pet

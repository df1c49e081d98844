// Where the pet window goes, as pure arithmetic on physical pixels: the default place at the
// bottom right of the primary work area, the move into the work area of the monitor the window
// overlaps most, and whether the foreground window is a full-screen program the pet gives way
// to. The window work itself is pet_window's.
#pragma once

#include "platform/desktop.h"
#include "platform/shell.h"

#include <optional>
#include <span>

namespace orvane::pet {

// 20 pixels from the right and 12 from the bottom of the work area, saturated to 32 bits.
platform::Position default_pet_position(const platform::ScreenArea& work_area,
                                        platform::PhysicalSize outer_size);

// The index of the work area the window overlaps most; among equal overlaps the one nearest
// to the window's centre; among complete ties the later one. std::nullopt with no area.
std::optional<std::size_t> best_work_area(std::span<const platform::ScreenArea> work_areas,
                                          platform::Position position, platform::PhysicalSize size);

// The window's position pulled into the work area; a window larger than the area is aligned
// to its left or top edge.
platform::Position clamp_into_work_area(const platform::ScreenArea& work_area,
                                        platform::Position position, platform::PhysicalSize size);

// Whether the foreground window is another program shown full-screen: a window without a
// caption, or in the full-screen state, whose rectangle covers the whole of its nearest
// monitor (the one it overlaps most, else the nearest). The program's own windows, the panels
// and the desktop never are; with no monitor nothing is.
bool is_foreground_fullscreen(const platform::ForegroundWindow& window,
                              std::span<const platform::Monitor> monitors);

} // namespace orvane::pet

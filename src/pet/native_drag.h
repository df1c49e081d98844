// The mouse drag of the pet window, handed to the window system (pet_drag, answered once the
// primary button is released or the pet hides), and the walking step (pet_step).
#pragma once

#include "pet/pet_context.h"
#include "support/result.h"

#include <cstdint>
#include <string_view>

namespace orvane::pet {

inline constexpr auto k_drag_poll_period = std::chrono::milliseconds(16);
inline constexpr std::int32_t k_max_step = 4;

// Runs in the command's task and blocks it for the drag. Takes no pet_lock and checks no
// caller: the atomic swap of `dragging` is its only guard against other drags.
[[nodiscard]] Result<void> pet_drag(const PetContext& context);

// Waits while the primary button is held and the pet window is visible, polling every 16 ms.
void follow_pet_drag(const PetContext& context);

// The caller must be the pet window; moves it by dx (clamped to ±4, times the scale factor)
// and answers whether it stayed where the step put it.
[[nodiscard]] Result<bool> pet_step(const PetContext& context, std::string_view caller,
                                    std::int32_t dx);

// The main-thread part of pet_step, under pet_lock.
[[nodiscard]] Result<bool> pet_step_on_main(const PetContext& context, std::int32_t dx);

} // namespace orvane::pet

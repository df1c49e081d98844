// Pointer (touch and pen) drag sessions of the pet window: the session record's rules, the
// history of ended ids, and the ending of a session from outside the drag commands.
#pragma once

#include "pet/desktop_state.h"

#include <string>

namespace orvane::pet {

inline constexpr std::size_t k_drag_history_limit = 256;

// Appends `id` unless it is there already; drops the oldest beyond the limit.
void push_drag_history(PointerDragState& drag, const std::string& id);

// Removes the active session, moving its id into the history; answers whether one was active.
bool end_active_session(PointerDragState& drag);

// Ends the active session, if any, and then clears `dragging`. With no session the flag stays
// as it is: a native mouse drag keeps it. Takes only the pointer_drag lock.
void cancel_pet_drag_session(DesktopState& state);

} // namespace orvane::pet

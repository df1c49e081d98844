#include "pet/pointer_drag.h"

#include <algorithm>

namespace orvane::pet {

void push_drag_history(PointerDragState& drag, const std::string& id) {
    if (std::ranges::find(drag.history, id) != drag.history.end()) {
        return;
    }
    drag.history.push_back(id);
    if (drag.history.size() > k_drag_history_limit) {
        drag.history.pop_front();
    }
}

bool end_active_session(PointerDragState& drag) {
    if (!drag.active) {
        return false;
    }
    const std::string id = std::move(drag.active->session_id);
    drag.active.reset();
    push_drag_history(drag, id);
    return true;
}

void cancel_pet_drag_session(DesktopState& state) {
    bool ended = false;
    {
        auto guard = state.pointer_drag_lock.lock();
        ended = end_active_session(state.pointer_drag);
    }
    if (ended) {
        state.dragging = false;
    }
}

} // namespace orvane::pet

/*
 * Keeps at most one pointer drag of the pet window open. A begin opens a session tied to the
 * window geometry at that instant. Each move turns the pointer's client offset from the begin
 * point into a new outer position. An end closes the session, then re-places and saves the window.
 * Pure helpers check identities, expiry, sequence and frame numbers against PointerDragState. The
 * three commands run them on the main thread under pet_lock, taking pointer_drag_lock around the
 * session state and input_lock around the regions. Ended ids go into a bounded history, and
 * frame_counter numbers each geometry that the page's moves must quote.
 */
#include "pet/pointer_drag.h"

#include "pet/desktop_commands.h"
#include "pet/main_thread.h"
#include "pet/pet_input.h"
#include "pet/pet_regions.h"
#include "pet/pet_window.h"
#include "support/uuid.h"

#include <algorithm>
#include <cmath>

namespace orvane::pet {
namespace {

using platform::k_pet_window;

bool valid_identity(std::string_view session_id, std::string_view scope) {
    // The id must parse as a UUID, and the scope must be 1 to 256 bytes.
    return Uuid::parse(session_id).has_value() && !scope.empty() && scope.size() <= 256;
}

bool expired(const PointerDragSession& session, Clock::Monotonic now) {
    // A session 120 seconds old or older counts as ended even without an end request.
    return now - session.started_at >= k_drag_session_lifetime;
}

bool client_point_in_range(double x, double y) {
    // Non-finite client coordinates, or ones beyond ±32768, are refused before any arithmetic is
    // done on them.
    return std::isfinite(x) && std::isfinite(y) && std::abs(x) <= 32768 && std::abs(y) <= 32768;
}

// The page's viewport agrees with the window's inner size at its scale.
bool viewport_agrees(double viewport_width, double viewport_height,
                     const WindowGeometry& geometry) {
    // Viewport sides in page units must be 1 to 1024, and the scale 0.5 to 8. Then the inner size
    // divided by the scale must lie within 2 of the viewport. For example, inner 540×860 at scale
    // 2 gives 270×430, so a viewport of 270×430.5 agrees.
    const auto in_page = [](double extent) {
        return std::isfinite(extent) && extent >= 1 && extent <= 1024;
    };
    const double scale = geometry.scale_factor;
    if (!in_page(viewport_width) || !in_page(viewport_height) || !std::isfinite(scale) ||
        scale < 0.5 || scale > 8) {
        return false;
    }
    return std::abs(geometry.width / scale - viewport_width) < 2 &&
           std::abs(geometry.height / scale - viewport_height) < 2;
}

bool same_geometry(const WindowGeometry& a, const WindowGeometry& b) {
    // The comparison is exact: any change of position, size or scale makes the next move a rebase.
    return a.scale_factor == b.scale_factor && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height;
}

// (value) rounded half away from zero and saturated to 32 bits; NaN is 0.
std::int64_t pixels(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // For example, -2.5 rounds to -3, and 1e12 saturates to 2147483647.
    return static_cast<std::int64_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
}

std::int32_t saturate(std::int64_t value) {
    // The outer position plus a delta can exceed 32 bits; this clamps the sum.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

bool hits_regions(const std::optional<Regions>& regions, double x, double y) {
    if (!regions) {
        return false;
    }
    // Half open: a point on the right or bottom edge is outside. A NaN compares false.
    return std::ranges::any_of(regions->rects, [&](const Rect& r) {
        return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
    });
}

Result<std::string> frame_text(std::uint64_t frame, bool rebased) {
    return records::serialize_drag_frame(records::DragFrame{frame, rebased});
}

} // namespace

void push_drag_history(PointerDragState& drag, const std::string& id) {
    // A duplicate id is not appended again, so it keeps its old place in the eviction order.
    if (std::ranges::find(drag.history, id) != drag.history.end()) {
        return;
    }
    drag.history.push_back(id);
    // Beyond 256 ids the oldest is dropped, and that id could then begin again.
    if (drag.history.size() > k_drag_history_limit) {
        drag.history.pop_front();
    }
}

bool end_active_session(PointerDragState& drag) {
    if (!drag.active) {
        return false;
    }
    // The id is moved out before the reset so that it survives to enter the history.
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

Result<records::DragFrame> open_drag_session(PointerDragState& drag, const records::Begin& begin,
                                             const WindowGeometry& geometry, Clock::Monotonic now) {
    if (!valid_identity(begin.session_id, begin.scope)) {
        return fail(k_invalid_drag_session);
    }
    // An unexpired session makes every new begin busy, including a repeat of the same id.
    if (drag.active) {
        if (!expired(*drag.active, now)) {
            return fail(k_drag_session_busy);
        }
        end_active_session(drag);
    }
    // An id that has already ended, or whose end arrived first, can never begin.
    if (std::ranges::find(drag.history, begin.session_id) != drag.history.end()) {
        return fail(k_drag_session_busy);
    }
    // The begin point must lie inside the viewport, half open: client_x equal to the viewport
    // width is outside.
    const bool coordinates_agree =
        client_point_in_range(begin.client_x, begin.client_y) &&
        viewport_agrees(begin.viewport_width, begin.viewport_height, geometry) &&
        begin.client_x >= 0 && begin.client_x < begin.viewport_width && begin.client_y >= 0 &&
        begin.client_y < begin.viewport_height;
    if (!coordinates_agree) {
        return fail(k_drag_coordinates_not_ready);
    }
    // The counter rises on every begin and on every accepted move, so a move carrying an older
    // frame is stale.
    ++drag.frame_counter;
    drag.active = PointerDragSession{
        .session_id = begin.session_id,
        .scope = begin.scope,
        .started_at = now,
        .origin_client_x = begin.client_x,
        .origin_client_y = begin.client_y,
        .geometry = geometry,
        .frame = drag.frame_counter,
        .last_sequence = 0,
    };
    return records::DragFrame{drag.frame_counter, false};
}

Result<std::optional<platform::Position>> check_drag_request(PointerDragState& drag,
                                                             const records::Move& move,
                                                             const WindowGeometry& geometry,
                                                             Clock::Monotonic now) {
    if (!valid_identity(move.session_id, move.scope)) {
        return fail(k_invalid_drag_session);
    }
    if (!drag.active) {
        return fail(k_drag_session_ended);
    }
    if (expired(*drag.active, now)) {
        end_active_session(drag);
        return fail(k_drag_session_ended);
    }
    PointerDragSession& session = *drag.active;
    // The sequence must strictly increase, and the frame must be the one answered last. A replayed
    // or overtaken move is stale and leaves last_sequence untouched.
    const bool current = move.session_id == session.session_id && move.scope == session.scope &&
                         move.sequence > session.last_sequence && move.frame == session.frame &&
                         client_point_in_range(move.client_x, move.client_y);
    if (!current) {
        return fail(k_drag_request_stale);
    }
    // The sequence is consumed even when the move only rebases.
    session.last_sequence = move.sequence;
    if (!same_geometry(geometry, session.geometry) ||
        !viewport_agrees(move.viewport_width, move.viewport_height, geometry)) {
        // An empty position means the window does not move, and the caller answers a new frame
        // marked rebased.
        return std::optional<platform::Position>();
    }
    const double scale = session.geometry.scale_factor;
    // For example, at scale 1.5 a move from client x 10 to 30.2 gives dx = pixels(30.3) = 30
    // physical pixels, which is added to the outer x stored in the session.
    const std::int64_t dx = pixels((move.client_x - session.origin_client_x) * scale);
    const std::int64_t dy = pixels((move.client_y - session.origin_client_y) * scale);
    return std::optional<platform::Position>(
        platform::Position{saturate(session.geometry.x + dx), saturate(session.geometry.y + dy)});
}

Result<bool> close_drag_session(PointerDragState& drag, const records::End& end) {
    if (!valid_identity(end.session_id, end.scope)) {
        return fail(k_invalid_drag_session);
    }
    // A sequence of 0 is never a valid end.
    if (end.sequence == 0) {
        return fail(k_invalid_drag_end);
    }
    if (drag.active && drag.active->session_id == end.session_id &&
        drag.active->scope == end.scope) {
        return end_active_session(drag);
    }
    // An end that overtook its begin: the id may never begin afterwards.
    push_drag_history(drag, end.session_id);
    return false;
}

Result<std::string> pet_pointer_begin(const PetContext& context, std::string_view caller,
                                      records::Begin begin) {
    // The caller check runs before any hop to the main thread.
    if (caller != k_pet_window) {
        return fail(k_window_command_forbidden);
    }
    return run_on_main<std::string>(context.window_shell(), [&]() -> Result<std::string> {
        DesktopState& state = context.desktop_state();
        platform::Shell& shell = context.window_shell();
        std::lock_guard pet(state.pet_lock);
        if (auto scope = check_pet_scope(state, begin.scope); !scope) {
            return std::unexpected(scope.error());
        }
        // A failed visibility query is treated like a hidden window.
        auto visible = shell.is_visible(k_pet_window);
        if (!visible || !*visible) {
            return fail(k_drag_outside_pet);
        }
        {
            auto guard = state.input_lock.lock();
            // The begin point must hit a reported shape. With no shapes reported, no point hits.
            if (!hits_regions(state.input.regions, begin.client_x, begin.client_y)) {
                return fail(k_drag_outside_pet);
            }
        }
        // A drag already in progress, pointer or native, refuses a new begin before the session
        // state is consulted.
        if (state.dragging) {
            return fail(k_already_dragging);
        }
        // pointer_drag_lock is held across the geometry read and the open, so the session records
        // the same geometry its checks used.
        auto guard = state.pointer_drag_lock.lock();
        auto geometry = read_window_geometry(shell);
        if (!geometry) {
            return std::unexpected(geometry.error());
        }
        auto opened =
            open_drag_session(state.pointer_drag, begin, *geometry, context.clock().monotonic());
        if (!opened) {
            return std::unexpected(opened.error());
        }
        state.dragging = true;
        return records::serialize_drag_frame(*opened);
    });
}

Result<std::string> pet_pointer_move(const PetContext& context, std::string_view caller,
                                     records::Move move) {
    if (caller != k_pet_window) {
        return fail(k_window_command_forbidden);
    }
    return run_on_main<std::string>(context.window_shell(), [&]() -> Result<std::string> {
        DesktopState& state = context.desktop_state();
        platform::Shell& shell = context.window_shell();
        std::lock_guard pet(state.pet_lock);
        if (auto scope = check_pet_scope(state, move.scope); !scope) {
            return std::unexpected(scope.error());
        }
        auto visible = shell.is_visible(k_pet_window);
        if (!visible || !*visible) {
            // A hidden window ends the gesture. cancel_pet_drag_session takes pointer_drag_lock
            // itself, and that lock is not held at this point.
            cancel_pet_drag_session(state);
            return fail(k_pet_window_hidden);
        }
        bool moved = false;
        std::uint64_t frame = 0;
        {
            auto guard = state.pointer_drag_lock.lock();
            PointerDragState& drag = state.pointer_drag;
            auto geometry = read_window_geometry(shell);
            if (!geometry) {
                return std::unexpected(geometry.error());
            }
            auto planned = check_drag_request(drag, move, *geometry, context.clock().monotonic());
            if (!planned) {
                // Only a failure that left no active session, such as expiry, clears dragging. A
                // stale move leaves both the session and the flag as they are.
                if (!drag.active) {
                    state.dragging = false;
                }
                return std::unexpected(planned.error());
            }
            if (*planned) {
                // A failed move ends the session and clears dragging, so the page must begin
                // again.
                if (auto set = shell.set_outer_position(k_pet_window, **planned); !set) {
                    end_active_session(drag);
                    state.dragging = false;
                    return std::unexpected(set.error());
                }
                moved = true;
            }
            // The geometry is re-read after a move, and after a rebase too, so the next move is
            // measured from the window's current position and scale.
            auto after = read_window_geometry(shell);
            if (!after) {
                return std::unexpected(after.error());
            }
            // Every accepted move issues a new frame, moved or not, and the page's next move must
            // carry it.
            frame = ++drag.frame_counter;
            if (drag.active) {
                drag.active->frame = frame;
                drag.active->geometry = *after;
            }
        }
        // This runs after pointer_drag_lock is released. Its failure becomes the command's answer
        // even though the window may already have moved.
        if (auto step = handle_pet_input_failure(context, Forcing::IfChanged); !step) {
            return std::unexpected(step.error());
        }
        // rebased is true exactly when the window did not move.
        return frame_text(frame, !moved);
    });
}

Result<std::string> pet_pointer_end(const PetContext& context, std::string_view caller,
                                    records::End end) {
    if (caller != k_pet_window) {
        return fail(k_window_command_forbidden);
    }
    return run_on_main<std::string>(context.window_shell(), [&]() -> Result<std::string> {
        DesktopState& state = context.desktop_state();
        std::lock_guard pet(state.pet_lock);
        Result<bool> ended = false;
        {
            auto guard = state.pointer_drag_lock.lock();
            ended = close_drag_session(state.pointer_drag, end);
        }
        if (!ended) {
            return std::unexpected(ended.error());
        }
        // Only an end that closed the active session re-places and saves the window. An early end
        // only records its id.
        if (*ended) {
            state.dragging = false;
            // A placement failure returns before saving, with the session already closed and
            // dragging cleared.
            if (auto placed = place_pet_on_best_monitor(context); !placed) {
                return std::unexpected(placed.error());
            }
            save_pet_position(context);
        }
        return std::string("null");
    });
}

} // namespace orvane::pet

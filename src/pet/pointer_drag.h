// Pointer (touch and pen) drag sessions of the pet window: the session record's rules as pure
// operations over PointerDragState with the instant passed in, the history of ended ids, the
// three commands with their main-thread parts, and the ending of a session from outside.
//
// Ids are kept and compared byte for byte as the page sent them: an id begun in upper case and
// moved in lower case is another id.
#pragma once

#include "pet/desktop_state.h"
#include "pet/pet_context.h"
#include "platform/shell.h"
#include "records/pet_records.h"
#include "support/clock.h"
#include "support/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::pet {

inline constexpr char k_invalid_drag_session[] = "无效的宠物拖动会话";
inline constexpr char k_drag_session_busy[] = "宠物拖动会话已结束或正在进行";
inline constexpr char k_drag_coordinates_not_ready[] = "宠物窗口坐标尚未就绪";
inline constexpr char k_drag_session_ended[] = "宠物拖动会话已结束";
inline constexpr char k_drag_request_stale[] = "宠物拖动请求已过期";
inline constexpr char k_invalid_drag_end[] = "无效的宠物拖动结束序号";
inline constexpr char k_drag_outside_pet[] = "只能从宠物可见区域开始拖动";
inline constexpr char k_already_dragging[] = "已经在拖动宠物";
inline constexpr char k_pet_window_hidden[] = "宠物窗口已隐藏";

inline constexpr std::size_t k_drag_history_limit = 256;
inline constexpr auto k_drag_session_lifetime = std::chrono::seconds(120);

// Appends `id` unless it is there already; drops the oldest beyond the limit.
void push_drag_history(PointerDragState& drag, const std::string& id);

// Removes the active session, moving its id into the history; answers whether one was active.
bool end_active_session(PointerDragState& drag);

// Ends the active session, if any, and then clears `dragging`. With no session the flag stays
// as it is: a native mouse drag keeps it. Takes only the pointer_drag lock.
void cancel_pet_drag_session(DesktopState& state);

// Checks a begin against the state and the window and opens the session. What the checks
// before a failure changed (an expired session ended) stays changed.
[[nodiscard]] Result<records::DragFrame> open_drag_session(PointerDragState& drag,
                                                           const records::Begin& begin,
                                                           const WindowGeometry& geometry,
                                                           Clock::Monotonic now);

// Checks a move: the target outer position when the window may move, std::nullopt when the
// geometry changed under the gesture (a rebase), or the failure.
[[nodiscard]] Result<std::optional<platform::Position>>
check_drag_request(PointerDragState& drag, const records::Move& move,
                   const WindowGeometry& geometry, Clock::Monotonic now);

// Ends the matching session (true), or records an id that matched none (false).
[[nodiscard]] Result<bool> close_drag_session(PointerDragState& drag, const records::End& end);

// The three commands: the caller must be the pet window; the rest runs on the main thread
// under pet_lock. Begin and move answer the DragFrame text, end answers "null".
[[nodiscard]] Result<std::string> pet_pointer_begin(const PetContext& context,
                                                    std::string_view caller, records::Begin begin);
[[nodiscard]] Result<std::string> pet_pointer_move(const PetContext& context,
                                                   std::string_view caller, records::Move move);
[[nodiscard]] Result<std::string> pet_pointer_end(const PetContext& context,
                                                  std::string_view caller, records::End end);

} // namespace orvane::pet

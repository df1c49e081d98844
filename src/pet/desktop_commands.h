// The pet commands of both windows over DesktopState: what the main window publishes
// (pet_publish, read back with pet_read), hiding the pet, opening the main window's pet wall
// and asking it for other options, and the shared lookups of the pet window and the published
// pet's identity. The pet window itself is pet_window's, its input region pet_input's.
#pragma once

#include "pet/pet_context.h"
#include "support/result.h"

#include "json/value.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::pet {

inline constexpr char k_pet_window_not_ready[] = "宠物窗口尚未就绪";
inline constexpr char k_pet_state_too_large[] = "宠物状态过大";
inline constexpr char k_invalid_pet_options[] = "无效的设置";
inline constexpr char k_pet_not_draggable[] = "宠物窗口当前不可拖动";
inline constexpr char k_pet_identity_changed[] = "宠物身份已变更";
inline constexpr char k_pet_snapshot_event[] = "pet-snapshot";
inline constexpr char k_pet_action_event[] = "pet-action";
inline constexpr std::size_t k_max_snapshot_bytes = 16384;

// The window width for the snapshot's "options" → "size": 250, 310, otherwise 270.
double pet_window_width(const std::optional<json::Value>& snapshot);

// Fails with "宠物窗口尚未就绪" when no window "pet" exists.
[[nodiscard]] Result<void> get_pet_window(platform::Shell& shell);

// Whether the pet may be dragged now and `scope` is the published pet's scope, byte for byte.
[[nodiscard]] Result<void> check_pet_scope(DesktopState& state, std::string_view scope);

// A stale sequence answers at once and changes nothing; an oversized snapshot fails and
// changes nothing. Otherwise the snapshot is stored, the flags updated, the window created,
// sized and placed (one main-thread job), and "pet-snapshot" sent to the pet window.
[[nodiscard]] Result<void> pet_publish(const PetContext& context, std::uint64_t sequence,
                                       std::optional<json::Value> snapshot);

// {"sequence": …, "snapshot": … or null}
std::string pet_read(DesktopState& state);

// Sets `hidden` (kept until another pet is published), ends a pointer drag, hides the window.
[[nodiscard]] Result<void> pet_hide(const PetContext& context);

// Brings the main window forward and asks it to open the pet wall.
[[nodiscard]] Result<void> pet_open_wall(const PetContext& context);

// Forwards a checked options patch ("size", "paused") to the main window.
[[nodiscard]] Result<void> pet_request_options(const PetContext& context, const json::Value& patch);

} // namespace orvane::pet

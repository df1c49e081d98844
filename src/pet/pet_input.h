// The pet window's input region: checking the hit regions the pet page reports, scaling them
// to the window's pixels, setting them as the window's input shape (outside it every pointer
// falls through to the windows below), the ownership and press settings of the window, and
// the input-region step that keeps all of it in step with the window's size and hides the pet
// the moment any of it fails, reporting each distinct failure once.
//
// Everything but validate_pet_rects runs on the main thread under pet_lock.
#pragma once

#include "pet/desktop_state.h"
#include "pet/pet_context.h"
#include "support/result.h"

#include <vector>

namespace orvane::pet {

inline constexpr char k_invalid_input_regions[] = "无效的宠物输入区域";
inline constexpr char k_input_region_outside[] = "宠物输入区域超出窗口";
inline constexpr char k_input_region_not_set[] = "无法设置宠物窗口输入区域";
inline constexpr char k_input_error_prefix[] = "桌面宠物输入区域暂不可用，已安全隐藏：";
inline constexpr char k_pet_input_error_event[] = "pet-input-error";

inline constexpr double k_max_page_extent = 1024;
inline constexpr std::size_t k_max_input_rects = 16;
inline constexpr double k_edge_tolerance = 0.01;

// The page size and count first ("无效的宠物输入区域"), then each rectangle in order
// ("宠物输入区域超出窗口"). An empty list passes.
[[nodiscard]] Result<void> validate_pet_rects(const Regions& regions);

// Page units to client-area pixels of a window `width` × `height` (physical), in order;
// edges rounded outward, right and bottom cut at the window's size.
std::vector<PixelRect> scale_pet_rects(const Regions& regions, std::uint32_t width,
                                       std::uint32_t height);

// Sets `rects` (window-rectangle pixels) as the pet window's input shape; `frame` is where the
// client area sits in the window rectangle. No rectangles: an empty shape.
[[nodiscard]] Result<void> apply_pet_input_region(platform::Shell& shell,
                                                  const std::vector<PixelRect>& rects,
                                                  platform::Position frame);

// The ownership check and press settings of the pet window (platform::Desktop).
[[nodiscard]] Result<void> disable_pet_touch_gestures(const PetContext& context);

enum class Forcing { Forced, IfChanged };

// The input-region step: re-applies the touch settings when forced or due (one second), reads
// the window's size and frame, and sets the wanted region unless it is applied already. On
// failure the pet is hidden and made click-through, any pointer drag ends, and the text is
// emitted once per distinct failure; the text is the answer.
[[nodiscard]] Result<void> handle_pet_input_failure(const PetContext& context, Forcing forcing);

// The creation-time set-up posted to the main thread with the new window: an empty,
// click-through region while none is ready, and the touch settings (their failure is sent to
// every window, bare).
void report_pet_input_error(const PetContext& context, const PetWindowFlags& flags);

} // namespace orvane::pet

/*
 * Computes pet placement from integer screen rectangles, with no window calls: the default corner
 * spot, the monitor a window belongs to, the position pulled into that monitor's area, and the
 * full-screen test. best_work_area serves both placement and the full-screen check, which passes
 * it full monitor rectangles instead of work areas. Sums are taken in 64-bit or 128-bit integers
 * and the results saturated to 32 bits, so extreme coordinates clamp instead of wrapping.
 */
#include "pet/pet_placement.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvane::pet {
namespace {

using Wide = __int128;

// value == value is false only for NaN, which maps to 0. Other values clamp to the int32 range
// before the cast.
std::int32_t saturate(double value) {
    if (!(value == value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

platform::Position default_pet_position(const platform::ScreenArea& work_area,
                                        platform::PhysicalSize outer_size) {
    // Computed in double so that large sizes cannot overflow. For example, a work area at left 0
    // and 1920 wide with a window 300 wide gives x = 1920 − 300 − 20 = 1600.
    const double x =
        double(work_area.left) + double(work_area.width) - double(outer_size.width) - 20.0;
    const double y =
        double(work_area.top) + double(work_area.height) - double(outer_size.height) - 12.0;
    return {saturate(x), saturate(y)};
}

std::optional<std::size_t> best_work_area(std::span<const platform::ScreenArea> work_areas,
                                          platform::Position position,
                                          platform::PhysicalSize size) {
    const std::int64_t x = position.x;
    const std::int64_t y = position.y;
    const std::int64_t w = size.width;
    const std::int64_t h = size.height;
    // Integer division truncates toward zero. For example, x 10 with w 5 gives a centre of 25 / 2
    // = 12.
    const std::int64_t cx = (2 * x + w) / 2;
    const std::int64_t cy = (2 * y + h) / 2;

    std::optional<std::size_t> best;
    unsigned __int128 best_overlap = 0;
    Wide best_distance = 0;
    for (std::size_t i = 0; i < work_areas.size(); ++i) {
        const auto& area = work_areas[i];
        const std::int64_t mx = area.left;
        const std::int64_t my = area.top;
        const std::int64_t mw = area.width;
        const std::int64_t mh = area.height;
        // Each intersection length is clamped at zero, so a disjoint area has overlap 0 and only
        // distance can rank it.
        const std::int64_t across =
            std::max<std::int64_t>(0, std::min(mx + mw, x + w) - std::max(mx, x));
        const std::int64_t down =
            std::max<std::int64_t>(0, std::min(my + mh, y + h) - std::max(my, y));
        // Two 33-bit lengths: their product needs more than 64 bits.
        const unsigned __int128 overlap =
            static_cast<unsigned __int128>(across) * static_cast<unsigned __int128>(down);
        // The distance is from the centre to the nearest point of the area, and it is zero when
        // the centre lies inside. It is compared squared, in 128 bits.
        const Wide dx = Wide{cx} - std::clamp(cx, mx, mx + mw);
        const Wide dy = Wide{cy} - std::clamp(cy, my, my + mh);
        const Wide distance = dx * dx + dy * dy;
        // Ties go to the later monitor in the window system's order.
        if (!best || overlap > best_overlap ||
            (overlap == best_overlap && distance <= best_distance)) {
            best = i;
            best_overlap = overlap;
            best_distance = distance;
        }
    }
    return best;
}

platform::Position clamp_into_work_area(const platform::ScreenArea& work_area,
                                        platform::Position position, platform::PhysicalSize size) {
    // Keeps the start edge at or after the area's start and the far edge at or before its end.
    // When the window is longer than the area, max(0, …) makes the limit the start itself. For
    // example, an area at left 0 and 1920 wide with a window 300 wide at x 1800 gives min(1800,
    // 1620) = 1620.
    const auto along = [](std::int64_t at, std::int64_t start, std::int64_t extent,
                          std::int64_t length) {
        if (at < start) {
            return start;
        }
        return std::min(at, start + std::max<std::int64_t>(0, extent - length));
    };
    return {saturate(along(position.x, work_area.left, work_area.width, size.width)),
            saturate(along(position.y, work_area.top, work_area.height, size.height))};
}

bool is_foreground_fullscreen(const platform::ForegroundWindow& window,
                              std::span<const platform::Monitor> monitors) {
    // The main window fitted to a small screen (1024 × 768, 1280 × 800, 1366 × 768) covers it,
    // unframed under a window manager that draws no frames, and the pet sits on top of it by
    // design: counting it would hide the pet for as long as the teacher works in the program.
    if (window.ours || window.desktop_part) {
        return false;
    }
    if (window.framed && !window.fullscreen_state) {
        return false; // a window with a caption, maximised or not
    }
    // Full monitor rectangles are used, not work areas, so the window must cover the whole screen,
    // including any panel strip.
    std::vector<platform::ScreenArea> full;
    full.reserve(monitors.size());
    for (const platform::Monitor& monitor : monitors) {
        full.push_back(monitor.full);
    }
    const platform::ScreenArea& area = window.area;
    const auto nearest = best_work_area(full, {area.left, area.top}, {area.width, area.height});
    if (!nearest) {
        return false;
    }
    const platform::ScreenArea& m = full[*nearest];
    // Every edge must lie at or beyond the monitor's edge. Right and bottom are summed in 64 bits
    // so large sizes cannot overflow. For example, a window at 0,0 of 1920 × 1080 on a monitor of
    // the same size counts.
    return area.left <= m.left && area.top <= m.top &&
           std::int64_t{area.left} + area.width >= std::int64_t{m.left} + m.width &&
           std::int64_t{area.top} + area.height >= std::int64_t{m.top} + m.height;
}

} // namespace orvane::pet

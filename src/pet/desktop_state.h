// The managed state of the desktop pet window: what the main window has published, the input
// region the pet page reported and the flags that decide whether the pet shows, the pointer
// drag sessions, and the locks that order the pet commands. The setup hook registers it in
// its default value: nothing published, nothing hidden, no drag.
//
// Lock order: publish_lock, pet_lock, input_lock, snapshot_lock; pointer_drag_lock is never
// held together with input_lock or snapshot_lock.
#pragma once

#include "support/poisonable_mutex.h"

#include "json/value.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::pet {

// One interactive area of the pet page, in page units from the page's top-left corner.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The hit regions the pet page last reported, with the page size they were measured at.
struct Regions {
    double width = 0;
    double height = 0;
    std::vector<Rect> rects;
};

// Pixels relative to the top-left corner of the pet window's rectangle.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct PetInputState {
    std::optional<Regions> regions;
    std::optional<std::vector<PixelRect>> applied_rects;
    std::optional<std::string> last_input_error;
    std::optional<std::chrono::steady_clock::time_point> touch_applied_at;
    bool published = false;
    bool hide_fullscreen = false;
    bool hidden = false;
    bool region_ready = false;
};

// The pet window's geometry: scale factor, outer position and inner size in physical pixels.
struct WindowGeometry {
    double scale_factor = 1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PointerDragSession {
    std::string session_id;
    std::string scope;
    std::chrono::steady_clock::time_point started_at;
    double origin_client_x = 0;
    double origin_client_y = 0;
    WindowGeometry geometry;
    std::uint64_t frame = 0;
    std::uint64_t last_sequence = 0;
};

struct PointerDragState {
    std::deque<std::string> history; // ended session ids, oldest first, at most 256
    std::optional<PointerDragSession> active;
    std::uint64_t frame_counter = 0; // never reset
};

struct DesktopState {
    DesktopState() = default;
    DesktopState(const DesktopState&) = delete;
    DesktopState& operator=(const DesktopState&) = delete;

    PoisonableMutex input_lock;
    PetInputState input; // guarded by input_lock

    PoisonableMutex snapshot_lock;
    std::optional<json::Value> snapshot; // guarded by snapshot_lock: the published pet

    // The last accepted publish; read and changed only while publish_lock is held.
    std::uint64_t sequence = 0;

    PoisonableMutex pointer_drag_lock;
    PointerDragState pointer_drag; // guarded by pointer_drag_lock

    std::mutex publish_lock;
    std::mutex pet_lock; // serialises the main-thread work of the pet window

    std::atomic<bool> dragging{false};
};

} // namespace orvane::pet

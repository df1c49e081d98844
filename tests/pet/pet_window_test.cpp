// The pet window: placement arithmetic, the navigation guard, the saved position, the tick,
// the hit regions command and the input-region step, on an in-memory shell.
#include "pet/desktop_commands.h"
#include "pet/pet_fixture.h"
#include "pet/pet_input.h"
#include "pet/pet_placement.h"
#include "pet/pet_window.h"

#include <algorithm>
#include <filesystem>

namespace orvane::pet::test {
namespace {

using platform::PhysicalSize;
using platform::Position;
using platform::Rect;
using platform::ScreenArea;
using Ops = std::vector<std::string>;
using namespace std::chrono_literals;

// Counts entries equal to op among the shell's recorded operations, which are written as an
// operation and a window label, such as "show pet".
long count_ops(const testing::TestShell& shell, std::string_view op) {
    const auto ops = shell.operations();
    return std::ranges::count(ops, std::string(op));
}

// Each case checks the area best_work_area picks and where clamp_into_work_area then puts the
// window. Straddling: a 200-wide window at x 950 overlaps left by 50 and right by 150, so right
// wins and x moves to its edge, 1000. Complete tie: at x 900 both overlaps are 100 and the
// window's centre, 1000, is 500 from each area's centre, so index 1 wins. Detached: x 5000 goes to
// the right area, clamped to 2000 − 200 = 1800.
TEST(PetPlacement, ChoosesTheMostOverlapThenTheNearestThenTheLater) {
    const ScreenArea left{0, 0, 1000, 800};
    const ScreenArea right{1000, 0, 1000, 800};
    const struct {
        const char* name;
        std::vector<ScreenArea> areas;
        Position position;
        PhysicalSize size;
        // nullopt only for the empty list; placed is then never checked, because the loop clamps
        // only when an area was chosen.
        std::optional<std::size_t> best;
        Position placed;
    } cases[] = {
        {"inside stays", {left, right}, {100, 100}, {200, 300}, 0, {100, 100}},
        {"straddling goes to the larger overlap",
         {left, right},
         {950, 100},
         {200, 300},
         1,
         {1000, 100}},
        {"equal overlaps go to the nearer centre",
         {{0, 0, 1000, 800}, {1000, 300, 1000, 800}},
         {900, 100},
         {200, 300},
         0,
         {800, 100}},
        {"complete tie goes to the later", {left, right}, {900, 100}, {200, 300}, 1, {1000, 100}},
        {"detached monitor: nearest work area",
         {left, right},
         {5000, 100},
         {200, 300},
         1,
         {1800, 100}},
        {"above and left of everything", {left, right}, {-900, -900}, {200, 300}, 0, {0, 0}},
        {"wider than the area aligns left", {left}, {300, 100}, {1200, 300}, 0, {0, 100}},
        {"no monitor", {}, {5, 5}, {200, 300}, std::nullopt, {5, 5}},
        {"extreme coordinates",
         {left},
         {INT32_MAX, INT32_MIN},
         {4000000000u, 4000000000u},
         0,
         {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto best = best_work_area(c.areas, c.position, c.size);
        EXPECT_EQ(best, c.best);
        if (best) {
            EXPECT_EQ(clamp_into_work_area(c.areas[*best], c.position, c.size), c.placed);
        }
    }
    // On the fixture's 1920 × 1040 work area the default leaves the 270 × 430 window 20 pixels
    // from the right edge (1630 + 270 = 1900) and 12 from the bottom (598 + 430 = 1028).
    EXPECT_EQ(default_pet_position({0, 0, 1920, 1040}, {270, 430}), (Position{1630, 598}));
    // An empty area at INT32_MIN must not overflow: x stays at the area's left edge and y lands
    // 442 above its top, the same 430 + 12 as above.
    EXPECT_EQ(default_pet_position({INT32_MIN, 0, 0, 0}, {270, 430}), (Position{INT32_MIN, -442}));
}

// Only the orvane scheme, the exact host localhost with no port and the exact page path pass; a
// query or fragment after the path is allowed, while a longer file name, another host, a port or
// any other scheme is refused.
TEST(PetNavigation, OnlyTheEmbeddedPetPage) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"orvane://localhost/pet-desktop.html", true},
        {"orvane://localhost/pet-desktop.html?v=2", true},
        {"orvane://localhost/pet-desktop.html#top", true},
        {"orvane://localhost/index.html", false},
        {"orvane://localhost/pet-desktop.htmlx", false},
        {"orvane://localhost.evil/pet-desktop.html", false},
        {"orvane://localhost:8080/pet-desktop.html", false},
        {"https://localhost/pet-desktop.html", false},
        {"http://127.0.0.1/pet-desktop.html", false},
        {"petasset://localhost/pet-desktop.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guard_pet_navigation(c.url), c.allowed) << c.url;
    }
}

// Positions are saved as compact JSON and read back when the pet window is created, which the
// first publish does; each restore case therefore uses a new fixture with the file written before
// publishing.
TEST(PetPosition, SavedCompactlyAndRestoredAtTheNextCreation) {
    PetFixture pet;
    ASSERT_EQ(pet.publish(1, R"({"scope":"a"})"), resolved());
    ASSERT_TRUE(pet.shell.set_outer_position("pet", {300, 200}));
    save_pet_position(pet.context());
    EXPECT_EQ(testing::read_file(pet.data / "pet-position.json"), R"({"x":300,"y":200})");
    // Replaced whole, no temporary file left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(pet.data.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // Member order and extra members do not matter, a two-element array is read, and a point off
    // every monitor is clamped back (x 9000 becomes 1920 − 270 = 1650); trailing text, a fraction,
    // a missing member and non-JSON all fall back to the default 1630, 598.
    const struct {
        const char* name;
        const char* content;
        Position expected;
    } cases[] = {
        {"object", R"({"y":200,"x":300,"z":1})", {300, 200}},
        {"array", "[310, 210] ", {310, 210}},
        {"off every monitor", R"({"x":9000,"y":200})", {1920 - 270, 200}},
        {"trailing text", R"({"x":300,"y":200} x)", {1630, 598}},
        {"fraction", R"({"x":300.5,"y":200})", {1630, 598}},
        {"missing member", R"({"x":300})", {1630, 598}},
        {"not json", "garbage", {1630, 598}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PetFixture again;
        testing::write_file(again.data / "pet-position.json", c.content);
        ASSERT_EQ(again.publish(1, R"({"scope":"a"})"), resolved());
        EXPECT_EQ(again.shell.window("pet")->position, c.expected);
    }
}

TEST(PetWindowTick, ShowsOnlyAPublishedVisibleReadyPet) {
    PetFixture pet;
    ASSERT_EQ(pet.publish(1, R"({"scope":"a"})"), resolved());
    pet.shell.drain_main(); // the creation-time set-up
    auto flags = pet.environment->window_flags();
    ASSERT_TRUE(flags);
    // Each tick is entered as a queued wake would enter it, with tick_in_flight set, and must
    // clear the flag whatever it decides, since wakes do not queue a second tick while one is in
    // flight.
    const auto tick = [&](std::uint32_t count = 1) {
        flags->tick_in_flight = true;
        pet_window_tick(pet.context(), *flags, count);
        EXPECT_FALSE(flags->tick_in_flight);
    };
    tick();
    EXPECT_FALSE(pet.shell.window("pet")->visible); // no region reported yet

    ASSERT_EQ(
        pet.set_regions(
            "a", R"({"width":270,"height":430,"rects":[{"x":0,"y":0,"width":9,"height":9}]})"),
        resolved());
    tick();
    EXPECT_TRUE(pet.shell.window("pet")->visible);
    pet.shell.clear_operations();
    tick();
    EXPECT_TRUE(pet.shell.operations().empty()); // nothing changed: no window call at all

    // A captionless full-screen window in front hides it, unless the snapshot says otherwise.
    pet.desktop->set_foreground(platform::ForegroundWindow{.area = {0, 0, 1920, 1080}});
    tick();
    EXPECT_FALSE(pet.shell.window("pet")->visible);
    // Publishing a new sequence with hideFullscreen false is enough; the foreground window is
    // still the full-screen one set above.
    ASSERT_EQ(pet.publish(2, R"({"scope":"a","options":{"hideFullscreen":false}})"), resolved());
    tick();
    EXPECT_TRUE(pet.shell.window("pet")->visible);

    // Without the question being asked when the pet is hidden anyway.
    ASSERT_EQ(pet.call("pet", "pet_hide"), resolved());
    ASSERT_EQ(pet.publish(3, R"({"scope":"a"})"), resolved());
    // The foreground query count must not move: with the pet hidden by command, the tick decides
    // without asking the desktop.
    const int asked = pet.desktop->foreground_queries();
    tick();
    EXPECT_EQ(pet.desktop->foreground_queries(), asked);
    EXPECT_FALSE(pet.shell.window("pet")->visible);

    // A failed visibility question shows a pet that should show.
    pet.shell.fail_operation("is_visible", "pet", "cannot tell");
    // The new scope b needs its own region before it can show; with the visibility check failing,
    // the tick then issues exactly one show call.
    ASSERT_EQ(pet.publish(4, R"({"scope":"b"})"), resolved());
    ASSERT_EQ(
        pet.set_regions(
            "b", R"({"width":270,"height":430,"rects":[{"x":0,"y":0,"width":9,"height":9}]})"),
        resolved());
    pet.desktop->set_foreground(std::nullopt);
    pet.shell.clear_operations();
    tick();
    EXPECT_EQ(count_ops(pet.shell, "show pet"), 1);
}

// Which foreground windows put the pet away: other programs shown full-screen, never the
// program's own windows, the panels or a framed window, on one screen or on the second of two.
TEST(PetWindowTick, HidesOnlyForAnotherProgramShownFullScreen) {
    using platform::ForegroundWindow;
    // The first monitor of two has the same 40-pixel panel as the fixture, so a 1920 × 1040 window
    // covers its work area without being full-screen.
    const auto one = std::vector{testing::FakeDesktop::monitor(0, 0, 1280, 800)};
    const auto two = std::vector{testing::FakeDesktop::monitor(0, 0, 1920, 1080, 40),
                                 testing::FakeDesktop::monitor(1920, 0, 1366, 768)};
    // In these cases a window counts as full-screen when it covers a whole monitor, even past its
    // edges, unframed or framed with fullscreen_state set; a maximised frame, a one-pixel
    // shortfall, the program's own windows, desktop parts and an empty monitor list leave the pet
    // shown.
    const struct {
        const char* name;
        std::vector<platform::Monitor> monitors;
        std::optional<ForegroundWindow> foreground;
        bool shown;
    } cases[] = {
        {"no active window", one, std::nullopt, true},
        {"own main window fitted to the screen, unframed", one,
         ForegroundWindow{.ours = true, .area = {0, 0, 1280, 800}}, true},
        {"own main window asked full-screen", one,
         ForegroundWindow{.ours = true, .fullscreen_state = true, .area = {0, 0, 1280, 800}}, true},
        {"own pet window", one, ForegroundWindow{.ours = true, .area = {990, 358, 270, 430}}, true},
        {"own main window fitted to the second screen", two,
         ForegroundWindow{.ours = true, .area = {1920, 0, 1366, 768}}, true},
        {"another program full-screen, unframed", one, ForegroundWindow{.area = {0, 0, 1280, 800}},
         false},
        {"another program larger than the screen", one,
         ForegroundWindow{.area = {-10, -10, 1300, 820}}, false},
        {"another program full-screen in a frame the manager keeps", one,
         ForegroundWindow{.framed = true, .fullscreen_state = true, .area = {0, 0, 1280, 800}},
         false},
        {"another program maximised in a frame", one,
         ForegroundWindow{.framed = true, .area = {0, 0, 1280, 800}}, true},
        {"another program unframed, one pixel short", one,
         ForegroundWindow{.area = {0, 0, 1280, 799}}, true},
        {"another program covering the work area only", two,
         ForegroundWindow{.area = {0, 0, 1920, 1040}}, true},
        {"another program full-screen on the second screen", two,
         ForegroundWindow{.area = {1920, 0, 1366, 768}}, false},
        {"a panel or the desktop", one,
         ForegroundWindow{.desktop_part = true, .area = {0, 0, 1280, 800}}, true},
        {"another program full-screen, no monitor known",
         {},
         ForegroundWindow{.area = {0, 0, 1280, 800}},
         true},
    };
    // Each case starts from a pet with a published scope and a region, then swaps monitors and
    // foreground before one tick; the direct is_foreground_fullscreen call must give the opposite
    // of shown whenever a foreground window is set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PetFixture pet;
        pet.publish_with_region("a");
        auto flags = pet.environment->window_flags();
        ASSERT_TRUE(flags);
        pet.desktop->set_monitors(c.monitors);
        pet.desktop->set_foreground(c.foreground);
        flags->tick_in_flight = true;
        pet_window_tick(pet.context(), *flags, 1);
        EXPECT_EQ(pet.shell.window("pet")->visible, c.shown);
        if (c.foreground) {
            EXPECT_EQ(is_foreground_fullscreen(*c.foreground, c.monitors), !c.shown);
        }
    }
}

// A pointer drag session is ended by the tick once it is old enough: at 119 s it survives, at 120
// s dragging is cleared, the session removed and its id kept in history.
TEST(PetWindowTick, ExpiresPointerSessionsAndReplacesEveryFiftiethWakeUnlessDragging) {
    PetFixture pet;
    pet.publish_with_region("a");
    auto flags = pet.environment->window_flags();
    {
        auto guard = pet.state->pointer_drag_lock.lock();
        pet.state->pointer_drag.active = PointerDragSession{
            .session_id = "old", .scope = "a", .started_at = pet.clock.monotonic()};
    }
    pet.state->dragging = true;
    pet.clock.advance(119s);
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_TRUE(pet.state->dragging);
    pet.clock.advance(1s);
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_FALSE(pet.state->dragging);
    {
        auto guard = pet.state->pointer_drag_lock.lock();
        EXPECT_FALSE(pet.state->pointer_drag.active);
        EXPECT_EQ(pet.state->pointer_drag.history, std::deque<std::string>{"old"});
    }

    // The placement re-check runs only on wake counts that are multiples of 50 and never while
    // dragging: 50 with dragging set and 99 both leave x at 9000 and write no file; 100 clamps x
    // to 1920 − 270 = 1650 and saves it.
    ASSERT_TRUE(pet.shell.set_outer_position("pet", {9000, 100}));
    pet.state->dragging = true;
    pet_window_tick(pet.context(), *flags, 50);
    EXPECT_EQ(pet.shell.window("pet")->position, (Position{9000, 100}));
    EXPECT_FALSE(std::filesystem::exists(pet.data / "pet-position.json"));
    pet.state->dragging = false;
    pet_window_tick(pet.context(), *flags, 99);
    EXPECT_EQ(pet.shell.window("pet")->position, (Position{9000, 100}));
    pet_window_tick(pet.context(), *flags, 100);
    EXPECT_EQ(pet.shell.window("pet")->position, (Position{1920 - 270, 100}));
    EXPECT_EQ(testing::read_file(pet.data / "pet-position.json"), R"({"x":1650,"y":100})");
}

// Wakes keep counting while a tick is already queued and queue no second tick; once the pet window
// is destroyed the stop flag is set and the next wake returns false, which is what ends the
// thread.
TEST(PetWindowThread, SkippedWakesCountAndADestroyedWindowEndsIt) {
    PetFixture pet;
    ASSERT_EQ(pet.publish(1, R"({"scope":"a"})"), resolved());
    pet.shell.drain_main();
    auto flags = pet.environment->window_flags();
    std::uint32_t count = 0;
    ASSERT_TRUE(pet_window_wake(pet.context(), flags, count));
    ASSERT_TRUE(pet_window_wake(pet.context(), flags, count)); // the first tick has not run
    ASSERT_TRUE(pet_window_wake(pet.context(), flags, count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(pet.shell.drain_main(), 1u); // one tick queued, carrying 1
    EXPECT_FALSE(flags->tick_in_flight);

    ASSERT_TRUE(pet_window_wake(pet.context(), flags, count));
    EXPECT_EQ(count, 4u);
    // The window goes while a tick is queued: the tick ends at once, the thread at its wake.
    ASSERT_TRUE(pet.shell.destroy("main"));
    ASSERT_TRUE(pet.shell.destroy("pet"));
    EXPECT_TRUE(flags->stop);
    EXPECT_FALSE(pet_window_wake(pet.context(), flags, count));
}

// Checks run in a fixed order: the regions are validated first (17 rectangles from main are
// refused as invalid, not forbidden), then the calling window (main is forbidden), then the scope
// against the published one, which fails when nothing is published or the scope differs.
TEST(PetRegions, ChecksBeforeTheCallerThenTheScopeAndStoresWhole) {
    PetFixture pet;
    std::string seventeen = R"({"width":270,"height":430,"rects":[)";
    for (int i = 0; i < 17; ++i) {
        seventeen += std::string(i ? "," : "") + R"({"x":0,"y":0,"width":1,"height":1})";
    }
    seventeen += "]}";
    const std::string valid =
        R"({"width":270,"height":430,"rects":[{"x":1,"y":2,"width":3,"height":4,"note":"x"}]})";
    EXPECT_EQ(pet.set_regions("a", seventeen, "main"), rejected("无效的宠物输入区域"));
    EXPECT_EQ(pet.set_regions("a", valid, "main"), rejected("WINDOW_COMMAND_FORBIDDEN"));
    EXPECT_EQ(pet.set_regions("a", valid), rejected("宠物身份已变更")); // nothing published

    ASSERT_EQ(pet.publish(1, R"({"scope":"a"})"), resolved());
    EXPECT_EQ(pet.set_regions("b", valid), rejected("宠物身份已变更"));
    // A refused scope leaves no regions stored.
    EXPECT_FALSE(pet.input().regions);

    // Decoding: a missing field is named, a text where a number belongs is refused.
    const auto missing =
        pet.set_regions("a", R"({"width":270,"height":430,"rects":[{"x":1,"y":2,"width":3}]})");
    EXPECT_EQ(missing.kind, Kind::Rejected);
    EXPECT_NE(missing.payload.find("height"), std::string::npos) << missing.payload;
    EXPECT_EQ(pet.set_regions("a", R"({"width":"270","height":430,"rects":[]})").kind,
              Kind::Rejected);

    // Unknown members such as note are ignored, and storing a valid list makes the region ready.
    EXPECT_EQ(pet.set_regions("a", valid), resolved());
    ASSERT_TRUE(pet.input().regions);
    EXPECT_EQ(pet.input().regions->rects.size(), 1u);
    EXPECT_TRUE(pet.input().region_ready);

    // The hidden flag and readiness do not matter here, and the same regions again answer null.
    {
        auto guard = pet.state->input_lock.lock();
        pet.state->input.hidden = true;
    }
    pet.shell.clear_operations();
    EXPECT_EQ(pet.set_regions("a", valid), resolved());
    EXPECT_EQ(count_ops(pet.shell, "set_input_region pet"), 0);

    // An empty list is stored and leaves the window click-through.
    EXPECT_EQ(pet.set_regions("a", R"({"width":270,"height":430,"rects":[]})"), resolved());
    const auto window = pet.shell.window("pet");
    EXPECT_EQ(window->input_region, std::vector<Rect>{});
    EXPECT_TRUE(window->ignore_cursor);
    // An empty list is stored but does not make the region ready.
    EXPECT_FALSE(pet.input().region_ready);
    EXPECT_TRUE(pet.input().regions);
}

// From the cases: a 1024 × 1 page passes while 1024.5 wide, 0.5 high or a NaN width fail; 16
// rectangles pass and 17 fail. Edges get a small tolerance: a rectangle ending 0.005 past the
// 270-wide page passes and 0.02 past fails, and zero width, negative x or a NaN coordinate fail as
// outside the window.
TEST(PetInput, ValidationBounds) {
    const auto regions = [](double w, double h, std::vector<pet::Rect> rects) {
        return Regions{w, h, std::move(rects)};
    };
    const double nan = std::nan("");
    const struct {
        const char* name;
        Regions regions;
        const char* failure;
    } cases[] = {
        {"empty list", regions(270, 430, {}), nullptr},
        {"page 1024", regions(1024, 1, {}), nullptr},
        {"page 1024.5", regions(1024.5, 430, {}), "无效的宠物输入区域"},
        {"height 0.5", regions(270, 0.5, {}), "无效的宠物输入区域"},
        {"width nan", regions(nan, 430, {}), "无效的宠物输入区域"},
        {"16 rectangles", regions(270, 430, std::vector<pet::Rect>(16, {0, 0, 1, 1})), nullptr},
        {"17 rectangles", regions(270, 430, std::vector<pet::Rect>(17, {0, 0, 1, 1})),
         "无效的宠物输入区域"},
        {"0.005 past the right edge", regions(270, 430, {{200, 0, 70.005, 1}}), nullptr},
        {"0.02 past the right edge", regions(270, 430, {{200, 0, 70.02, 1}}),
         "宠物输入区域超出窗口"},
        {"0.02 past the bottom", regions(270, 430, {{0, 400, 1, 30.02}}), "宠物输入区域超出窗口"},
        {"width 0", regions(270, 430, {{0, 0, 0, 1}}), "宠物输入区域超出窗口"},
        {"negative x", regions(270, 430, {{-1, 0, 5, 1}}), "宠物输入区域超出窗口"},
        {"nan y", regions(270, 430, {{0, nan, 5, 1}}), "宠物输入区域超出窗口"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = validate_pet_rects(c.regions);
        if (c.failure == nullptr) {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text, c.failure);
        }
    }
}

TEST(PetInput, ScalesOutwardAndShiftsByTheFrame) {
    const Regions regions{270, 430, {{10.2, 20.7, 30.1, 40.2}, {260, 420, 10, 10}}};
    const auto scaled = scale_pet_rects(regions, 540, 860);
    ASSERT_EQ(scaled.size(), 2u);
    EXPECT_EQ((std::array{scaled[0].left, scaled[0].top, scaled[0].right, scaled[0].bottom}),
              (std::array{20, 41, 81, 122}));
    // Cut at the window's size.
    EXPECT_EQ((std::array{scaled[1].right, scaled[1].bottom}), (std::array{540, 860}));

    // Through the step: a window with a 3 × 7 frame offset keeps the region in window pixels
    // and hands the shell client rectangles.
    PetFixture pet;
    ASSERT_EQ(pet.publish(1, R"({"scope":"a"})"), resolved());
    auto window = *pet.shell.window("pet");
    window.inner_size = {540, 860};
    window.inner_offset = {3, 7};
    pet.shell.set_window("pet", window);
    ASSERT_EQ(
        pet.set_regions(
            "a",
            R"({"width":270,"height":430,"rects":[{"x":10.2,"y":20.7,"width":30.1,"height":40.2}]})"),
        resolved());
    const auto input = pet.input();
    ASSERT_TRUE(input.applied_rects);
    ASSERT_EQ(input.applied_rects->size(), 1u);
    // The stored rectangle is the scaled one moved by the frame offset, 20 + 3 = 23 and 41 + 7 =
    // 48, while the shell gets x, y, width and height before the offset: 81 − 20 = 61 wide and 122
    // − 41 = 81 high.
    const PixelRect applied = input.applied_rects->front();
    EXPECT_EQ((std::array{applied.left, applied.top, applied.right, applied.bottom}),
              (std::array{23, 48, 84, 129}));
    EXPECT_EQ(pet.shell.window("pet")->input_region, (std::vector<Rect>{{20, 41, 61, 81}}));
    EXPECT_FALSE(pet.shell.window("pet")->ignore_cursor);

    // A new size is a new region; the same size is none.
    pet.shell.clear_operations();
    auto flags = pet.environment->window_flags();
    // An unchanged size sends no new region; at scale 1 the same page rectangle rounds to 10, 20
    // to 41, 61, which the shell receives as width 31 and height 41.
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_EQ(count_ops(pet.shell, "set_input_region pet"), 0);
    window = *pet.shell.window("pet");
    window.inner_size = {270, 430};
    pet.shell.set_window("pet", window);
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_EQ(pet.shell.window("pet")->input_region, (std::vector<Rect>{{10, 20, 31, 41}}));
}

// A failure to read the window size hides the pet, makes it click-through, drops readiness and
// applied rectangles and ends the drag; the message goes to the pet and main windows once per
// distinct text, so the second failing round emits nothing.
TEST(PetInput, AFailureHidesAndIsReportedOncePerText) {
    PetFixture pet;
    pet.publish_with_region("a");
    ASSERT_TRUE(pet.shell.show("pet"));
    auto flags = pet.environment->window_flags();
    {
        auto guard = pet.state->pointer_drag_lock.lock();
        pet.state->pointer_drag.active = PointerDragSession{.session_id = "s", .scope = "a"};
    }
    pet.state->dragging = true;
    pet.shell.clear_emitted();

    const std::string expected_payload = "\"桌面宠物输入区域暂不可用，已安全隐藏：size unknown\"";
    pet.shell.fail_operation("inner_size", "pet", "size unknown");
    for (int round = 0; round < 2; ++round) {
        // Showing again each round makes sure the second tick hides the pet itself rather than
        // finding it already hidden.
        ASSERT_TRUE(pet.shell.show("pet"));
        pet_window_tick(pet.context(), *flags, 1);
        EXPECT_FALSE(pet.shell.window("pet")->visible);
        EXPECT_TRUE(pet.shell.window("pet")->ignore_cursor);
        EXPECT_FALSE(pet.input().region_ready);
        EXPECT_FALSE(pet.input().applied_rects);
    }
    EXPECT_FALSE(pet.state->dragging); // the drag session ended with the failure
    using Emitted = testing::TestShell::Emitted;
    const std::vector<Emitted> once{{"pet", "pet-input-error", expected_payload},
                                    {"main", "pet-input-error", expected_payload}};
    EXPECT_EQ(pet.shell.emitted(), once);

    // A success in between: the same failure is reported again.
    pet.shell.stop_failing("inner_size", "pet");
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_TRUE(pet.input().region_ready);
    EXPECT_TRUE(pet.shell.window("pet")->visible);
    // After a successful tick the same failure text counts as new and is emitted to both windows
    // again, taking the events from two to four.
    pet.shell.fail_operation("inner_size", "pet", "size unknown");
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_EQ(pet.shell.emitted().size(), 4u);
}

// A touch-settings failure at creation is sent as bare text to every window (label *), leaves the
// pet click-through with an empty region and makes set_regions answer with the same text. Once it
// clears, a tick readies the region, and later ticks call the settings again only after 1000 ms:
// 999 ms gives no call, 1000 ms gives one.
TEST(PetInput, TouchSettingsAreCheckedAtCreationAndAtMostOnceASecond) {
    PetFixture pet;
    pet.desktop->fail_touch_settings(std::string("只能配置当前进程的宠物窗口"));
    ASSERT_EQ(pet.publish(1, R"({"scope":"a"})"), resolved());
    pet.shell.drain_main(); // the creation-time set-up: bare text to every window
    using Emitted = testing::TestShell::Emitted;
    const auto emitted = pet.shell.emitted();
    EXPECT_EQ(std::ranges::count(emitted,
                                 Emitted{"*", "pet-input-error", "\"只能配置当前进程的宠物窗口\""}),
              1);
    EXPECT_TRUE(pet.shell.window("pet")->ignore_cursor);
    EXPECT_EQ(pet.shell.window("pet")->input_region, std::vector<Rect>{});
    EXPECT_EQ(
        pet.set_regions(
            "a", R"({"width":270,"height":430,"rects":[{"x":0,"y":0,"width":9,"height":9}]})"),
        rejected("只能配置当前进程的宠物窗口"));
    EXPECT_FALSE(pet.input().region_ready);

    pet.desktop->fail_touch_settings(std::nullopt);
    auto flags = pet.environment->window_flags();
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_TRUE(pet.input().region_ready);
    const int calls = pet.desktop->touch_settings_calls();
    pet.clock.advance(999ms);
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_EQ(pet.desktop->touch_settings_calls(), calls);
    pet.clock.advance(1ms);
    pet_window_tick(pet.context(), *flags, 1);
    EXPECT_EQ(pet.desktop->touch_settings_calls(), calls + 1);
}

} // namespace
} // namespace orvane::pet::test

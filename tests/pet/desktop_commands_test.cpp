// The pet commands through the program's guard and dispatcher on an in-memory shell.
#include "pet/desktop_commands.h"
#include "pet/pet_fixture.h"
#include "pet/pointer_drag.h"

#include "json/writer.h"
#include <algorithm>
#include <string>

namespace orvane::pet::test {
namespace {

using Ops = std::vector<std::string>;
using Emitted = testing::TestShell::Emitted;

// Collects, in emission order, every event the shell emitted whose name equals event.
std::vector<Emitted> emitted_named(const testing::TestShell& shell, std::string_view event) {
    std::vector<Emitted> found;
    for (const auto& e : shell.emitted()) {
        if (e.event == event) {
            found.push_back(e);
        }
    }
    return found;
}

// Under pointer_drag_lock, installs an active pointer-drag session for scope "a" and sets
// dragging. Tests can then see whether a later publish or hide ends the drag.
void start_pointer_session(DesktopState& state, std::string id) {
    auto guard = state.pointer_drag_lock.lock();
    state.pointer_drag.active = PointerDragSession{.session_id = std::move(id), .scope = "a"};
    state.dragging = true;
}

// Reads, under the same lock as the writer above, whether a drag session is still active.
bool session_active(DesktopState& state) {
    auto guard = state.pointer_drag_lock.lock();
    return state.pointer_drag.active.has_value();
}

// Sequence 0 counts as stale from the start, so nothing is published and no window appears. After
// 5 is accepted, a repeat of 5 and a lower 4 still resolve but emit nothing and touch no window.
// pet_read keeps returning sequence 5 with the first snapshot.
TEST(PetPublish, StaleSequencesChangeNothingAndSendNothing) {
    PetFixture pet;
    EXPECT_EQ(pet.publish(0, R"({"scope":"a"})"), resolved());
    EXPECT_FALSE(pet.input().published);
    EXPECT_FALSE(pet.shell.has_window("pet"));

    EXPECT_EQ(pet.publish(5, R"({"scope":"a"})"), resolved());
    pet.shell.clear_emitted();
    pet.shell.clear_operations();
    EXPECT_EQ(pet.publish(5, R"({"scope":"b"})"), resolved());
    EXPECT_EQ(pet.publish(4, "null"), resolved());
    EXPECT_TRUE(pet.shell.emitted().empty());
    EXPECT_TRUE(pet.shell.operations().empty());
    EXPECT_EQ(pet.call("pet", "pet_read"), resolved(R"({"sequence":5,"snapshot":{"scope":"a"}})"));
}

// The limit is inclusive: a snapshot of exactly k_max_snapshot_bytes is accepted, and one byte
// more is rejected. The rejection stores nothing, creates no window and emits nothing, and it
// leaves sequence 3 unused, so the same sequence can be published next.
TEST(PetPublish, SnapshotSizeLimitLeavesTheSequenceRetryable) {
    PetFixture pet;
    // {"scope":"a","pad":"…"} of exactly the limit, then one byte more.
    const std::string frame = R"({"scope":"a","pad":""})";
    const std::string exact =
        R"({"scope":"a","pad":")" + std::string(k_max_snapshot_bytes - frame.size(), 'x') + "\"}";
    ASSERT_EQ(exact.size(), k_max_snapshot_bytes);
    const std::string over = R"({"scope":"a","pad":")" +
                             std::string(k_max_snapshot_bytes - frame.size() + 1, 'x') + "\"}";

    EXPECT_EQ(pet.publish(3, over), rejected("宠物状态过大"));
    EXPECT_FALSE(pet.input().published);
    EXPECT_FALSE(pet.shell.has_window("pet"));
    EXPECT_TRUE(pet.shell.emitted().empty());
    EXPECT_EQ(pet.call("main", "pet_read"), resolved(R"({"sequence":0,"snapshot":null})"));

    EXPECT_EQ(pet.publish(3, exact), resolved());
    EXPECT_TRUE(pet.input().published);
}

// The first snapshot creates the pet window hidden, non-focusable, on top, off the taskbar,
// transparent and undecorated. A "large" size gives 310×430. The emitted snapshot is rewritten
// compactly, so "options" now comes before "scope".
TEST(PetPublish, FirstSnapshotCreatesTheWindowSizedPlacedHiddenAndSendsIt) {
    PetFixture pet;
    ASSERT_EQ(pet.publish(1, R"({"scope":"a","options":{"size":"large"}})"), resolved());
    const auto window = pet.shell.window("pet");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->visible);
    EXPECT_FALSE(window->options.focusable);
    EXPECT_TRUE(window->options.always_on_top && window->options.skip_taskbar &&
                window->options.transparent && !window->options.decorations);
    EXPECT_EQ(window->options.page, "pet-desktop.html");
    EXPECT_EQ(window->inner_size, (platform::PhysicalSize{310, 430}));
    // Created 270 wide 20 from the right and 12 from the bottom of the work area (1080 − 40
    // panel); widened to 310 it no longer fits and is pulled back to the right edge.
    EXPECT_EQ(window->position, (platform::Position{1920 - 310, 1040 - 430 - 12}));
    EXPECT_EQ(emitted_named(pet.shell, "pet-snapshot"),
              (std::vector<Emitted>{
                  {"pet", "pet-snapshot",
                   R"({"sequence":1,"snapshot":{"options":{"size":"large"},"scope":"a"}})"}}));
}

// The widths are 250, 270 and 310 for small, medium and large. A missing size, or one that is not
// a string, falls back to 270. A second publish with the same size but another member changed must
// issue no set_inner_size.
TEST(PetPublish, WidthFollowsTheSizeOptionAndOnlyAChangeResizes) {
    const struct {
        const char* options;
        std::uint32_t width;
    } cases[] = {
        {R"({"size":"small"})", 250},  {R"({"size":"large"})", 310},
        {R"({"size":"medium"})", 270}, {R"({})", 270},
        {R"({"size":7})", 270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        PetFixture pet;
        const std::string snapshot = std::string(R"({"scope":"a","options":)") + c.options + "}";
        ASSERT_EQ(pet.publish(1, snapshot), resolved());
        EXPECT_EQ(pet.shell.window("pet")->inner_size.width, c.width);
        pet.shell.clear_operations();
        // The same size again, with another member changed: no resize.
        const std::string again =
            std::string(R"({"scope":"a","extra":1,"options":)") + c.options + "}";
        ASSERT_EQ(pet.publish(2, again), resolved());
        for (const auto& op : pet.shell.operations()) {
            EXPECT_NE(op, "set_inner_size pet");
        }
    }
}

// Only a JSON boolean false turns hiding off. The string "false" and a missing member both leave
// it on.
TEST(PetPublish, HideFullscreenIsOnUnlessABooleanTurnsItOff) {
    const struct {
        const char* options;
        bool hide;
    } cases[] = {
        {R"({"hideFullscreen":false})", false},
        {R"({"hideFullscreen":true})", true},
        {R"({"hideFullscreen":"false"})", true},
        {R"({})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        PetFixture pet;
        ASSERT_EQ(pet.publish(1, std::string(R"({"scope":"a","options":)") + c.options + "}"),
                  resolved());
        EXPECT_EQ(pet.input().hide_fullscreen, c.hide);
    }
}

// Identity here is scope plus showToken, and a showToken of 1.0 counts as different from 1. An
// identity change clears hidden and every region field, keeps last_input_error, and ends the drag.
// A size change alone keeps hidden and regions but resizes once and also ends the drag. Changing
// other members affects none of these.
TEST(PetPublish, IdentityChangeResetsHiddenAndRegionsButSizeAloneKeepsThem) {
    const struct {
        const char* name;
        const char* next;
        bool identity_changed;
        bool resized;
        bool drag_ended;
    } cases[] = {
        {"new show token", R"({"scope":"a","showToken":2})", true, false, true},
        {"show token 1.0 is not 1", R"({"scope":"a","showToken":1.0})", true, false, true},
        {"another scope", R"({"scope":"b","showToken":1})", true, false, true},
        {"other members", R"({"scope":"a","showToken":1,"pet":{"n":2}})", false, false, false},
        {"another size", R"({"scope":"a","showToken":1,"options":{"size":"small"}})", false, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PetFixture pet;
        ASSERT_EQ(pet.publish(1, R"({"scope":"a","showToken":1})"), resolved());
        pet.shell.drain_main();
        ASSERT_EQ(
            pet.set_regions(
                "a",
                R"({"width":270,"height":430,"rects":[{"x":0,"y":0,"width":50,"height":50}]})"),
            resolved());
        {
            // Sets hidden and an input error by hand under input_lock, so the next publish shows
            // which fields it resets and which it keeps.
            auto guard = pet.state->input_lock.lock();
            pet.state->input.hidden = true;
            pet.state->input.last_input_error = "earlier";
        }
        start_pointer_session(*pet.state, "id-1");
        pet.shell.clear_operations();

        ASSERT_EQ(pet.publish(2, c.next), resolved());
        const auto input = pet.input();
        EXPECT_EQ(input.hidden, !c.identity_changed);
        EXPECT_EQ(input.regions.has_value(), !c.identity_changed);
        EXPECT_EQ(input.applied_rects.has_value(), !c.identity_changed);
        EXPECT_EQ(input.region_ready, !c.identity_changed);
        EXPECT_EQ(input.last_input_error, "earlier"); // an identity change keeps it
        EXPECT_EQ(session_active(*pet.state), !c.drag_ended);
        EXPECT_EQ(pet.state->dragging.load(), !c.drag_ended);
        const auto ops = pet.shell.operations();
        EXPECT_EQ(std::ranges::count(ops, "set_inner_size pet"), c.resized ? 1 : 0);
    }
}

// A null snapshot hides the window but keeps it open, clears published and ends the drag. It still
// sends the snapshot event, with a null snapshot.
TEST(PetPublish, NullHidesTheWindowAndStillSendsTheSnapshot) {
    PetFixture pet;
    pet.publish_with_region("a");
    ASSERT_TRUE(pet.shell.show("pet"));
    start_pointer_session(*pet.state, "id-1");
    pet.shell.clear_emitted();

    EXPECT_EQ(pet.publish(2, "null"), resolved());
    EXPECT_FALSE(pet.shell.window("pet")->visible);
    EXPECT_TRUE(pet.shell.has_window("pet")); // kept for the next pet
    EXPECT_FALSE(pet.input().published);
    EXPECT_FALSE(session_active(*pet.state));
    EXPECT_EQ(emitted_named(pet.shell, "pet-snapshot"),
              (std::vector<Emitted>{{"pet", "pet-snapshot", R"({"sequence":2,"snapshot":null})"}}));
}

// When the window cannot be created, the publish is rejected with the shell's error text, yet the
// snapshot is already stored. published is true and pet_read from main returns it. No event is
// emitted because no window exists to receive it.
TEST(PetPublish, AWindowFailureAnswersItButKeepsWhatWasStored) {
    PetFixture pet;
    pet.shell.fail_operation("create", "pet", "no window for you");
    EXPECT_EQ(pet.publish(1, R"({"scope":"a"})"), rejected("no window for you"));
    EXPECT_TRUE(pet.input().published);
    EXPECT_TRUE(emitted_named(pet.shell, "pet-snapshot").empty());
    EXPECT_EQ(pet.call("main", "pet_read"), resolved(R"({"sequence":1,"snapshot":{"scope":"a"}})"));
}

// While dragging is set, a publish leaves the window where it is, even at (5000, 5000). Once
// dragging is cleared, the next publish pulls the window back into the work area, flush with its
// right and bottom edges: 1920 − 270 and 1040 − 430.
TEST(PetPublish, ADragKeepsTheWindowWhereItIs) {
    PetFixture pet;
    ASSERT_EQ(pet.publish(1, R"({"scope":"a"})"), resolved());
    auto window = *pet.shell.window("pet");
    window.position = {5000, 5000}; // off every monitor
    pet.shell.set_window("pet", window);
    pet.state->dragging = true;
    ASSERT_EQ(pet.publish(2, R"({"scope":"a","x":1})"), resolved());
    EXPECT_EQ(pet.shell.window("pet")->position, (platform::Position{5000, 5000}));
    pet.state->dragging = false;
    ASSERT_EQ(pet.publish(3, R"({"scope":"a","x":2})"), resolved());
    EXPECT_EQ(pet.shell.window("pet")->position, (platform::Position{1920 - 270, 1040 - 430}));
}

// Only the main window may call pet_publish; a call from the pet window gets
// WINDOW_COMMAND_FORBIDDEN. A negative sequence is rejected with a message naming the field. A
// missing snapshot is accepted as none, so nothing becomes published.
TEST(PetPublish, OnlyTheMainWindowPublishesAndArgumentsAreChecked) {
    PetFixture pet;
    EXPECT_EQ(pet.call("pet", "pet_publish", R"({"sequence":1,"snapshot":null})"),
              rejected("WINDOW_COMMAND_FORBIDDEN"));
    const auto bad = pet.call("main", "pet_publish", R"({"sequence":-1})");
    EXPECT_EQ(bad.kind, Kind::Rejected);
    EXPECT_NE(bad.payload.find("sequence"), std::string::npos);
    EXPECT_EQ(pet.call("main", "pet_publish", R"({"sequence":1})"), resolved());
    EXPECT_FALSE(pet.input().published); // a missing snapshot is none
}

// Before anything is published, pet_hide is rejected and hidden already starts true. After a hide
// from main, the window is invisible, the drag has ended and the scope check fails. Republishing
// the same identity keeps the pet hidden; a new showToken, which may be a string, clears hidden.
TEST(PetHide, HidesUntilAnotherIdentityIsPublished) {
    PetFixture pet;
    EXPECT_EQ(pet.call("pet", "pet_hide"), rejected("宠物窗口尚未就绪"));
    EXPECT_TRUE(pet.input().hidden);

    pet.publish_with_region("a", 2);
    ASSERT_TRUE(pet.shell.show("pet"));
    start_pointer_session(*pet.state, "id-1");
    EXPECT_EQ(pet.call("main", "pet_hide"), resolved());
    EXPECT_FALSE(pet.shell.window("pet")->visible);
    EXPECT_FALSE(session_active(*pet.state));
    EXPECT_FALSE(pet.state->dragging);
    EXPECT_EQ(check_pet_scope(*pet.state, "a").error().text, "宠物窗口当前不可拖动");
    ASSERT_EQ(pet.publish(3, R"({"scope":"a","other":1})"), resolved());
    EXPECT_TRUE(pet.input().hidden);
    ASSERT_EQ(pet.publish(4, R"({"scope":"a","showToken":"again"})"), resolved());
    EXPECT_FALSE(pet.input().hidden);
}

// With nothing published, the check fails with the not-draggable text before any scope comparison.
// Once a region is applied, "a" passes and "A" fails, so the comparison is case-sensitive. A
// numeric scope 7 does not match the string "7", even with region_ready set.
TEST(PetScope, ChecksVisibilityFlagsBeforeTheScope) {
    PetFixture pet;
    EXPECT_EQ(check_pet_scope(*pet.state, "a").error().text, "宠物窗口当前不可拖动");
    pet.publish_with_region("a");
    EXPECT_TRUE(check_pet_scope(*pet.state, "a"));
    EXPECT_EQ(check_pet_scope(*pet.state, "A").error().text, "宠物身份已变更");
    ASSERT_EQ(pet.publish(2, R"({"scope":7})"), resolved());
    {
        auto guard = pet.state->input_lock.lock();
        pet.state->input.region_ready = true; // as if a region were applied for it
    }
    EXPECT_EQ(check_pet_scope(*pet.state, "7").error().text, "宠物身份已变更");
}

// pet_open_wall unminimizes, shows and focuses the main window, in that order, then emits
// pet-action "open" to it. With main destroyed, the command is rejected and nothing is emitted.
TEST(PetOpenWall, BringsTheMainWindowForwardThenAsksForTheWall) {
    PetFixture pet;
    ASSERT_TRUE(pet.shell.hide("main"));
    pet.shell.clear_operations();
    EXPECT_EQ(pet.call("pet", "pet_open_wall"), resolved());
    EXPECT_EQ(pet.shell.operations(), (Ops{"unminimize main", "show main", "set_focus main"}));
    EXPECT_EQ(pet.shell.emitted(),
              (std::vector<Emitted>{{"main", "pet-action", R"({"action":"open"})"}}));

    pet.shell.clear_emitted();
    ASSERT_TRUE(pet.shell.destroy("main"));
    pet.shell.add_window("pet");
    EXPECT_EQ(pet.call("pet", "pet_open_wall"), rejected("教室窗口尚未就绪。"));
    EXPECT_TRUE(pet.shell.emitted().empty());
}

// The patch must be an object. size must be one of the names the code knows ("huge" fails), paused
// must be a boolean, and any unknown member such as speed is refused, as are non-object patches.
// An accepted patch goes to main as a pet-action "options" event.
TEST(PetRequestOptions, ForwardsOnlyKnownOptions) {
    const struct {
        const char* patch;
        bool accepted;
    } cases[] = {
        {R"({})", true},
        {R"({"size":"small","paused":true})", true},
        {R"({"size":"medium"})", true},
        {R"({"size":"huge"})", false},
        {R"({"paused":1})", false},
        {R"({"speed":1})", false},
        {R"(["size"])", false},
        {R"("small")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        PetFixture pet;
        const auto answer =
            pet.call("pet", "pet_request_options", std::string(R"({"patch":)") + c.patch + "}");
        if (!c.accepted) {
            EXPECT_EQ(answer, rejected("无效的设置"));
            EXPECT_TRUE(pet.shell.emitted().empty());
            continue;
        }
        EXPECT_EQ(answer, resolved());
        // The expected options are the patch rewritten in compact, sorted form. For example,
        // {"size":"small","paused":true} is forwarded as {"paused":true,"size":"small"}.
        const std::string compact = json::to_compact(parse(c.patch));
        EXPECT_EQ(pet.shell.emitted(),
                  (std::vector<Emitted>{{"main", "pet-action",
                                         R"({"action":"options","options":)" + compact + "}"}}));
    }
}

} // namespace
} // namespace orvane::pet::test

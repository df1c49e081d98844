// Pointer drag sessions (pure rules and the commands), the native mouse drag and the step.
#include "pet/desktop_commands.h"
#include "pet/native_drag.h"
#include "pet/pet_fixture.h"
#include "pet/pointer_drag.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace orvane::pet::test {
namespace {

using namespace std::chrono_literals;
using platform::Position;
using records::Begin;
using records::DragFrame;
using records::End;
using records::Move;

// Two distinct session ids in lower-case hyphenated form; the second is used wherever the first is
// still active or already sits in the ended-id history.
constexpr char k_id[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_other_id[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// 270 × 430 page units on a 405 × 645 window at scale 1.5, placed at (100, 200).
const WindowGeometry k_geometry{1.5, 100, 200, 405, 645};

// The 270 × 430 viewport equals k_geometry's page size (405 / 1.5 = 270, 645 / 1.5 = 430), so by
// default the viewport check passes and (50, 60) lies inside it.
Begin begin(std::string id = k_id, double x = 50, double y = 60) {
    return Begin{std::move(id), "pet-a", x, y, 270, 430};
}

// Sequence and frame are the two counters check_drag_request compares with the session's last
// accepted sequence and its current frame.
Move move(std::uint64_t sequence, std::uint64_t frame, double x, double y, std::string id = k_id) {
    return Move{std::move(id), "pet-a", sequence, frame, x, y, 270, 430};
}

// Pairs a drag state with a manual clock so expiry can be driven with advance(); open and check
// stamp each request with the clock's current monotonic time.
struct Drag {
    PointerDragState state;
    ManualClock clock;
    Result<DragFrame> open(const Begin& b, const WindowGeometry& g = k_geometry) {
        return open_drag_session(state, b, g, clock.monotonic());
    }
    Result<std::optional<Position>> check(const Move& m, const WindowGeometry& g = k_geometry) {
        return check_drag_request(state, m, g, clock.monotonic());
    }
};

// On an error this records a test failure and returns (−1, −1), so the caller's comparison also
// fails instead of dereferencing an error result.
std::optional<Position> planned(const Result<std::optional<Position>>& result) {
    EXPECT_TRUE(result) << result.error().text;
    return result ? *result : std::optional<Position>(Position{-1, -1});
}

// Reduces any result to "ok" or its error text, so expectations compare plain strings.
std::string error_of(const auto& result) {
    return result ? std::string("ok") : result.error().text;
}

TEST(PointerDragRules, FramesAdvanceOnEveryAcceptedRequestAndAreNeverReset) {
    Drag drag;
    // A new session takes the next frame from frame_counter (0 → 1) and is not rebased.
    EXPECT_EQ(drag.open(begin()), (DragFrame{1, false}));
    // A sequence must be greater than the last accepted one, and a new session starts with none
    // accepted above 0, so sequence 0 is refused as stale.
    EXPECT_EQ(error_of(drag.check(move(0, 1, 51, 60))), "宠物拖动请求已过期"); // sequence 0
    // (51 − 50) × 1.5 = 1.5, rounded away from zero: 2; (59 − 60) × 1.5 = −2.
    EXPECT_EQ(planned(drag.check(move(1, 1, 51, 59))), std::optional<Position>(Position{102, 198}));
    // check_drag_request does not advance the frame itself; bumping frame_counter to 2 and storing
    // it on the session makes any move still carrying frame 1 stale.
    drag.state.active->frame = ++drag.state.frame_counter; // as the move command does
    EXPECT_EQ(error_of(drag.check(move(2, 1, 52, 60))), "宠物拖动请求已过期"); // old frame
    // The refusal on the line above left last_sequence at 1: a refused request does not use up its
    // sequence.
    EXPECT_EQ(drag.state.active->last_sequence, 1u);
    // 32768.5 is past the coordinate range, yet on a move it yields the stale error rather than
    // the coordinates error a begin gives.
    EXPECT_EQ(error_of(drag.check(move(2, 2, 32768.5, 60))), "宠物拖动请求已过期");
    // Another id, even the same one in upper case, is not the session's.
    std::string upper = k_id;
    // The upper-cased id still parses as an id, so it is refused as stale, not as invalid, because
    // it does not match the stored session id.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(error_of(drag.check(move(2, 2, 52, 60, upper))), "宠物拖动请求已过期");
    // An id that does not parse at all gets the invalid-session error, and, as the next line
    // checks, the active session survives it.
    EXPECT_EQ(error_of(drag.check(move(2, 2, 52, 60, "not-a-uuid"))), "无效的宠物拖动会话");
    EXPECT_TRUE(drag.state.active);

    // The window moved under the gesture: no move is planned, the sequence is taken.
    WindowGeometry moved = k_geometry;
    // The window's x moves from 100 to 300, so its position no longer matches the session's; check
    // returns no target (a rebase) but still records sequence 3.
    moved.x = 300;
    EXPECT_EQ(planned(drag.check(move(3, 2, 52, 60), moved)), std::optional<Position>());
    EXPECT_EQ(drag.state.active->last_sequence, 3u);
    // A viewport that no longer matches the window rebases too.
    EXPECT_EQ(planned(drag.check(Move{k_id, "pet-a", 4, 2, 52, 60, 272, 430})),
              std::optional<Position>());

    // The frame counter survives the close: the next session gets frame 3, after 1 at the first
    // begin and 2 from the manual bump above.
    ASSERT_EQ(close_drag_session(drag.state, End{k_id, "pet-a", 9}), true);
    EXPECT_EQ(drag.open(begin(k_other_id)), (DragFrame{3, false}));
}

TEST(PointerDragRules, BeginChecksInOrder) {
    const struct {
        const char* name;
        Begin request;
        WindowGeometry geometry;
        const char* failure;
    } cases[] = {
        {"braced upper-case id", begin("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), k_geometry,
         nullptr},
        {"urn id", begin("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"), k_geometry, nullptr},
        {"bare hex id", begin("0f8fad5bd9cb469fa16570867728950e"), k_geometry, nullptr},
        {"bad id", begin("0f8fad5b-d9cb-469f-a165-70867728950"), k_geometry, "无效的宠物拖动会话"},
        {"empty scope", Begin{k_id, "", 5, 5, 270, 430}, k_geometry, "无效的宠物拖动会话"},
        {"long scope", Begin{k_id, std::string(257, 's'), 5, 5, 270, 430}, k_geometry,
         "无效的宠物拖动会话"},
        {"point past 32768", begin(k_id, 32768.5, 5), k_geometry, "宠物窗口坐标尚未就绪"},
        {"point on the viewport edge", begin(k_id, 270, 5), k_geometry, "宠物窗口坐标尚未就绪"},
        {"viewport 2 off", Begin{k_id, "pet-a", 5, 5, 272, 430}, k_geometry,
         "宠物窗口坐标尚未就绪"},
        {"viewport 1.9 off", Begin{k_id, "pet-a", 5, 5, 271.9, 430}, k_geometry, nullptr},
        {"scale 9", begin(), WindowGeometry{9, 0, 0, 2430, 3870}, "宠物窗口坐标尚未就绪"},
    };
    // Each case starts from a fresh Drag so no earlier session or history interferes. The cases
    // show ids accepted braced, upper-case, urn-prefixed or bare hex; the viewport's right edge (x
    // = 270) counting as outside; a viewport 1.9 units off passing while 2 off fails; and scale 9
    // refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drag drag;
        const auto opened = drag.open(c.request, c.geometry);
        EXPECT_EQ(error_of(opened), c.failure ? c.failure : "ok");
        // A failed begin must leave no session and must not take a frame, so the counter stays at
        // 0.
        EXPECT_EQ(drag.state.active.has_value(), c.failure == nullptr);
        EXPECT_EQ(drag.state.frame_counter, c.failure ? 0u : 1u);
    }
}

TEST(PointerDragRules, ExpiryHistoryAndEnds) {
    Drag drag;
    ASSERT_TRUE(drag.open(begin()));
    // While a session is active, a second begin is refused with the same text as a reused id.
    EXPECT_EQ(error_of(drag.open(begin(k_other_id))), "宠物拖动会话已结束或正在进行");
    drag.clock.advance(119s);
    EXPECT_EQ(error_of(drag.open(begin(k_other_id))), "宠物拖动会话已结束或正在进行");
    // 119 s plus 1 s reaches 120 s, the point at which the session counts as expired.
    drag.clock.advance(1s);
    // Expired: ended on the way, and stays ended although this begin then fails.
    EXPECT_EQ(error_of(drag.open(begin(k_other_id, 5000, 5))), "宠物窗口坐标尚未就绪");
    EXPECT_FALSE(drag.state.active);
    EXPECT_EQ(drag.state.history, std::deque<std::string>{k_id});
    // k_id is now in history, so it can never open again.
    EXPECT_EQ(error_of(drag.open(begin(k_id))), "宠物拖动会话已结束或正在进行");

    // A move of an expired session ends it.
    ASSERT_TRUE(drag.open(begin(k_other_id)));
    drag.clock.advance(120s);
    // The move's session has expired, so it is ended and refused before its sequence or frame
    // matter; a repeat finds no session and gets the same text.
    EXPECT_EQ(error_of(drag.check(move(1, 2, 5, 5, k_other_id))), "宠物拖动会话已结束");
    EXPECT_FALSE(drag.state.active);
    EXPECT_EQ(error_of(drag.check(move(1, 2, 5, 5, k_other_id))), "宠物拖动会话已结束");

    // Ends: sequence 0 is refused and changes nothing; an unknown id is recorded.
    ASSERT_TRUE(drag.open(begin("11111111-1111-1111-1111-111111111111")));
    // An end with sequence 0 gets its own error and leaves the session open.
    EXPECT_EQ(error_of(close_drag_session(drag.state,
                                          End{"11111111-1111-1111-1111-111111111111", "pet-a", 0})),
              "无效的宠物拖动结束序号");
    EXPECT_TRUE(drag.state.active);
    // An end for another id is not an error, only false, and the open session stays active.
    EXPECT_EQ(
        close_drag_session(drag.state, End{"22222222-2222-2222-2222-222222222222", "pet-a", 1}),
        false);
    EXPECT_TRUE(drag.state.active);
    EXPECT_EQ(
        close_drag_session(drag.state, End{"11111111-1111-1111-1111-111111111111", "other", 1}),
        false); // same id, other scope: not this session
    EXPECT_TRUE(drag.state.active);
    // The id and scope both match, so this end closes the session.
    ASSERT_EQ(
        close_drag_session(drag.state, End{"11111111-1111-1111-1111-111111111111", "pet-a", 1}),
        true);
    // The non-matching end above put this id into history, so a begin with it is refused.
    EXPECT_EQ(error_of(drag.open(begin("22222222-2222-2222-2222-222222222222"))),
              "宠物拖动会话已结束或正在进行");
}

TEST(PointerDragRules, HistoryKeeps256IdsWithoutRepeats) {
    PointerDragState state;
    const auto id = [](int n) {
        char text[37];
        // Zero-pads n into the last group to make distinct ids; 37 bytes hold the 36 characters
        // plus the terminator.
        std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
        return std::string(text);
    };
    // 257 distinct ids, each pushed twice: repeats are ignored and the cap of 256 drops the
    // oldest, so id(0) falls out and id(1) is at the front.
    for (int n = 0; n < 257; ++n) {
        push_drag_history(state, id(n));
        push_drag_history(state, id(n)); // a repeat changes nothing
    }
    EXPECT_EQ(state.history.size(), 256u);
    EXPECT_EQ(state.history.front(), id(1));
    ManualClock clock;
    // An id that fell out of history can open a session again, while one still held is refused.
    EXPECT_TRUE(open_drag_session(state, begin(id(0)), k_geometry, clock.monotonic()));
    EXPECT_EQ(error_of(open_drag_session(state, begin(id(1)), k_geometry, clock.monotonic())),
              "宠物拖动会话已结束或正在进行");
}

TEST(PointerDragRules, TargetsSaturate) {
    Drag drag;
    // At scale 8 the 2160 × 3440 window is 270 × 430 page units; x starts 10 below INT32_MAX and y
    // 10 above INT32_MIN.
    const WindowGeometry far{8, INT32_MAX - 10, INT32_MIN + 10, 2160, 3440};
    ASSERT_TRUE(drag.open(Begin{k_id, "pet-a", 0, 429, 270, 430}, far));
    // Offsets (32768 − 0) × 8 = 262144 and (−32768 − 429) × 8 = −265576 overflow the 32-bit range
    // and are clamped to its ends. A coordinate of exactly ±32768 is accepted, unlike 32768.5.
    EXPECT_EQ(planned(drag.check(Move{k_id, "pet-a", 1, 1, 32768, -32768, 270, 430}, far)),
              std::optional<Position>(Position{INT32_MAX, INT32_MIN}));
}

// The commands on the in-memory shell: a published pet whose page reported one rectangle at
// (10, 20) 100 × 100, on a 270 × 430 window at (500, 300).
struct PointerFixture : PetFixture {
    PointerFixture() {
        publish_with_region("pet-a");
        auto window = *shell.window("pet");
        window.position = {500, 300};
        window.visible = true;
        shell.set_window("pet", window);
    }
    // std::to_string prints six decimals, so 109.9 goes into the JSON as 109.900000.
    platform::Answer begin_at(double x, double y, std::string id = k_id) {
        return call("pet", "pet_pointer_begin",
                    R"({"request":{"sessionId":")" + id + R"(","scope":"pet-a","clientX":)" +
                        std::to_string(x) + R"(,"clientY":)" + std::to_string(y) +
                        R"(,"viewportWidth":270,"viewportHeight":430}})");
    }
    platform::Answer move_to(std::uint64_t sequence, std::uint64_t frame, double x, double y,
                             std::string window = "pet") {
        return call(std::move(window), "pet_pointer_move",
                    R"({"request":{"sessionId":")" + std::string(k_id) +
                        R"(","scope":"pet-a","sequence":)" + std::to_string(sequence) +
                        R"(,"frame":)" + std::to_string(frame) + R"(,"clientX":)" +
                        std::to_string(x) + R"(,"clientY":)" + std::to_string(y) +
                        R"(,"viewportWidth":270,"viewportHeight":430}})");
    }
    platform::Answer end(std::uint64_t sequence = 1) {
        return call("pet", "pet_pointer_end",
                    R"({"request":{"sessionId":")" + std::string(k_id) +
                        R"(","scope":"pet-a","sequence":)" + std::to_string(sequence) + "}}");
    }
    Position position() { return shell.window("pet")->position; }
};

TEST(PointerDragCommands, BeginMoveEndMoveTheWindowAndPlaceItAtTheEnd) {
    PointerFixture pet;
    // 109.9 lies inside the rectangle from x = 10 up to, but not including, 110, so the begin is
    // accepted and sets the shared dragging flag.
    EXPECT_EQ(pet.begin_at(109.9, 20), resolved(R"({"frame":1,"rebased":false})"));
    EXPECT_TRUE(pet.state->dragging);
    EXPECT_EQ(pet.move_to(1, 1, 149.9, 60), resolved(R"({"frame":2,"rebased":false})"));
    // The pointer moved 40 × 40 page units and the window 40 × 40 pixels, from (500, 300) to (540,
    // 340), so this window's scale is 1.
    EXPECT_EQ(pet.position(), (Position{540, 340}));
    EXPECT_EQ(pet.move_to(2, 1, 150, 60), rejected("宠物拖动请求已过期")); // frame 1 again
    // The window moved by something else: rebased, not moved; the next move moves from there.
    ASSERT_TRUE(pet.shell.set_outer_position("pet", {10, 10}));
    // The window was moved elsewhere, so the move only rebases: the frame still advances to 3 but
    // the window stays at (10, 10).
    EXPECT_EQ(pet.move_to(3, 2, 200, 60), resolved(R"({"frame":3,"rebased":true})"));
    EXPECT_EQ(pet.position(), (Position{10, 10}));
    // (119.9 − 109.9, 20 − 20) = (10, 0) from the begin point, added to the rebased (10, 10),
    // gives (20, 10).
    EXPECT_EQ(pet.move_to(4, 3, 119.9, 20), resolved(R"({"frame":4,"rebased":false})"));
    EXPECT_EQ(pet.position(), (Position{20, 10}));
    // The page moved with the window: the pointer's offset from where it began is added to
    // the current frame's position. Past the work area nothing pulls it back until the end.
    EXPECT_EQ(pet.move_to(5, 4, 109.9 + 5000, 20), resolved(R"({"frame":5,"rebased":false})"));
    EXPECT_EQ(pet.position(), (Position{5020, 10}));
    // Ending pulls x back to 1920 − 270 = 1650, the last spot where the 270-wide window fits the
    // work area, and saves that position.
    EXPECT_EQ(pet.end(), resolved());
    EXPECT_FALSE(pet.state->dragging);
    EXPECT_EQ(pet.position(), (Position{1920 - 270, 10}));
    EXPECT_EQ(testing::read_file(pet.data / "pet-position.json"), R"({"x":1650,"y":10})");
}

TEST(PointerDragCommands, RefusedRequestsNeverMoveTheWindow) {
    PointerFixture pet;
    // Only the pet window may begin a pointer drag; a call from "main" is forbidden.
    EXPECT_EQ(
        pet.call(
            "main", "pet_pointer_begin",
            R"({"request":{"sessionId":")" + std::string(k_id) +
                R"(","scope":"pet-a","clientX":20,"clientY":30,"viewportWidth":270,"viewportHeight":430}})"),
        rejected("WINDOW_COMMAND_FORBIDDEN"));
    // The rectangle is half open: its right edge is outside.
    EXPECT_EQ(pet.begin_at(110, 30), rejected("只能从宠物可见区域开始拖动"));
    // y = 120 is the rectangle's bottom edge (20 + 100), outside like the right edge.
    EXPECT_EQ(pet.begin_at(20, 120), rejected("只能从宠物可见区域开始拖动"));
    EXPECT_EQ(pet.begin_at(20, 30, "nope"), rejected("无效的宠物拖动会话"));
    // The dragging flag set by a native mouse drag also blocks a pointer begin.
    pet.state->dragging = true; // a mouse drag
    EXPECT_EQ(pet.begin_at(20, 30), rejected("已经在拖动宠物"));
    pet.state->dragging = false;
    // With no session open, a move is refused as ended.
    EXPECT_EQ(pet.move_to(1, 1, 30, 30), rejected("宠物拖动会话已结束"));

    // Malformed requests name the field; integers only where integers belong.
    const struct {
        const char* request;
        const char* field;
    } malformed[] = {
        {R"({"sessionId":"x","scope":"pet-a","sequence":1,"frame":1,"clientX":1,"clientY":1,"viewportWidth":270})",
         "viewportHeight"},
        {R"({"sessionId":"x","scope":"pet-a","sequence":1e3,"frame":1,"clientX":1,"clientY":1,"viewportWidth":270,"viewportHeight":430})",
         "request"},
        {R"({"sessionId":"x","scope":"pet-a","sequence":1,"frame":-1,"clientX":1,"clientY":1,"viewportWidth":270,"viewportHeight":430})",
         "request"},
        {R"({"scope":"pet-a"})", "sessionId"},
    };
    // Each malformed request is refused and the payload names the field: a missing key by its own
    // name, while 1e3 or −1 in an integer field is reported against "request" as a whole.
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.request);
        const auto answer =
            pet.call("pet", "pet_pointer_move", std::string(R"({"request":)") + m.request + "}");
        EXPECT_EQ(answer.kind, Kind::Rejected);
        EXPECT_NE(answer.payload.find(m.field), std::string::npos) << answer.payload;
    }
    // None of the refused requests above moved the window.
    EXPECT_EQ(pet.position(), (Position{500, 300}));

    // Hidden by the user: neither scope nor begin passes.
    ASSERT_EQ(pet.call("pet", "pet_hide"), resolved());
    // After pet_hide the window counts as not draggable, so a begin is refused.
    EXPECT_EQ(pet.begin_at(20, 30), rejected("宠物窗口当前不可拖动"));
}

TEST(PointerDragCommands, WindowFailuresEndTheSession) {
    PointerFixture pet;
    ASSERT_EQ(pet.begin_at(20, 30), resolved(R"({"frame":1,"rebased":false})"));
    pet.shell.fail_operation("set_outer_position", "pet", "cannot move");
    // The shell's failure text is passed through, and the failure clears dragging and ends the
    // session.
    EXPECT_EQ(pet.move_to(1, 1, 40, 30), rejected("cannot move"));
    EXPECT_FALSE(pet.state->dragging);
    {
        // pointer_drag is read under its lock, as the commands hold it.
        auto guard = pet.state->pointer_drag_lock.lock();
        EXPECT_FALSE(pet.state->pointer_drag.active);
    }
    pet.shell.stop_failing("set_outer_position", "pet");

    // The input step fails after the frame advanced: the pet hides, the session keeps its frame.
    ASSERT_EQ(pet.begin_at(20, 30, k_other_id), resolved(R"({"frame":2,"rebased":false})"));
    pet.shell.fail_operation("inner_position", "pet", "no origin");
    const auto failed = pet.call(
        "pet", "pet_pointer_move",
        R"({"request":{"sessionId":")" + std::string(k_other_id) +
            R"(","scope":"pet-a","sequence":1,"frame":2,"clientX":30,"clientY":30,"viewportWidth":270,"viewportHeight":430}})");
    // inner_position fails after the move has taken frame 3: the pet is hidden, the counter stays
    // at 3 and the session is ended.
    EXPECT_EQ(failed, rejected("no origin"));
    EXPECT_FALSE(pet.shell.window("pet")->visible);
    auto guard = pet.state->pointer_drag_lock.lock();
    EXPECT_EQ(pet.state->pointer_drag.frame_counter, 3u);
    // The failure path ended the session as any input failure does.
    EXPECT_FALSE(pet.state->pointer_drag.active);
}

TEST(PointerDragCommands, AMoveOfAHiddenWindowCancelsTheSession) {
    PointerFixture pet;
    ASSERT_EQ(pet.begin_at(20, 30), resolved(R"({"frame":1,"rebased":false})"));
    ASSERT_TRUE(pet.shell.hide("pet"));
    // The shell hid the window, so the move is refused, and the drag flag and the session are both
    // cleared.
    EXPECT_EQ(pet.move_to(1, 1, 40, 30), rejected("宠物窗口已隐藏"));
    EXPECT_FALSE(pet.state->dragging);
    // With no session left, end resolves without moving or placing the window.
    EXPECT_EQ(pet.end(), resolved()); // no session: nothing else happens
    EXPECT_EQ(pet.position(), (Position{500, 300}));
}

TEST(NativeDrag, FollowsTheButtonThenPlacesAndSaves) {
    PointerFixture pet;
    pet.desktop->set_button_down(true);
    // invoke returns a handle answered later; the drag keeps polling the button, so the loop runs
    // until more than three button queries were made.
    const auto drag = pet.shell.invoke("pet", "pet_drag", parse("{}"));
    ASSERT_TRUE(pet.shell.run_main_until([&] { return pet.desktop->button_queries() > 3; }));
    EXPECT_TRUE(pet.state->dragging);
    // While the native drag runs, pointer begins and new native drags are refused, and a step
    // resolves false without moving.
    EXPECT_EQ(pet.begin_at(20, 30), rejected("已经在拖动宠物"));
    EXPECT_EQ(pet.call("pet", "pet_drag"), rejected("已经在拖动宠物"));
    EXPECT_EQ(pet.call("pet", "pet_step", R"({"dx":1})"), resolved("false"));
    // The window system moved the window off the monitor; the release ends the drag.
    ASSERT_TRUE(pet.shell.set_outer_position("pet", {-900, 300}));
    pet.desktop->set_button_down(false);
    ASSERT_TRUE(pet.shell.run_main_until([&] { return drag->answered(); }));
    EXPECT_EQ(drag->answers, (std::vector<platform::Answer>{resolved()}));
    EXPECT_FALSE(pet.state->dragging);
    // After the release the window, left at x = −900, is pulled back onto the work area at x = 0
    // and that position is saved.
    EXPECT_EQ(pet.position(), (Position{0, 300}));
    EXPECT_EQ(testing::read_file(pet.data / "pet-position.json"), R"({"x":0,"y":300})");
    const auto ops = pet.shell.operations();
    // The operation log shows the window system's own drag was started, and afterwards the window
    // no longer ignores the cursor.
    EXPECT_NE(std::find(ops.begin(), ops.end(), "start_dragging pet"), ops.end());
    EXPECT_FALSE(pet.shell.window("pet")->ignore_cursor);
}

TEST(NativeDrag, EndsWhenThePetHidesAndRefusesWhenItCannotStart) {
    PointerFixture pet;
    pet.desktop->set_button_down(true);
    const auto drag = pet.shell.invoke("pet", "pet_drag", parse("{}"));
    ASSERT_TRUE(pet.shell.run_main_until([&] { return pet.desktop->button_queries() > 1; }));
    // Hiding the pet during the drag ends it, and the pending call resolves.
    ASSERT_TRUE(pet.shell.hide("pet"));
    ASSERT_TRUE(pet.shell.run_main_until([&] { return drag->answered(); }));
    EXPECT_EQ(drag->answers.front(), resolved());
    // A hidden pet refuses a drag even from the main window.
    EXPECT_EQ(pet.call("main", "pet_drag"), rejected("宠物窗口当前不可拖动"));

    // A button already up ends the drag at once; the main window may call it too.
    ASSERT_TRUE(pet.shell.show("pet"));
    pet.desktop->set_button_down(false);
    // With the button already up, the drag ends and resolves within the same call.
    EXPECT_EQ(pet.call("main", "pet_drag"), resolved());
    EXPECT_FALSE(pet.state->dragging);

    PetFixture none;
    // A fixture with no published pet answers with its own not-ready error.
    EXPECT_EQ(none.call("main", "pet_drag"), rejected("宠物窗口尚未就绪"));
}

TEST(PetStep, MovesAFewScaledPixelsSideways) {
    const struct {
        const char* name;
        std::int32_t dx;
        double scale;
        std::int32_t start_x;
        const char* answer;
        std::int32_t end_x;
    } cases[] = {
        {"100 clamps to 4", 100, 1, 500, "true", 504},
        {"-100 clamps to -4", -100, 1, 500, "true", 496},
        {"3 at 1.5 is 4.5, away from zero", 3, 1.5, 500, "true", 505},
        {"-3 at 1.5", -3, 1.5, 500, "true", 495},
        {"0 stays", 0, 1, 500, "true", 500},
        {"past the work area is pulled back", 4, 1, 1920 - 270 - 2, "false", 1920 - 270},
    };
    // dx is clamped to ±4, multiplied by the scale and rounded away from zero (3 × 1.5 = 4.5 → 5).
    // From 1648, a step of 4 reaches 1652, past 1650, so it is pulled back to 1650 and the answer
    // is false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointerFixture pet;
        auto window = *pet.shell.window("pet");
        window.scale = c.scale;
        window.position.x = c.start_x;
        pet.shell.set_window("pet", window);
        EXPECT_EQ(pet.call("pet", "pet_step", "{\"dx\":" + std::to_string(c.dx) + "}"),
                  resolved(c.answer));
        EXPECT_EQ(pet.position().x, c.end_x);
        EXPECT_EQ(pet.position().y, 300);
    }

    PointerFixture pet;
    // Only the pet window may step, and a fractional dx is refused with a payload naming dx.
    EXPECT_EQ(pet.call("main", "pet_step", R"({"dx":1})"), rejected("WINDOW_COMMAND_FORBIDDEN"));
    const auto fraction = pet.call("pet", "pet_step", R"({"dx":1.5})");
    EXPECT_EQ(fraction.kind, Kind::Rejected);
    EXPECT_NE(fraction.payload.find("dx"), std::string::npos);
    ASSERT_TRUE(pet.shell.hide("pet"));
    // A hidden pet does not step: the answer is false and x stays at 500.
    EXPECT_EQ(pet.call("pet", "pet_step", R"({"dx":1})"), resolved("false"));
    EXPECT_EQ(pet.position().x, 500);
}

} // namespace
} // namespace orvane::pet::test

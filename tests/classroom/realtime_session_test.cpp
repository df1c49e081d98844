/*
 * Tests the realtime classroom session: a background task that long-polls the events wait
 * endpoint, reports statuses through host callbacks, waits for acknowledgements of changes and
 * backs off after failures. A fake service answers with scripted replies in order and holds each
 * unscripted wait for 20 seconds, like an idle long poll. RecordingClock records every pause and
 * can block the later ones until the session stops, so retries never spin. Tests start a session,
 * read the emitted statuses and recorded requests, and acknowledge or stop through the public
 * functions. TearDown stops the session and waits for its task.
 */
#include "classroom/event_wait.h"
#include "classroom/realtime_session.h"
#include "classroom_service_fixture.h"
#include "support/runtime.h"

#include "json/reader.h"
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvane::classroom {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReply;
using testing_support::classroom_token;
using testing_support::ClassroomServiceTest;
using testing_support::trusting;

constexpr char k_session[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A clock whose sleeps return at once and are recorded; after `m_block_after` sleeps a sleep
// waits for the session's stop instead, so a failing session never spins.
class RecordingClock final : public Clock {
public:
    // Wall-clock readings are fixed, so nothing the session computes from them varies between
    // runs.
    std::int64_t unix_seconds() const override { return 1'700'000'000; }
    std::int64_t unix_millis() const override { return 1'700'000'000'000; }
    // Monotonic time starts at 1000 hours and moves only by the recorded sleeps. Time never passes
    // during an exchange.
    Monotonic monotonic() const override {
        std::lock_guard lock(m_mutex);
        return Monotonic(std::chrono::hours(1000)) + m_advanced;
    }
    // Records the pause and advances the clock. Once more than m_block_after sleeps are recorded,
    // it waits on a predicate that is always false, so only the stop token wakes it, and then it
    // returns false.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::unique_lock lock(m_mutex);
        m_sleeps.push_back(duration);
        m_advanced += duration;
        m_changed.notify_all();
        if (m_sleeps.size() > m_block_after) {
            m_changed.wait(lock, stop, [] { return false; });
            return false;
        }
        return !stop.stop_requested();
    }
    void block_after(std::size_t count) {
        std::lock_guard lock(m_mutex);
        m_block_after = count;
    }
    // Waits up to 20 s and returns whatever has been recorded, possibly fewer than `count`, so
    // callers check the size.
    std::vector<std::chrono::milliseconds> wait_for_sleeps(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 20s, [&] { return m_sleeps.size() >= count; });
        return m_sleeps;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<std::chrono::milliseconds> m_sleeps;
    std::chrono::milliseconds m_advanced{0};
    // The default of 1000 leaves sleeps unblocked unless a test lowers it.
    std::size_t m_block_after = 1000;
};

class RealtimeSessionTest : public ClassroomServiceTest {
protected:
    void SetUp() override {
        bind();
        route("GET", k_events_wait_path, [this](const fakes::RecordedRequest&) {
            std::lock_guard lock(m_mutex);
            // With no scripted reply left, the wait is held for 20 s, so only a stop ends it
            // early.
            if (m_replies.empty()) {
                // Held like an idle long poll; only a stop ends it early.
                FakeReply held = json_reply(200, R"({"status":"idle","cursor":"0"})");
                held.head_delay = 20s;
                return held;
            }
            // Scripted replies are served first in, first out.
            FakeReply next = m_replies.front();
            m_replies.pop_front();
            return next;
        });
        route("POST", k_presence_path, FakeReply::text(204, ""));
    }
    void TearDown() override {
        (void)stop_classroom_realtime(*realtime, k_session);
        if (m_task) {
            EXPECT_TRUE(m_task->wait_for(10s));
        }
    }
    void script(int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_replies.push_back(json_reply(status, std::move(body)));
    }
    RealtimeContext realtime_context() {
        // Both callbacks append under m_mutex and notify, so statuses() sees them in emission
        // order.
        return RealtimeContext{
            .state = realtime,
            .credentials = &access,
            .host = RealtimeHost{
                .emit_status =
                    [this](std::string payload) {
                        std::lock_guard lock(m_mutex);
                        m_events.push_back(json::parse_json_value_from_text(payload).value());
                        m_changed.notify_all();
                    },
                .show_classroom_window =
                    [this] {
                        std::lock_guard lock(m_mutex);
                        // The window being shown is recorded as a synthetic "window-shown" status,
                        // so its position among the real statuses can be checked.
                        m_events.push_back(json::Object{{"status", "window-shown"}});
                        m_changed.notify_all();
                    },
            },
            .clock = &rclock,
            .ack_limit = ack_limit,
        };
    }
    void start(std::string cursor = "0") {
        auto task = start_realtime_session(realtime_context(), k_session, cursor);
        ASSERT_TRUE(task) << task.error().text;
        m_task = *task;
    }
    // The statuses reported so far, once there are at least `count`.
    std::vector<std::string> statuses(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // After 20 s it returns what is there even if fewer, so a missing status fails the
        // comparison instead of hanging.
        m_changed.wait_for(lock, 20s, [&] { return m_events.size() >= count; });
        std::vector<std::string> out;
        for (const auto& event : m_events) {
            out.push_back(*event.find("status")->if_string());
        }
        return out;
    }
    json::Value event_at(std::size_t index) {
        std::lock_guard lock(m_mutex);
        return m_events.at(index);
    }
    std::vector<std::string> wait_cursors() const {
        std::vector<std::string> cursors;
        for (const auto& request : requests_to(k_events_wait_path)) {
            // For a target ending in "cursor=6&wait=50" this gives "6". If no '&' follows, find
            // returns npos and substr takes the rest.
            const auto from = request.target.find("cursor=") + 7;
            cursors.push_back(request.target.substr(from, request.target.find('&') - from));
        }
        return cursors;
    }
    // Waits until the fake has seen `count` waits.
    void wait_requests(std::size_t count) {
        // Polls at most 400 × 25 ms, about 10 s.
        for (int i = 0; i < 400 && requests_to(k_events_wait_path).size() < count; ++i) {
            std::this_thread::sleep_for(25ms);
        }
    }

    std::shared_ptr<ClassroomRealtimeState> realtime =
        build_realtime_state(server.origin() + "/v1", trusting(realtime_client_settings())).value();
    RecordingClock rclock;
    // The limit is copied when the context is built, so a test must set it before start (598).
    std::chrono::milliseconds ack_limit = 20s;
    std::optional<runtime::TaskHandle> m_task;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<FakeReply> m_replies;
    std::vector<json::Value> m_events;
};

TEST_F(RealtimeSessionTest, ChangeIsReportedAcknowledgedAndTheNextWaitStartsFromIt) {
    script(
        200,
        R"({"status":"changed","cursor":"5","recovery":true,"event":{"type":"call.created","id":1}})");
    start("3");
    // window-shown comes between connected and the event for this reply, which carries
    // "recovery":true.
    EXPECT_EQ(statuses(4),
              (std::vector<std::string>{"connecting", "connected", "window-shown", "event"}));
    const json::Value event = event_at(3);
    EXPECT_EQ(
        json::to_compact(event),
        std::string(R"({"cursor":"5","event":{"id":1,"type":"call.created"},"recovery":true,)") +
            R"("sessionId":")" + k_session + R"(","status":"event"})");
    // An ack naming event cursor "4" is refused. Acking "5" with applied cursor "6" succeeds once;
    // a repeat is refused because nothing is pending any more.
    EXPECT_EQ(error_of(ack_classroom_realtime(*realtime, k_session, "4", "5")),
              k_code_event_not_pending);
    EXPECT_EQ(error_of(ack_classroom_realtime(*realtime, k_session, "5", "6")), "ok");
    EXPECT_EQ(error_of(ack_classroom_realtime(*realtime, k_session, "5", "6")),
              k_code_event_not_pending);
    wait_requests(2);
    // The next wait starts from the applied cursor "6", not from the event's "5".
    EXPECT_EQ(wait_cursors(), (std::vector<std::string>{"3", "6"}));
    // The first wait is short, the next ones long; presence follows the first reply once.
    const auto waits = requests_to(k_events_wait_path);
    const auto wait_of = [](const fakes::RecordedRequest& r) {
        return std::stoi(r.target.substr(r.target.find("wait=") + 5));
    };
    // The first wait asks for 5–8 s and later ones for 45–55 s.
    EXPECT_GE(wait_of(waits[0]), 5);
    EXPECT_LE(wait_of(waits[0]), 8);
    EXPECT_GE(wait_of(waits[1]), 45);
    EXPECT_LE(wait_of(waits[1]), 55);
    const auto presence = requests_to(k_presence_path);
    // Presence is posted once, with the classroom bearer token and an empty body.
    ASSERT_EQ(presence.size(), 1U);
    EXPECT_EQ(presence[0].header("Authorization"), "Bearer " + classroom_token());
    EXPECT_EQ(presence[0].body, "");
}

TEST_F(RealtimeSessionTest, UnconfirmedChangesAreAskedForAgain) {
    // Applied cursors that must not confirm the change at "5": empty, below, signed, padded.
    const std::vector<std::string> applied = {"", "4", "+5", std::string(20, '0') + "5", "x"};
    for (std::size_t i = 0; i < applied.size(); ++i) {
        script(200, R"({"status":"changed","cursor":"5"})");
    }
    start("0");
    for (std::size_t i = 0; i < applied.size(); ++i) {
        // Each refused change reconnects, then connects again: event, reconnecting, connected.
        const auto seen = statuses(3 + 3 * i);
        ASSERT_EQ(seen.at(2 + 3 * i), "event") << i;
        // The ack itself answers "ok"; the refusal shows only as the reconnect that follows.
        EXPECT_EQ(error_of(ack_classroom_realtime(*realtime, k_session, "5", applied[i])), "ok");
        EXPECT_EQ(statuses(4 + 3 * i).at(3 + 3 * i), "reconnecting") << i;
    }
    wait_requests(applied.size() + 1);
    // A refused change never advances the cursor, so every wait starts from "0".
    for (const auto& cursor : wait_cursors()) {
        EXPECT_EQ(cursor, "0");
    }
    // Each pause is the first retry's 1500 ms base with ±30% jitter, that is 1050–1950 ms, because
    // the session connected again in between.
    for (const auto& sleep : rclock.wait_for_sleeps(applied.size())) {
        EXPECT_GE(sleep, 1050ms);
        EXPECT_LE(sleep, 1950ms);
    }
}

TEST_F(RealtimeSessionTest, MissingAcknowledgementReconnectsAndALateOneIsRefused) {
    ack_limit = 100ms;
    script(200, R"({"status":"changed","cursor":"5"})");
    start("0");
    // No ack arrives within 100 ms, so the session reconnects after the event.
    EXPECT_EQ(statuses(4),
              (std::vector<std::string>{"connecting", "connected", "event", "reconnecting"}));
    // An ack that comes after the reconnect is refused, and both waits start from "0".
    EXPECT_EQ(error_of(ack_classroom_realtime(*realtime, k_session, "5", "5")),
              k_code_event_not_pending);
    wait_requests(2);
    EXPECT_EQ(wait_cursors(), (std::vector<std::string>{"0", "0"}));
}

TEST_F(RealtimeSessionTest, StopDuringAHeldWaitEndsTheTaskPromptly) {
    start("0");
    wait_requests(1);
    // A stop for another session id answers "ok" but leaves this session running.
    ASSERT_EQ(error_of(stop_classroom_realtime(*realtime, "7c9e6679-7425-40de-944b-e07fc1f90ae7")),
              "ok");
    EXPECT_FALSE(m_task->wait_for(300ms)); // another session's stop leaves this one running
    const auto stopped_at = std::chrono::steady_clock::now();
    ASSERT_EQ(error_of(stop_classroom_realtime(*realtime, k_session)), "ok");
    // The held wait would last 20 s. The stop ends the task within 5 s and clears the current
    // session.
    EXPECT_TRUE(m_task->wait_for(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
    EXPECT_EQ(realtime->session, nullptr);
    // The held wait is never answered, so "connected" never follows.
    EXPECT_EQ(statuses(1), std::vector<std::string>{"connecting"});
}

TEST_F(RealtimeSessionTest, FailuresBackOffWithJitterAndRateLimitingWaitsLonger) {
    // Without a classroom token no request is sent; each attempt fails and backs off.
    ASSERT_TRUE(access.delete_identity_token(TokenSlot::Classroom));
    rclock.block_after(8);
    start("0");
    const auto sleeps = rclock.wait_for_sleeps(8);
    // Bases grow by 1.7 from 1500 ms (1500 → 2550 → 4335 → 7369) and are capped at 30000 ms. The
    // bounds below are 70–130% in integer maths, e.g. 1050–1950 for 1500.
    const std::vector<std::int64_t> bases = {1500, 2550, 4335, 7369, 12527, 21295, 30000, 30000};
    ASSERT_GE(sleeps.size(), bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i) {
        EXPECT_GE(sleeps[i].count(), bases[i] * 70 / 100) << i;
        EXPECT_LE(sleeps[i].count(), bases[i] * 130 / 100) << i;
    }
    EXPECT_TRUE(server.requests().empty()); // no token: nothing is asked
    EXPECT_EQ(statuses(1), std::vector<std::string>{"connecting"});
}

TEST_F(RealtimeSessionTest, RateLimitedWaitAfterConnectingReportsReconnectingOnce) {
    script(200, R"({"status":"idle","cursor":"0"})");
    script(429, "{}");
    script(500, "{}");
    script(401, "{}");
    // The fifth sleep blocks until stop, so the session pauses exactly four times here.
    rclock.block_after(4);
    start("0");
    const auto sleeps = rclock.wait_for_sleeps(4);
    EXPECT_EQ(sleeps[0], k_quiet_wait_spacing); // the idle reply came at once
    // The rate-limited pause is 90 s ±30%, that is 63–117 s.
    EXPECT_GE(sleeps[1], 63000ms);
    EXPECT_LE(sleeps[1], 117000ms);
    // The base grew from 1,500 ms even across the rate-limited delay.
    EXPECT_GE(sleeps[2].count(), 2550 * 70 / 100);
    EXPECT_LE(sleeps[2].count(), 2550 * 130 / 100);
    // Three failures in a row report "reconnecting" only once.
    EXPECT_EQ(statuses(3), (std::vector<std::string>{"connecting", "connected", "reconnecting"}));
    // A 401 reply never removes the token.
    EXPECT_EQ(stored_token(), classroom_token()); // a 401 never removes the token
}

// A service that answers every wait at once, without news, and breaks down once in between.
TEST_F(RealtimeSessionTest, QuietRepliesAreSpacedAndTheFirstWaitAfterABreakIsShort) {
    script(200, R"({"status":"idle","cursor":"0"})");
    script(200, R"({"status":"changed","cursor":"0"})"); // not newer than the session's cursor
    script(503, "{}");
    script(200, R"({"status":"idle","cursor":"0"})");
    script(200, R"({"status":"idle","cursor":"0"})");
    start("0");
    // Six waits: five scripted replies and then the held one.
    wait_requests(6);
    EXPECT_EQ(statuses(4),
              (std::vector<std::string>{"connecting", "connected", "reconnecting", "connected"}));
    // Each quiet reply is followed by a pause up to a second after its wait began (the clock
    // stands still during the exchange here, so the whole second); the break backs off as usual.
    const auto sleeps = rclock.wait_for_sleeps(5);
    ASSERT_GE(sleeps.size(), 5U);
    EXPECT_EQ(sleeps[0], k_quiet_wait_spacing);
    EXPECT_EQ(sleeps[1], k_quiet_wait_spacing);
    EXPECT_GE(sleeps[2].count(), 1500 * 70 / 100);
    EXPECT_LE(sleeps[2].count(), 1500 * 130 / 100);
    EXPECT_EQ(sleeps[3], k_quiet_wait_spacing);
    EXPECT_EQ(sleeps[4], k_quiet_wait_spacing);
    // Short waits until a reply shows the service reachable, at the start and after the break.
    const auto waits = requests_to(k_events_wait_path);
    // Wait 1 opens the session and wait 4 follows the 503. The others follow a reply that showed
    // the service reachable, including the changed reply that was not newer.
    const std::vector<bool> short_wait = {true, false, false, true, false, false};
    for (std::size_t i = 0; i < short_wait.size(); ++i) {
        const int wait = std::stoi(waits[i].target.substr(waits[i].target.find("wait=") + 5));
        EXPECT_EQ(wait >= 5 && wait <= 8, short_wait[i]) << i << ": wait=" << wait;
        EXPECT_EQ(wait >= 45 && wait <= 55, !short_wait[i]) << i << ": wait=" << wait;
    }
}

TEST_F(RealtimeSessionTest, ChangedIdentityDropsTheReplyAndTheNextWaitUsesTheNewToken) {
    // A request with the original token rebinds the store to the 'n' token before replying
    // "changed". Any other token gets a held idle reply.
    route("GET", k_events_wait_path, [this](const fakes::RecordedRequest& request) {
        if (request.header("Authorization") == "Bearer " + classroom_token()) {
            bind(classroom_token('n'));
            return json_reply(200, R"({"status":"changed","cursor":"9"})");
        }
        FakeReply held = json_reply(200, R"({"status":"idle","cursor":"0"})");
        held.head_delay = 20s;
        return held;
    });
    // The second sleep blocks, so the session cannot loop on the dropped reply.
    rclock.block_after(1);
    start("0");
    wait_requests(2);
    const auto waits = requests_to(k_events_wait_path);
    EXPECT_EQ(waits[1].header("Authorization"), "Bearer " + classroom_token('n'));
    // Neither "connected" nor the event is reported from the reply to the old identity, and no
    // presence is posted.
    EXPECT_EQ(statuses(1),
              std::vector<std::string>{"connecting"}); // nothing reported from the old identity
    EXPECT_TRUE(requests_to(k_presence_path).empty());
}

TEST_F(RealtimeSessionTest, StartChecksItsArgumentsAndReplacesTheCurrentSession) {
    // Invalid arguments are rejected before any session is installed.
    EXPECT_EQ(error_of(start_realtime_session(realtime_context(), "not-a-uuid", "1")),
              k_code_session_invalid);
    EXPECT_EQ(error_of(start_realtime_session(realtime_context(), k_session, "")),
              k_code_wait_cursor_invalid);
    // A cursor of 21 digits is too long, and a signed one is refused.
    EXPECT_EQ(error_of(start_realtime_session(realtime_context(), k_session, std::string(21, '1'))),
              k_code_wait_cursor_invalid);
    EXPECT_EQ(error_of(start_realtime_session(realtime_context(), k_session, "+1")),
              k_code_wait_cursor_invalid);
    EXPECT_EQ(realtime->session, nullptr);

    // The braced, upper-case form of a session id is accepted.
    const std::string braced = "{7C9E6679-7425-40DE-944B-E07FC1F90AE7}";
    auto first = start_realtime_session(realtime_context(), braced, "1");
    ASSERT_TRUE(first);
    // The second start replaces the first session, whose task then ends.
    start("0");
    EXPECT_TRUE(first->wait_for(5s));
    EXPECT_EQ(realtime->session->id, k_session);
    // The replaced task left the new session alone.
    EXPECT_EQ(error_of(stop_classroom_realtime(*realtime, braced)), "ok");
    EXPECT_NE(realtime->session, nullptr);
}

TEST_F(RealtimeSessionTest, ASessionEndsWithThePageThatStartedIt) {
    std::stop_source page;
    // The page's stop token ends the session as well.
    auto task = start_realtime_session(realtime_context(), k_session, "0", page.get_token());
    ASSERT_TRUE(task) << task.error().text;
    m_task = *task;
    wait_requests(1); // held at the service like an idle long poll
    page.request_stop();
    EXPECT_TRUE(m_task->wait_for(5s));
    EXPECT_EQ(realtime->session, nullptr);
}

TEST_F(RealtimeSessionTest, ASessionEndsWithTheProcess) {
    // "threadsafe" re-executes the test binary for the child process, which suits the session's
    // background threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: the end of the process while the service holds the wait (20 s).
    const auto end_during_a_held_wait = [&] {
        start("0");
        wait_requests(1);
        // close returns how many tasks were still running. _Exit skips destructors and TearDown in
        // the child and reports 0 only if none remained and the session was cleared.
        const std::size_t left = runtime::process_pool().close(10s);
        std::_Exit(left == 0 && realtime->session == nullptr ? 0 : 1);
    };
    EXPECT_EXIT(end_during_a_held_wait(), ::testing::ExitedWithCode(0), "");
}

TEST(RealtimeCursors, ComparisonsReadPlainUnsignedNumbers) {
    // cursor_is_newer is true when the second value is the greater unsigned number.
    EXPECT_TRUE(cursor_is_newer("9", "10"));
    EXPECT_FALSE(cursor_is_newer("10", "10"));
    // It accepts a leading '+' and leading zeros.
    EXPECT_TRUE(cursor_is_newer("+9", "0010"));
    // 2^64 does not fit an unsigned 64-bit value, so it is not newer; 2^64 − 1 still is.
    EXPECT_FALSE(cursor_is_newer("1", "18446744073709551616"));
    EXPECT_TRUE(cursor_is_newer("1", "18446744073709551615"));
    EXPECT_FALSE(cursor_is_newer("", "1"));
    // cursor_is_applied holds when the applied cursor is at least the event's cursor.
    EXPECT_TRUE(cursor_is_applied("5", "5"));
    EXPECT_TRUE(cursor_is_applied("5", "6"));
    EXPECT_FALSE(cursor_is_applied("5", "4"));
    // Applied cursors are stricter. A sign is refused and so is a trailing space. The limit is 20
    // characters: 19 zeros plus "6" passes, while 20 zeros plus "6" is refused.
    EXPECT_FALSE(cursor_is_applied("5", "+6"));
    EXPECT_FALSE(cursor_is_applied("5", std::string(20, '0') + "6"));
    EXPECT_TRUE(cursor_is_applied("5", std::string(19, '0') + "6"));
    EXPECT_FALSE(cursor_is_applied("5", "6 "));
}

} // namespace
} // namespace orvane::classroom

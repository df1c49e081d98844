/*
 * Tests the answer objects and the test shell. Recorder stores every Answer its callback receives.
 * The Responder tests show that only the first answer is delivered, that dropping or overwriting
 * an unanswered one delivers k_unanswered_text as a rejection, that a move hands over the duty to
 * answer, and that answering works from another thread. A dropped SchemeResponder answers 500. The
 * TestShell tests check that managed state keeps the first instance of each type, that window
 * calls from other threads are queued for the main thread, and that destroying the last window
 * sets exit code zero.
 */
#include "platform/shell.h"
#include "support/runtime.h"
#include "testing/test_shell.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace orvane::platform {
namespace {

using Kind = Answer::Kind;

struct Recorder {
    std::vector<Answer> answers;
    // The callback captures this, so the Recorder must outlive every Responder it hands out; each
    // test declares it first.
    Responder responder() {
        return Responder([this](Answer answer) { answers.push_back(std::move(answer)); });
    }
};

TEST(Responder, DeliversOnlyTheFirstAnswer) {
    Recorder recorder;
    {
        Responder responder = recorder.responder();
        EXPECT_TRUE(responder.resolve_json(R"({"a":1})"));
        // Later calls return false and deliver nothing.
        EXPECT_FALSE(responder.reject("late"));
        EXPECT_FALSE(responder.resolve_null());
        EXPECT_TRUE(responder.answered());
    }
    // Checked after the scope ends, which shows that destroying an answered responder adds no
    // rejection.
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_EQ(recorder.answers[0], (Answer{Kind::Resolved, R"({"a":1})"}));
}

TEST(Responder, DroppedUnansweredRejectsWithTheFixedText) {
    Recorder recorder;
    { Responder responder = recorder.responder(); }
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_EQ(recorder.answers[0], (Answer{Kind::Rejected, k_unanswered_text}));
}

TEST(Responder, MovingHandsOverTheDutyToAnswer) {
    Recorder recorder;
    Responder first = recorder.responder();
    Responder second = std::move(first);
    // Assigning over a responder that still owed an answer would deliver a rejection (see owing
    // below), so the empty list proves the duty moved to second.
    first = Responder(); // the moved-from responder owes nothing
    EXPECT_TRUE(recorder.answers.empty());
    second.reject("CACHE_BUSY");
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_EQ(recorder.answers[0], (Answer{Kind::Rejected, "CACHE_BUSY"}));

    // Overwriting a responder that still owes an answer does not lose that answer.
    Recorder other;
    Responder owing = other.responder();
    // The assignment first settles other's pending answer, then takes over recorder's.
    owing = recorder.responder();
    ASSERT_EQ(other.answers.size(), 1u);
    EXPECT_EQ(other.answers[0].payload, k_unanswered_text);
}

TEST(Responder, AnswersFromAnotherThread) {
    std::promise<Answer> delivered;
    Responder responder([&](Answer answer) { delivered.set_value(std::move(answer)); });
    // The responder moves into the thread, so the thread is the only one that can answer; join
    // finishes before the future is read.
    std::thread([r = std::move(responder)]() mutable { r.resolve_null(); }).join();
    EXPECT_EQ(delivered.get_future().get(), (Answer{Kind::Resolved, "null"}));
}

TEST(SchemeResponder, DroppedUnansweredAnswers500) {
    std::vector<SchemeResponse> responses;
    {
        SchemeResponder responder([&](SchemeResponse r) { responses.push_back(std::move(r)); });
    }
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 500);
}

struct FirstState {
    int value = 0;
};
struct SecondState {
    std::string text;
};

TEST(ManagedState, OneInstancePerTypeFirstRegistrationWins) {
    testing::TestShell shell;
    // state<T>() is null until that type is registered.
    EXPECT_EQ(shell.state<FirstState>(), nullptr);
    EXPECT_TRUE(shell.manage(std::make_shared<FirstState>(FirstState{1})));
    // The second FirstState is refused, so the value stays 1.
    EXPECT_FALSE(shell.manage(std::make_shared<FirstState>(FirstState{2})));
    EXPECT_TRUE(shell.manage(std::make_shared<SecondState>(SecondState{"x"})));
    ASSERT_NE(shell.state<FirstState>(), nullptr);
    EXPECT_EQ(shell.state<FirstState>()->value, 1);
    EXPECT_EQ(shell.state<SecondState>()->text, "x");
}

TEST(TestShellWindows, OperationsFromAnotherThreadWaitForTheMainThread) {
    testing::TestShell shell;
    shell.add_window("main", false);
    runtime::TaskHandle task = runtime::spawn([&](std::stop_token) {
        // These results come back on the worker before the main thread has run anything; only the
        // change to the window waits.
        ASSERT_TRUE(shell.show("main").has_value());
        EXPECT_FALSE(shell.show("nowhere").has_value());
    });
    task.wait();
    EXPECT_FALSE(shell.window("main")->visible); // queued, not yet carried out
    // Only one queued operation runs, and the log holds only the show of main.
    EXPECT_EQ(shell.drain_main(), 1u);
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_EQ(shell.operations(), (std::vector<std::string>{"show main"}));

    // A query from another thread is answered once the main thread runs.
    std::optional<Result<bool>> visible;
    runtime::TaskHandle asker =
        runtime::spawn([&](std::stop_token) { visible = shell.is_visible("main"); });
    // is_visible waits for the main thread, so the main loop must keep running until the worker is
    // done, or the worker would never finish.
    ASSERT_TRUE(shell.run_main_until([&] { return asker.done(); }));
    ASSERT_TRUE(visible.has_value() && visible->has_value());
    EXPECT_TRUE(**visible);
}

TEST(TestShellWindows, DestroyingTheLastWindowEndsWithCodeZero) {
    testing::TestShell shell;
    shell.add_window("main");
    shell.add_window("pet");
    ASSERT_TRUE(shell.destroy("pet").has_value());
    // Removing one of two windows leaves the shell running.
    EXPECT_FALSE(shell.exit_code().has_value());
    ASSERT_TRUE(shell.destroy("main").has_value());
    EXPECT_EQ(shell.exit_code(), 0);
    // Once the shell has exited, nothing more can be posted to the main thread.
    EXPECT_FALSE(shell.post_to_main([] {}).has_value());
}

} // namespace
} // namespace orvane::platform

#include "app/command_guard.h"
#include "app/dispatcher.h"
#include "testing/test_shell.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvane::app {
namespace {

using platform::Answer;
using Kind = Answer::Kind;

platform::ShellHooks guarded_hooks() {
    platform::ShellHooks hooks;
    hooks.command_handler = guard_window_commands;
    return hooks;
}

// The twenty-one commands answered on the main thread; every other one runs as a task.
const std::set<std::string_view> k_synchronous = {
    "load_device_identity",
    "delete_device_token",
    "set_autostart",
    "read_autostart_status",
    "read_system_update_status",
    "open_update_download_page",
    "read_update_engine_kind",
    "pause_courseware_download",
    "resume_courseware_download",
    "begin_teacher_courseware_open",
    "cancel_teacher_courseware_open",
    "start_classroom_realtime",
    "stop_classroom_realtime",
    "ack_classroom_realtime",
    "show_classroom_window",
    "set_classroom_tray",
    "is_background_launch",
    "quit_classroom_app",
    "pet_hide",
    "pet_open_wall",
    "pet_request_options",
};

TEST(CommandTable, HoldsFortyNineDistinctNamesWithTheirKinds) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 49u);
    std::set<std::string_view> names;
    for (const auto& entry : table) {
        EXPECT_TRUE(names.insert(entry.name).second) << "twice: " << entry.name;
        EXPECT_GE(entry.name.size(), 8u);
        EXPECT_LE(entry.name.size(), 30u);
        const auto expected = k_synchronous.contains(entry.name) ? CommandKind::Synchronous
                                                                 : CommandKind::Asynchronous;
        EXPECT_EQ(entry.kind, expected) << entry.name;
    }
    EXPECT_EQ(k_synchronous.size(), 21u);
}

TEST(CommandTable, EveryNameFromMainReachesItsHandler) {
    const auto unavailable = unavailable_commands();
    for (const auto& entry : command_table()) {
        testing::TestShell shell(guarded_hooks());
        const Answer answer = shell.invoke_and_wait("main", std::string(entry.name));
        EXPECT_NE(answer.payload, platform::unknown_command_text(entry.name)) << entry.name;
        EXPECT_NE(answer.payload, platform::k_unanswered_text) << entry.name;
        const bool marked = std::ranges::find(unavailable, entry.name) != unavailable.end();
        // A command is either built or says plainly that it is not.
        EXPECT_EQ(marked, answer == (Answer{Kind::Rejected, k_command_unavailable})) << entry.name;
    }
}

TEST(CommandTable, NamesMatchExactly) {
    for (const std::string name :
         {"Read_update_engine_kind", "READ_UPDATE_ENGINE_KIND", "read_update_engine_kind ",
          " read_update_engine_kind", "read_update_engine_kin", "read_update_engine_kindx",
          "quit_classroom_app\t", ""}) {
        testing::TestShell shell(guarded_hooks());
        const Answer answer = shell.invoke_and_wait("main", name);
        EXPECT_EQ(answer, (Answer{Kind::Rejected, platform::unknown_command_text(name)}))
            << "[" << name << "]";
        EXPECT_FALSE(shell.exit_code().has_value());
    }
}

TEST(DispatcherBodies, ReadUpdateEngineKindAnswersLegacyWhateverTheArguments) {
    for (json::Value arguments :
         {json::Value(json::Object{}), json::Value(json::Object{{"enabled", "yes"}, {"x", 1}}),
          json::Value(nullptr), json::Value(json::Array{1, 2})}) {
        testing::TestShell shell(guarded_hooks());
        EXPECT_EQ(shell.invoke_and_wait("main", "read_update_engine_kind", arguments),
                  (Answer{Kind::Resolved, R"("legacy")"}));
    }
}

TEST(DispatcherBodies, QuitClassroomAppEndsWithCodeZeroAndAnswersNull) {
    testing::TestShell shell(guarded_hooks());
    shell.add_window("main", true);
    EXPECT_EQ(shell.invoke_and_wait("main", "quit_classroom_app"),
              (Answer{Kind::Resolved, "null"}));
    EXPECT_EQ(shell.exit_code(), 0);
}

// Dispatch mechanics on a table of test commands. Handlers are plain functions, so what they
// share with the test lives here.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::thread::id ran_on;

    void wait_open() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};
Gate g_gate;
std::atomic<int> g_sync_runs = 0;

Result<std::string> slow_async(Call&) {
    {
        std::lock_guard lock(g_gate.mutex);
        g_gate.ran_on = std::this_thread::get_id();
    }
    g_gate.wait_open();
    return std::string(R"("slow")");
}
Result<std::string> quick_sync(Call&) {
    ++g_sync_runs;
    return std::string(R"("quick")");
}
Result<std::string> throws(Call&) {
    throw std::runtime_error("body blew up");
}
Result<std::string> fails(Call&) {
    return fail("CACHE_BUSY");
}
struct NeverRegistered {};
Result<std::string> needs_state(Call& call) {
    auto state = call.state<NeverRegistered>();
    if (!state) {
        return std::unexpected(state.error());
    }
    return std::string("null");
}

constexpr CommandEntry k_test_table[] = {
    {"slow_async", CommandKind::Asynchronous, slow_async},
    {"quick_sync", CommandKind::Synchronous, quick_sync},
    {"throws_sync", CommandKind::Synchronous, throws},
    {"throws_async", CommandKind::Asynchronous, throws},
    {"fails_async", CommandKind::Asynchronous, fails},
    {"needs_state", CommandKind::Synchronous, needs_state},
};

platform::ShellHooks test_table_hooks() {
    platform::ShellHooks hooks;
    hooks.command_handler = [](platform::Invocation& invocation) {
        return dispatch_with(k_test_table, invocation);
    };
    return hooks;
}

TEST(Dispatch, ASlowAsynchronousCommandDoesNotHoldUpASynchronousOneAfterIt) {
    testing::TestShell shell(test_table_hooks());
    const auto slow = shell.invoke("main", "slow_async");
    const auto quick = shell.invoke("main", "quick_sync");
    // The synchronous answer came back inside its own call, while the slow one still waits.
    ASSERT_TRUE(quick->answered());
    EXPECT_EQ(quick->answers.front(), (Answer{Kind::Resolved, R"("quick")"}));
    EXPECT_FALSE(slow->answered());
    g_gate.release();
    ASSERT_TRUE(shell.run_main_until([&] { return slow->answered(); }));
    EXPECT_EQ(slow->answers, (std::vector<Answer>{{Kind::Resolved, R"("slow")"}}));
    EXPECT_NE(g_gate.ran_on, std::this_thread::get_id()); // it ran as a task
}

TEST(Dispatch, AThrowingBodyIsStillAnsweredOnce) {
    for (const char* name : {"throws_sync", "throws_async"}) {
        testing::TestShell shell(test_table_hooks());
        const auto call = shell.invoke("main", name);
        ASSERT_TRUE(shell.run_main_until([&] { return call->answered(); })) << name;
        EXPECT_EQ(call->answers, (std::vector<Answer>{{Kind::Rejected, k_command_crashed_text}}))
            << name;
    }
}

TEST(Dispatch, ABodysFailureTextIsTheRejectionUnchanged) {
    testing::TestShell shell(test_table_hooks());
    EXPECT_EQ(shell.invoke_and_wait("main", "fails_async"), (Answer{Kind::Rejected, "CACHE_BUSY"}));
}

TEST(Dispatch, AnUnregisteredStateIsAnsweredWithATextNamingTheCommand) {
    testing::TestShell shell(test_table_hooks());
    const Answer answer = shell.invoke_and_wait("main", "needs_state");
    EXPECT_EQ(answer.kind, Kind::Rejected);
    EXPECT_NE(answer.payload.find("needs_state"), std::string::npos) << answer.payload;
}

TEST(Dispatch, AnUnknownNameLeavesTheInvocationUnanswered) {
    testing::TestShell shell;
    const int sync_runs_before = g_sync_runs;
    std::vector<Answer> answers;
    platform::Invocation invocation{
        .window_label = "main",
        .command = "quick_sync ",
        .arguments = json::Object{},
        .responder = platform::Responder([&](Answer answer) { answers.push_back(answer); }),
        .shell = &shell,
    };
    EXPECT_FALSE(dispatch_with(k_test_table, invocation));
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(invocation.responder.answered());
    EXPECT_EQ(g_sync_runs, sync_runs_before);
}

} // namespace
} // namespace orvane::app

/*
 * Tests the program's command table and the dispatch that runs it. Entries are checked for their
 * count, for unique names, and for whether each is answered on the main thread or runs as a task.
 * A fixture sets up the app's states so that every command can be called from main and its
 * argument failures checked for their texts. A second table of test commands, sharing a gate and a
 * counter with the tests through globals, then drives dispatch_with directly. Those tests cover
 * timing, stopping page work at process end, bodies that throw or fail, unregistered states,
 * unknown names and Call::take_text.
 */
#include "app/command_guard.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "records/command_arguments.h"
#include "support/runtime.h"
#include "support/uuid.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include "json/reader.h"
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

// Routes every call through guard_window_commands, so the window policy applies before dispatch.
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

// Every name must be unique and between 8 and 30 characters long. Each entry's kind must agree
// with whether the name appears in k_synchronous.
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
    // Kept next to the list so that a name added to or dropped from k_synchronous is caught.
    EXPECT_EQ(k_synchronous.size(), 21u);
}

// A shell with the program's four managed states, as after a good setup.
class CommandTableWithStates : public ::testing::Test {
protected:
    // Runs before each test. The environment is set first because the existing comment's
    // file-keeping bodies, and setup itself, run after it.
    void SetUp() override {
        // Bodies that keep files (the protected store, autostart) keep them here.
        setenv("XDG_DATA_HOME", (data.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (data.path() / "config").c_str(), 1);
        // setup_app registers the managed states on this shell; a failed setup stops the test and
        // shows the setup's text.
        auto ready = setup_app(shell, SetupSettings{.update_origin = "https://updates.invalid"});
        ASSERT_TRUE(ready.has_value()) << ready.error().text;
    }

    // Every fixture call comes from the main label, which the guard lets reach any command, and
    // blocks until the answer arrives.
    Answer call(std::string_view name, json::Value arguments = json::Object{}) {
        return shell.invoke_and_wait("main", std::string(name), std::move(arguments));
    }

    testing::TempDir data;
    // Declared after data, so the shell built from the directory's path is constructed after the
    // directory and destroyed before it.
    testing::TestShell shell{guarded_hooks(), data.path()};
};

TEST_F(CommandTableWithStates, EveryNameFromMainReachesItsHandler) {
    for (const auto& entry : command_table()) {
        if (entry.name == "quit_classroom_app") {
            continue; // it ends the shell; it has a test of its own
        }
        // Called with an empty object, so many bodies reject their arguments. The checks rule out
        // only the texts meaning the call never reached a body or the body crashed.
        const Answer answer = call(entry.name);
        EXPECT_NE(answer.payload, platform::unknown_command_text(entry.name)) << entry.name;
        EXPECT_NE(answer.payload, platform::k_unanswered_text) << entry.name;
        EXPECT_NE(answer.payload, k_command_crashed_text) << entry.name;
        // Every body is built: no command says it is missing from this build.
        EXPECT_NE(answer.payload, "COMMAND_UNAVAILABLE") << entry.name;
    }
}

// Wraps a brace list of members as a json::Value object, for the argument tables below.
json::Value object(std::initializer_list<json::Object::Member> members) {
    return json::Value(json::Object(members));
}

TEST_F(CommandTableWithStates, ArgumentFailuresNameTheKeyAndTheCommand) {
    struct Case {
        std::string_view command;
        json::Value arguments;
        std::string_view key;
    };
    // Each case breaks one argument: a wrong type, a bad format, a negative or fractional number,
    // 2147483648 (one past the largest 32-bit signed int), or a string or array where an object is
    // expected. Where the fault is inside a nested request, the key named is the outer argument,
    // request.
    const Case cases[] = {
        {"set_autostart", object({{"enabled", "true"}}), "enabled"},
        {"set_classroom_tray", object({}), "enabled"},
        {"pause_courseware_download", object({{"publicationId", "not-a-uuid"}}), "publicationId"},
        {"pause_courseware_download", object({{"publicationId", 7}}), "publicationId"},
        {"start_classroom_realtime", object({{"sessionId", "s"}}), "cursor"},
        // Taken in order: of two missing arguments the first is named.
        {"start_classroom_realtime", object({}), "sessionId"},
        {"prune_courseware_cache", object({{"maxBytes", -1}}), "maxBytes"},
        {"prune_courseware_cache",
         object({{"maxBytes", 1}, {"protectedVersionIds", json::Array{json::Value("x")}}}),
         "protectedVersionIds"},
        {"pet_step", object({{"dx", 2147483648ULL}}), "dx"},
        {"pet_step", object({{"dx", 1.5}}), "dx"},
        {"classroom_api_request", object({{"request", "GET /classroom/me"}}), "request"},
        {"classroom_api_request",
         object({{"request",
                  object({{"method", "GET"}, {"path", "/x"}, {"idempotencyKey", nullptr}})}}),
         "request"},
        {"arm_update_relaunch", object({{"targetVersion", "1"}, {"since", 1e3}}), "since"},
        {"write_student_cache", json::Value(json::Array{}), "data"},
        {"cancel_teacher_courseware_open", object({{"operationId", 7}}), "operationId"},
        {"teacher_courseware", object({}), "request"},
        {"teacher_courseware",
         object({{"request", object({{"accountId", "a"}, {"coursewareId", "c"}})}}), "request"},
        {"teacher_courseware",
         object({{"request", object({{"action", "list"},
                                     {"accountId", "a"},
                                     {"coursewareId", "c"},
                                     {"operationId", 7}})}}),
         "request"},
        {"pet_pointer_begin", object({{"request", object({{"sessionId", "s"}})}}), "request"},
        {"pet_pointer_move",
         object({{"request", object({{"sessionId", "s"},
                                     {"scope", "k"},
                                     {"sequence", -1},
                                     {"frame", 1},
                                     {"clientX", 1},
                                     {"clientY", 2},
                                     {"viewportWidth", 100},
                                     {"viewportHeight", 80}})}}),
         "request"},
        {"pet_pointer_end",
         object({{"request", object({{"sessionId", "s"}, {"scope", "k"}, {"sequence", 1.5}})}}),
         "request"},
        {"pet_set_regions", object({{"regions", object({})}}), "scope"},
        {"pet_set_regions",
         object(
             {{"scope", "k"},
              {"regions", object({{"width", "wide"}, {"height", 1}, {"rects", json::Array{}}})}}),
         "regions"},
    };
    // A rejection must name both the command and the offending argument.
    for (const auto& c : cases) {
        const Answer answer = call(c.command, c.arguments);
        EXPECT_EQ(answer.kind, Kind::Rejected) << c.command;
        EXPECT_NE(answer.payload.find(c.command), std::string::npos) << answer.payload;
        EXPECT_NE(answer.payload.find(c.key), std::string::npos) << answer.payload;
    }
    // An offending value is quoted by whole characters and at most 64 of them: the text stays
    // valid UTF-8 and short whatever the caller sent.
    const Answer accented =
        call("pause_courseware_download", object({{"publicationId", "é" + std::string(30, 'a')}}));
    // é is one character but two UTF-8 bytes, and the position counts characters starting at 1.
    EXPECT_NE(accented.payload.find("invalid character `é` at character 1"), std::string::npos)
        << accented.payload;
    // 4 << 20 gives a 4194304-character text.
    const Answer long_text =
        call("set_autostart", object({{"enabled", std::string(4 << 20, 'x')}}));
    // The quote is cut after 64 characters and closed with a quote and an ellipsis, so the whole
    // answer stays under 300 bytes.
    EXPECT_NE(long_text.payload.find(std::string(64, 'x') + "\"…"), std::string::npos)
        << long_text.payload.substr(0, 200);
    EXPECT_LT(long_text.payload.size(), 300u);
    // A missing argument gets the shell's missing-argument text exactly.
    EXPECT_EQ(call("start_classroom_realtime", object({{"sessionId", "s"}})),
              (Answer{Kind::Rejected,
                      records::missing_argument_text("start_classroom_realtime", "cursor")}));
}

TEST_F(CommandTableWithStates, ShellCommandsAnswerTheirKindOfValue) {
    // Payloads are JSON texts: here false, elsewhere null or the rejection message.
    EXPECT_EQ(call("is_background_launch"), (Answer{Kind::Resolved, "false"}));
    // Before a main window exists, the command is rejected with the not-ready text. After one is
    // added, it resolves with null and shows the window.
    EXPECT_EQ(call("show_classroom_window"), (Answer{Kind::Rejected, "教室窗口尚未就绪。"}));
    shell.add_window("main");
    EXPECT_EQ(call("show_classroom_window"), (Answer{Kind::Resolved, "null"}));
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_EQ(call("set_classroom_tray", object({{"enabled", false}})),
              (Answer{Kind::Resolved, "null"}));
    // No tray with this id exists after turning the tray off.
    EXPECT_FALSE(shell.has_tray("classroom-background"));
}

TEST_F(CommandTableWithStates, TeacherCoursewareRunsUnderOpenOperations) {
    // The answer is a JSON string. Parsing the id as a Uuid and printing it back must give the
    // same text, so the id is in canonical form.
    const Answer begun = call("begin_teacher_courseware_open");
    ASSERT_EQ(begun.kind, Kind::Resolved);
    const auto id = json::parse_json_value_from_text(begun.payload);
    ASSERT_TRUE(id && id->if_string());
    EXPECT_EQ(Uuid::parse(*id->if_string())->to_string(), *id->if_string());
    const json::Value open_request =
        object({{"action", "open"},
                {"accountId", "4b2a3e5c-9d8f-4f1a-8c6b-2e7d9a0b1c3d"},
                {"coursewareId", "4b2a3e5c-9d8f-4f1a-8c6b-2e7d9a0b1c3d"},
                {"versionId", "4b2a3e5c-9d8f-4f1a-8c6b-2e7d9a0b1c3d"},
                {"operationId", *id}});
    // Live: the call goes on to the owner proof, and nobody is signed in.
    EXPECT_EQ(call("teacher_courseware", object({{"request", open_request}})),
              (Answer{Kind::Rejected, "请先登录教师账号。"}));
    // Cancelling makes the operation id stale, so the same open request is now refused with the
    // stale-operation text instead of reaching the sign-in check.
    EXPECT_EQ(call("cancel_teacher_courseware_open", object({{"operationId", *id}})),
              (Answer{Kind::Resolved, "null"}));
    EXPECT_EQ(call("teacher_courseware", object({{"request", open_request}})),
              (Answer{Kind::Rejected, "课件打开操作已失效，请重试。"}));
    // Cancelling an id that was never begun, and is not even a UUID, still resolves with null.
    EXPECT_EQ(call("cancel_teacher_courseware_open", object({{"operationId", "never-made"}})),
              (Answer{Kind::Resolved, "null"}));
}

// Each name differs from a real one by case, by whitespace, or by a missing or extra character, or
// is empty. None is dispatched, and the tab variant of quit_classroom_app must not end the shell.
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
    // The body ignores its arguments entirely, even when they are not an object.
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
    // The command sets exit code zero and its call still resolves with null.
    EXPECT_EQ(shell.exit_code(), 0);
}

// Dispatch mechanics on a table of test commands. Handlers are plain functions, so what they
// share with the test lives here.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Set once by release and never reset, so after the release any later wait returns at once.
    bool open = false;
    // Written under the mutex by slow_async, so the test can tell which thread ran the body.
    std::thread::id ran_on;

    void wait_open() {
        std::unique_lock lock(mutex);
        // The predicate form rechecks open after every wake. This covers spurious wakeups and a
        // release that happened before the wait.
        changed.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};
Gate g_gate;
// Counts quick_sync runs across all tests; the unknown-name test compares it before and after.
std::atomic<int> g_sync_runs = 0;

// Records its thread, then blocks until the test releases the gate.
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
// Used as both a synchronous and an asynchronous entry, to check that a thrown exception becomes
// one crashed answer either way.
Result<std::string> throws(Call&) {
    throw std::runtime_error("body blew up");
}
Result<std::string> fails(Call&) {
    return fail("CACHE_BUSY");
}
struct NeverRegistered {};
// Asks for a state that setup never registered and passes the lookup's error on unchanged.
Result<std::string> needs_state(Call& call) {
    auto state = call.state<NeverRegistered>("NeverRegistered");
    if (!state) {
        return std::unexpected(state.error());
    }
    return std::string("null");
}

// Work done for the page until the page is gone, as a download is.
Result<std::string> until_page_gone(Call& call) {
    std::mutex mutex;
    std::condition_variable_any changed;
    // The predicate never becomes true and the one-hour bound outlasts any test, so the wait ends
    // only when the page-stop token asks for a stop.
    std::unique_lock lock(mutex);
    (void)changed.wait_for(lock, call.page_stop(), std::chrono::hours(1), [] { return false; });
    return std::string(R"("page gone")");
}

// One entry per mechanic under test; throws appears twice so both kinds can be checked.
constexpr CommandEntry k_test_table[] = {
    {"slow_async", CommandKind::Asynchronous, slow_async},
    {"until_page_gone", CommandKind::Asynchronous, until_page_gone},
    {"quick_sync", CommandKind::Synchronous, quick_sync},
    {"throws_sync", CommandKind::Synchronous, throws},
    {"throws_async", CommandKind::Asynchronous, throws},
    {"fails_async", CommandKind::Asynchronous, fails},
    {"needs_state", CommandKind::Synchronous, needs_state},
};

// Dispatches against k_test_table without the guard.
platform::ShellHooks test_table_hooks() {
    platform::ShellHooks hooks;
    hooks.command_handler = [](platform::Invocation& invocation) {
        return dispatch_with(k_test_table, invocation);
    };
    return hooks;
}

TEST(Dispatch, ASlowAsynchronousCommandDoesNotHoldUpASynchronousOneAfterIt) {
    testing::TestShell shell(test_table_hooks());
    // The slow body blocks in a task until the gate opens, so the synchronous call that follows
    // must be answered without waiting for it.
    const auto slow = shell.invoke("main", "slow_async");
    const auto quick = shell.invoke("main", "quick_sync");
    // The synchronous answer came back inside its own call, while the slow one still waits.
    ASSERT_TRUE(quick->answered());
    EXPECT_EQ(quick->answers.front(), (Answer{Kind::Resolved, R"("quick")"}));
    EXPECT_FALSE(slow->answered());
    g_gate.release();
    // The task's answer is delivered through the main loop, so the loop is run until it arrives.
    ASSERT_TRUE(shell.run_main_until([&] { return slow->answered(); }));
    EXPECT_EQ(slow->answers, (std::vector<Answer>{{Kind::Resolved, R"("slow")"}}));
    EXPECT_NE(g_gate.ran_on, std::this_thread::get_id()); // it ran as a task
}

// In a child process: a command that works until its page is gone, then the end of the
// process. Exits 0 when the command ended within the bound and answered.
[[noreturn]] void end_process_during_page_work() {
    testing::TestShell shell(test_table_hooks());
    const auto call = shell.invoke("main", "until_page_gone");
    // Gives the task 200 ms to begin waiting; after that it must still be unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool still_working = !call->answered();
    // Closing the process pool must stop the page work within the 10-second bound, and the count
    // it returns must be zero.
    const std::size_t left = runtime::process_pool().close(std::chrono::seconds(10));
    const bool answered = call->answers == std::vector<Answer>{{Kind::Resolved, R"("page gone")"}};
    // _Exit skips destructors and atexit handlers, so the exit code reflects only these three
    // checks.
    std::_Exit(still_working && left == 0 && answered ? 0 : 1);
}

TEST(Dispatch, TheEndOfTheProcessEndsWhatACommandDoesForItsPage) {
    // The threadsafe style runs the test binary again for the child instead of forking a process
    // that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_process_during_page_work(), ::testing::ExitedWithCode(0), "");
}

TEST(Dispatch, AThrowingBodyIsStillAnsweredOnce) {
    // Whether the exception is thrown inline or in a task, there must be exactly one rejection
    // carrying the crashed text.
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
    // The body's failure text reaches the caller as the rejection payload, with nothing added.
    EXPECT_EQ(shell.invoke_and_wait("main", "fails_async"), (Answer{Kind::Rejected, "CACHE_BUSY"}));
}

TEST(Dispatch, AnUnregisteredStateIsAnsweredWithATextNamingTheCommand) {
    testing::TestShell shell(test_table_hooks());
    const Answer answer = shell.invoke_and_wait("main", "needs_state");
    EXPECT_EQ(answer.kind, Kind::Rejected);
    EXPECT_NE(answer.payload.find("needs_state"), std::string::npos) << answer.payload;
}

TEST(Dispatch, AnUnknownNameLeavesTheInvocationUnanswered) {
    // A shell without hooks, because dispatch_with is called directly below.
    testing::TestShell shell;
    const int sync_runs_before = g_sync_runs;
    std::vector<Answer> answers;
    // The trailing space makes the name match no entry.
    platform::Invocation invocation{
        .window_label = "main",
        .command = "quick_sync ",
        .arguments = json::Object{},
        .responder = platform::Responder([&](Answer answer) { answers.push_back(answer); }),
        .shell = &shell,
    };
    // For an unknown name dispatch_with returns false, answers nothing and runs no body.
    EXPECT_FALSE(dispatch_with(k_test_table, invocation));
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(invocation.responder.answered());
    EXPECT_EQ(g_sync_runs, sync_runs_before);
}

// take_text moves a text member out of arguments.request and returns it. A number, a missing
// member, an array-form request, a missing argument or a raw-body call return nothing.
TEST(Dispatch, ATakenTextLeavesAnEmptyTextAndOnlyTextsAreTaken) {
    testing::TestShell shell;
    struct Case {
        std::string_view name;
        json::Value arguments;
        bool raw_body;
        std::optional<std::string> taken;
    };
    // 1 << 20 gives a 1048576-character text.
    const std::string big(1 << 20, 'Q');
    const Case cases[] = {
        {"a text", object({{"request", object({{"data", big}, {"action", "store"}})}}), false, big},
        {"a number", object({{"request", object({{"data", 7}})}}), false, std::nullopt},
        {"no member", object({{"request", object({{"action", "list"}})}}), false, std::nullopt},
        {"array form", object({{"request", json::Array{json::Value("store")}}}), false,
         std::nullopt},
        {"no argument", object({}), false, std::nullopt},
        {"raw body", object({{"request", object({{"data", "abc"}})}}), true, std::nullopt},
    };
    for (const Case& c : cases) {
        platform::Invocation invocation{
            .window_label = "main",
            .command = "teacher_courseware",
            .arguments = c.arguments,
            .responder = platform::Responder([](Answer) {}),
            .shell = &shell,
            .raw_body = c.raw_body,
        };
        Call call(invocation);
        EXPECT_EQ(call.take_text("request", "data"), c.taken) << c.name;
        if (c.taken) {
            // Left behind as an empty text, so the request still decodes as it did; the other
            // members stay.
            const json::Value* request = invocation.arguments.find("request");
            EXPECT_EQ(*request->find("data"), json::Value("")) << c.name;
            EXPECT_EQ(*request->find("action"), json::Value("store")) << c.name;
        } else if (!c.raw_body) {
            // Whenever nothing is taken from a JSON body, the arguments are left exactly as they
            // were given.
            EXPECT_EQ(invocation.arguments, c.arguments) << c.name;
        }
    }
}

} // namespace
} // namespace orvane::app

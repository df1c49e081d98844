/*
 * Runs the identity and realtime commands through a test shell whose command handler is
 * guard_window_commands, as the app window would reach them. The fixture points the XDG data and
 * config variables at a temporary home, so credential and store files land there. Each invoke
 * builds a new shell over the same shell-data folder, which shows what persists across shells
 * through files alone. The realtime test instead keeps one shell with a managed realtime state, so
 * its session slot can be inspected between calls.
 */
#include "app/command_guard.h"
#include "classroom/realtime_state.h"
#include "records/command_arguments.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include "json/reader.h"
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace orvane::app {
namespace {

using platform::Answer;
using Kind = Answer::Kind;

// The identity commands reach the current user's credentials and the shell's data folder:
// both point at a temporary home.
class IdentityCommands : public ::testing::Test {
protected:
    // Set before any command runs, so every command in the test resolves the user's folders inside
    // the temporary home.
    void SetUp() override {
        setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
    }

    // A fresh shell per call: anything a second call sees must have been stored on disk under
    // shell-data, not kept in memory.
    Answer invoke(const std::string& command, json::Value arguments) {
        platform::ShellHooks hooks;
        hooks.command_handler = guard_window_commands;
        testing::TestShell shell(hooks, m_home / "shell-data");
        return shell.invoke_and_wait("main", command, std::move(arguments));
    }

    testing::TempDir m_home;
};

// On a fresh home, the status record's deviceId equals the text of the device-id file in the
// shell's data folder, and no classroom identity exists yet.
TEST_F(IdentityCommands, StatusRecordComesFromTheShellsDataFolderAndTheStore) {
    const Answer answer = invoke("load_device_identity", json::Object{});
    ASSERT_EQ(answer.kind, Kind::Resolved) << answer.payload;
    const auto status = json::parse_json_value_from_text(answer.payload);
    ASSERT_TRUE(status) << answer.payload;
    ASSERT_TRUE(status->find("deviceId") && status->find("deviceId")->if_string());
    EXPECT_EQ(*status->find("deviceId")->if_string(),
              testing::read_file(m_home / "shell-data" / "device-id"));
    EXPECT_EQ(*status->find("hasClassroomIdentity"), json::Value(false));
    // The record has exactly twelve members, so adding or dropping a field fails here.
    EXPECT_EQ(status->if_object()->size(), 12U);
    // Read again: the same identifiers.
    EXPECT_EQ(invoke("load_device_identity", json::Object{}), answer);
}

// The kind is matched case-sensitively, so "Teacher" is refused. Deleting a kind that was never
// stored still resolves to null. A missing kind gives the shared missing-argument text.
TEST_F(IdentityCommands, DeleteTakesOnlyTheThreeKinds) {
    EXPECT_EQ(invoke("delete_device_token", json::Object{{"kind", "classroom"}}),
              (Answer{Kind::Resolved, "null"}));
    EXPECT_EQ(invoke("delete_device_token", json::Object{{"kind", "Teacher"}}),
              (Answer{Kind::Rejected, "身份类型无效。"}));
    EXPECT_EQ(
        invoke("delete_device_token", json::Object{}),
        (Answer{Kind::Rejected, records::missing_argument_text("delete_device_token", "kind")}));
}

// One shell throughout, with the realtime state managed, so each command acts on the same session
// slot and the test can read it directly.
TEST_F(IdentityCommands, RealtimeCommandsDriveTheSessionSlot) {
    platform::ShellHooks hooks;
    hooks.command_handler = guard_window_commands;
    testing::TestShell shell(hooks, m_home / "shell-data");
    shell.add_window("main");
    auto state = classroom::build_realtime_state("https://127.0.0.1:1/v1");
    ASSERT_TRUE(state);
    shell.manage(*state);
    const auto call = [&](const char* command, json::Object arguments) {
        return shell.invoke_and_wait("main", command, json::Value(std::move(arguments)));
    };
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";

    // A session id that is not in the expected form, or a cursor with a sign, is refused before
    // any session is created, as the null check on the slot afterwards shows.
    EXPECT_EQ(call("start_classroom_realtime", {{"sessionId", "x"}, {"cursor", "1"}}),
              (Answer{Kind::Rejected, "REALTIME_SESSION_INVALID"}));
    EXPECT_EQ(call("start_classroom_realtime", {{"sessionId", id}, {"cursor", "+1"}}),
              (Answer{Kind::Rejected, "EVENT_WAIT_CURSOR_INVALID"}));
    EXPECT_EQ((*state)->session, nullptr);

    ASSERT_EQ(call("start_classroom_realtime", {{"sessionId", id}, {"cursor", "1"}}),
              (Answer{Kind::Resolved, "null"}));
    // Acknowledging a cursor that no delivered event is waiting on is refused while the session
    // stays up.
    EXPECT_EQ(call("ack_classroom_realtime",
                   {{"sessionId", id}, {"eventCursor", "2"}, {"appliedCursor", "2"}}),
              (Answer{Kind::Rejected, "REALTIME_EVENT_NOT_PENDING"}));
    // Stopping with another session's id resolves to null but leaves the running session in place.
    // Only the matching id clears the slot.
    EXPECT_EQ(call("stop_classroom_realtime", {{"sessionId", "other"}}),
              (Answer{Kind::Resolved, "null"}));
    EXPECT_NE((*state)->session, nullptr);
    EXPECT_EQ(call("stop_classroom_realtime", {{"sessionId", id}}),
              (Answer{Kind::Resolved, "null"}));
    EXPECT_EQ((*state)->session, nullptr);
    // The session reported itself to the main window before it was stopped.
    bool connecting = false;
    // The status event is emitted asynchronously, so the loop polls for up to 200 rounds of 10 ms,
    // about two seconds, before it gives up.
    for (int i = 0; i < 200 && !connecting; ++i) {
        for (const auto& emitted : shell.emitted()) {
            connecting =
                connecting ||
                (emitted.target == "main" && emitted.event == "classroom-native-realtime" &&
                 emitted.payload.find(R"("status":"connecting")") != std::string::npos);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(connecting);
}

} // namespace
} // namespace orvane::app

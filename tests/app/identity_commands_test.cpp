#include "app/command_guard.h"
#include "records/command_arguments.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include "json/reader.h"
#include <cstdlib>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using platform::Answer;
using Kind = Answer::Kind;

// The identity commands reach the current user's credentials and the shell's data folder:
// both point at a temporary home.
class IdentityCommands : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
    }

    Answer invoke(const std::string& command, json::Value arguments) {
        platform::ShellHooks hooks;
        hooks.command_handler = guard_window_commands;
        testing::TestShell shell(hooks, m_home / "shell-data");
        return shell.invoke_and_wait("main", command, std::move(arguments));
    }

    testing::TempDir m_home;
};

TEST_F(IdentityCommands, StatusRecordComesFromTheShellsDataFolderAndTheStore) {
    const Answer answer = invoke("load_device_identity", json::Object{});
    ASSERT_EQ(answer.kind, Kind::Resolved) << answer.payload;
    const auto status = json::parse_json_value_from_text(answer.payload);
    ASSERT_TRUE(status) << answer.payload;
    ASSERT_TRUE(status->find("deviceId") && status->find("deviceId")->if_string());
    EXPECT_EQ(*status->find("deviceId")->if_string(),
              testing::read_file(m_home / "shell-data" / "device-id"));
    EXPECT_EQ(*status->find("hasClassroomIdentity"), json::Value(false));
    EXPECT_EQ(status->if_object()->size(), 12U);
    // Read again: the same identifiers.
    EXPECT_EQ(invoke("load_device_identity", json::Object{}), answer);
}

TEST_F(IdentityCommands, DeleteTakesOnlyTheThreeKinds) {
    EXPECT_EQ(invoke("delete_device_token", json::Object{{"kind", "classroom"}}),
              (Answer{Kind::Resolved, "null"}));
    EXPECT_EQ(invoke("delete_device_token", json::Object{{"kind", "Teacher"}}),
              (Answer{Kind::Rejected, "身份类型无效。"}));
    EXPECT_EQ(
        invoke("delete_device_token", json::Object{}),
        (Answer{Kind::Rejected, records::missing_argument_text("delete_device_token", "kind")}));
}

} // namespace
} // namespace orvane::app

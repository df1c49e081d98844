/*
 * Runs the student-cache commands through guard_window_commands in a test shell. The XDG data and
 * config variables point at a temporary home, and each invoke uses a fresh shell with its default
 * data folder. The tests check that a written document comes back in canonical form, and that bad
 * arguments are refused before the data folder is created.
 */
#include "app/command_guard.h"
#include "platform/shell.h"
#include "records/command_arguments.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using platform::Answer;
using Kind = Answer::Kind;

// The store commands reach the current user's folders: point them at a temporary home.
class StudentCacheCommands : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
    }

    Answer invoke(const std::string& command, json::Value arguments) {
        platform::ShellHooks hooks;
        hooks.command_handler = guard_window_commands;
        testing::TestShell shell(hooks);
        return shell.invoke_and_wait("main", command, std::move(arguments));
    }

    testing::TempDir m_home;
};

// Reading before any write resolves to null. After a write, the stored document comes back with
// its keys re-sorted, and the store's folder now exists under the data home.
TEST_F(StudentCacheCommands, WrittenDocumentIsReadBackAsAJsonString) {
    EXPECT_EQ(invoke("read_student_cache", json::Object{}), (Answer{Kind::Resolved, "null"}));
    const std::string document = R"({"schema":1,"entries":{"roster":["张三"]}})";
    ASSERT_EQ(invoke("write_student_cache", json::Object{{"data", document}}),
              (Answer{Kind::Resolved, "null"}));
    const Answer read = invoke("read_student_cache", json::Object{});
    ASSERT_EQ(read.kind, Kind::Resolved) << read.payload;
    // The answer is the document text (keys in byte order) quoted as one JSON string.
    EXPECT_EQ(read.payload, R"("{\"entries\":{\"roster\":[\"张三\"]},\"schema\":1}")");
    EXPECT_TRUE(std::filesystem::exists(m_home / "data" / "app.orvane.quorvel"));
}

// Each of these argument errors is refused with its own text. A confirmed flag set to false gets a
// separate code from a missing one.
TEST_F(StudentCacheCommands, ArgumentsAreCheckedBeforeAnyFileWork) {
    const struct {
        const char* command;
        json::Value arguments;
        std::string answer;
    } cases[] = {
        {"write_student_cache", json::Object{},
         records::missing_argument_text("write_student_cache", "data")},
        {"rebuild_student_cache", json::Object{},
         records::missing_argument_text("rebuild_student_cache", "confirmed")},
        {"rebuild_student_cache", json::Object{{"confirmed", false}},
         "CACHE_RECOVERY_CONFIRM_REQUIRED"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoke(c.command, c.arguments), (Answer{Kind::Rejected, c.answer})) << c.command;
    }
    // No data folder exists after the refusals, so the argument checks ran before any file work.
    EXPECT_FALSE(std::filesystem::exists(m_home / "data"));
    // A string where a boolean is expected is also refused, with a text that names the argument.
    const Answer wrong_kind = invoke("rebuild_student_cache", json::Object{{"confirmed", "true"}});
    EXPECT_EQ(wrong_kind.kind, Kind::Rejected);
    EXPECT_NE(wrong_kind.payload.find("confirmed"), std::string::npos);
}

} // namespace
} // namespace orvane::app

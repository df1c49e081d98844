/*
 * Tests the update commands against temporary installations. These cover reading the updater's
 * status file, starting and checking the scheduled update task, and opening the download page.
 * They also cover arming a relaunch after an update. UpdateInstallation builds a folder whose
 * program is a small script, and its task place puts units and state under the same temp folder.
 * RelaunchInstallation uses a recorder program, so the watcher that arming starts writes its
 * arguments to a file that the test then reads back.
 */
#include "app/command_guard.h"
#include "app/dispatcher.h"
#include "app/update_commands.h"
#include "installer/updater_helper.h"
#include "records/command_arguments.h"
#include "testing/returns_promptly.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"
#include "update/installation.h"
#include "update/updater_files.h"

#include "json/reader.h"
#include "json/writer.h"
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// An installation in a temp folder whose "Orvane" is a small script and whose task units live
// beside it.
struct UpdateInstallation {
    // Members are built in declaration order: temp first, then folder derived from it, then
    // settings and context.
    TempDir temp;
    fs::path folder = temp / "Orvane";
    update::UpdateSettings settings;
    UpdateCommandContext context{.executable = (folder / "Orvane").string(), .settings = settings};

    UpdateInstallation() {
        fs::create_directories(folder / "updater");
        ::chmod(folder.c_str(), 0755);
        // When run, the script writes a file named after itself plus ".ran", so a started task can
        // be detected by that file.
        write_file(folder / "Orvane", "#!/bin/sh\necho ran > \"$0.ran\"\n");
        fs::permissions(folder / "Orvane", fs::perms(0755));
        settings.program_version = "1.11.8";
        const std::string units = (temp / "units").string();
        const std::string state = (temp / "state").string();
        // Any owner gets unit and state folders under the temp folder, so registering a task never
        // touches the user's real task folders.
        settings.task_place = [units, state](uid_t owner) -> Result<update::UpdateTaskPlace> {
            update::UpdateTaskPlace place;
            place.unit_folder = units;
            place.state_folder = state;
            place.owner = owner;
            return place;
        };
    }
    // The helper's name ends in the program version, 1.11.8 here.
    fs::path helper() const { return folder / "updater" / "OrvaneUpdater-1.11.8"; }
    // Makes the helper byte-for-byte the same as the program.
    void copy_helper() {
        fs::copy_file(folder / "Orvane", helper(), fs::copy_options::overwrite_existing);
    }
    void register_task() {
        auto place = settings.task_place(::geteuid());
        ASSERT_TRUE(place);
        auto registered = update::register_update_task(helper().string(), *place);
        ASSERT_TRUE(registered) << registered.error().text;
    }
    // Both results fold into one string, the compact JSON or the error text, so each case compares
    // a single value.
    std::string status() const {
        auto value = read_system_update_status(context);
        return value ? json::to_compact(*value) : value.error().text;
    }
    std::string start() const {
        auto started = run_update_task_now(context);
        return started ? "<started>" : started.error().text;
    }
};

// With no status file the answer is pending. Any JSON value is re-serialized compactly with its
// keys sorted, and trailing whitespace is allowed. Empty text or trailing junk gives the
// invalid-status text, and bad UTF-8 gives the operating system's error text. A document behind
// 200000 leading spaces is still read.
TEST(UpdateCommands, StatusHandsOverAnyJsonOrPending) {
    UpdateInstallation i;
    EXPECT_EQ(i.status(), R"({"phase":"pending"})");
    const struct {
        std::string content;
        std::string expected;
    } cases[] = {
        {R"({"phase":"installed","version":"1.12.0","message":"更新已安装。","updatedAt":1})",
         R"({"message":"更新已安装。","phase":"installed","updatedAt":1,"version":"1.12.0"})"},
        {"[1,2] \n", "[1,2]"},
        {"7", "7"},
        {"", k_text_update_status_invalid},
        {"{} x", k_text_update_status_invalid},
        {"\"\xff\"", "Invalid or incomplete multibyte or wide character (os error 84)"},
        {std::string(200'000, ' ') + "{}", "{}"},
    };
    for (const auto& c : cases) {
        write_file(i.folder / "updater" / "status.json", c.content);
        EXPECT_EQ(i.status(), c.expected) << c.content.substr(0, 40);
    }
    // Answered on the main thread: a FIFO under the name fails at once instead of freezing it.
    fs::remove(i.folder / "updater" / "status.json");
    ASSERT_EQ(::mkfifo((i.folder / "updater" / "status.json").c_str(), 0600), 0);
    EXPECT_TRUE(
        testing::returns_promptly([&] { return i.status() == "Invalid argument (os error 22)"; }));

    // Removing the whole updater folder gives pending again rather than an error.
    fs::remove_all(i.folder / "updater");
    EXPECT_EQ(i.status(), R"({"phase":"pending"})");
}

// The start check refuses a missing helper, and then a helper that differs from the program by a
// single trailing byte; no state folder is created for that one. With an identical helper but the
// timer link removed, it reports the disabled text, and health reports disabled. Only after
// re-registering does the task start.
TEST(UpdateCommands, StartCheckRunsOnlyTheSameProgramsTask) {
    UpdateInstallation i;
    EXPECT_EQ(i.start(), "安装文件缺失。");

    write_file(i.helper(), "#!/bin/sh\necho ran > \"$0.ran\"\n#");
    i.register_task();
    EXPECT_EQ(i.start(), k_text_updater_differs);
    // The state folder is missing, so the mismatched helper was refused before the task was
    // touched.
    EXPECT_FALSE(fs::exists(i.temp / "state"));

    i.copy_helper();
    fs::remove(i.temp / "units" / update::k_task_wants_folder / update::k_task_timer);
    EXPECT_EQ(i.start(), update::k_task_disabled_message);
    EXPECT_EQ(json::to_compact(read_system_update_task_health(i.context)),
              R"({"lastResult":267011,"state":"disabled"})");

    i.register_task();
    EXPECT_EQ(i.start(), "<started>");
    const fs::path ran = i.helper().string() + ".ran";
    // The script runs outside the test's control, so the loop polls for up to 400 rounds of 25 ms,
    // about ten seconds, for its marker file.
    for (int n = 0; n < 400 && !fs::exists(ran); ++n) {
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(fs::exists(ran));
}

// Health for a task that was never registered is unavailable, with a detail text and a null last
// result. A bare executable name with no folder part makes status fail with the invalid-folder
// text.
TEST(UpdateCommands, HealthOfAMissingTaskIsUnavailable) {
    UpdateInstallation i;
    EXPECT_EQ(
        json::to_compact(read_system_update_task_health(i.context)),
        R"({"detail":"UPDATE_TASK_OPEN：0x80070002","lastResult":null,"state":"unavailable"})");
    i.context.executable = "Orvane";
    EXPECT_EQ(i.status(), update::k_text_install_folder_invalid);
}

// Until UpdateSettings are managed, each of the three commands is refused with the unmanaged-state
// text. Once default settings are managed, status reads pending, because no updater folder sits
// beside the test program.
TEST(UpdateCommands, StatusThroughTheDispatcherBesideTheTestProgram) {
    platform::ShellHooks hooks;
    hooks.command_handler = guard_window_commands;
    testing::TestShell shell(hooks);
    // Without the shared settings no update command runs.
    for (const char* command : {"read_system_update_status", "read_system_update_task_health",
                                "start_system_update_check"}) {
        EXPECT_EQ(shell.invoke_and_wait("main", command),
                  (platform::Answer{platform::Answer::Kind::Rejected,
                                    records::unmanaged_state_text(command, "UpdateSettings")}));
    }
    // The test program's folder holds no "updater" folder: no run has written a status.
    shell.manage(std::make_shared<update::UpdateSettings>());
    EXPECT_EQ(shell.invoke_and_wait("main", "read_system_update_status"),
              (platform::Answer{platform::Answer::Kind::Resolved, R"({"phase":"pending"})"}));
}

// On success the shell is asked to open the site origin with "#download" appended. When the opener
// fails, the error names the host without its scheme, and nothing is recorded as opened.
TEST(UpdateCommands, DownloadPageOpensTheSiteOrSaysWhereToGo) {
    platform::ShellHooks hooks;
    hooks.command_handler = guard_window_commands;
    testing::TestShell shell(hooks);
    EXPECT_EQ(shell.invoke_and_wait("main", "open_update_download_page"),
              (platform::Answer{platform::Answer::Kind::Resolved, "null"}));
    EXPECT_EQ(shell.opened(), std::vector<std::string>{std::string(site_origin()) + "/#download"});

    testing::TestShell refusing(hooks);
    refusing.fail_opener("no browser");
    auto opened = open_update_download_page(refusing, "https://www.example.test");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "无法打开浏览器，请手动访问 www.example.test 下载最新安装包。");
    EXPECT_TRUE(refusing.opened().empty());
}

// An installation whose "Orvane" and updater copy are the recorder, so the watcher that arming
// starts writes down its arguments and ends.
struct RelaunchInstallation {
    TempDir temp;
    fs::path folder = temp / "Orvane";
    fs::path helper = folder / "updater" / "OrvaneUpdater-1.11.8";
    update::RelaunchContext context;

    // Both the program and its updater copy are the recorder, so whichever one the watcher launch
    // uses leaves a record next to the helper.
    RelaunchInstallation() {
        fs::create_directories(helper.parent_path());
        for (const fs::path& path : {folder / "Orvane", helper}) {
            fs::copy_file(ORVANE_TEST_RECORDER, path);
        }
        context.executable = (folder / "Orvane").string();
        context.running_image = context.executable;
        context.services_session = [] {
            return false;
        };
    }
    // The watcher's arguments after "--since <ms>", once it has recorded them.
    std::string watcher_flags() {
        // Waits up to about ten seconds, 400 rounds of 25 ms, for the recorder's file beside the
        // helper.
        const fs::path record = helper.string() + ".record";
        for (int n = 0; n < 400 && !fs::exists(record); ++n) {
            std::this_thread::sleep_for(25ms);
        }
        if (!fs::exists(record)) {
            return "<not started>";
        }
        std::string text = read_file(record);
        // The record is removed so the next case waits for a fresh one and cannot read this one.
        fs::remove(record);
        const std::size_t since = text.find("arg=--since\n");
        if (since == std::string::npos) {
            return "<malformed record>";
        }
        // Skips the 12-character "arg=--since\n" line and the value line after it. For example,
        // "arg=--since\narg=5\narg=--classroom-background\n" leaves
        // "arg=--classroom-background\n".
        text = text.substr(text.find('\n', since + 12) + 1);
        return text;
    }
};

// Arming succeeds and returns true in all four cases, but only a main window known to be hidden
// adds the background flag. A shown window, no main window, or a failed visibility query all
// relaunch without it.
TEST(UpdateCommands, RelaunchIsInTheBackgroundOnlyForAHiddenMainWindow) {
    RelaunchInstallation i;
    const auto now = static_cast<std::uint64_t>(system_clock().unix_millis());
    const struct {
        const char* name;
        std::optional<bool> visible; // none: no main window
        bool visibility_fails;
        std::string flags;
    } cases[] = {
        {"hidden", false, false, "arg=--classroom-background\n"},
        {"shown", true, false, ""},
        {"no main window", std::nullopt, false, ""},
        {"visibility unknown", false, true, ""},
    };
    for (const auto& c : cases) {
        testing::TestShell shell;
        if (c.visible) {
            shell.add_window("main", *c.visible);
        }
        if (c.visibility_fails) {
            shell.fail_operation("is_visible", "main", "gone");
        }
        // The target 1.12.0 is newer than the running 1.11.8, and the current time is passed as
        // the start point.
        auto armed = arm_update_relaunch(shell, "1.12.0", now, i.context, "1.11.8");
        ASSERT_TRUE(armed) << c.name << ": " << armed.error().text;
        EXPECT_TRUE(*armed) << c.name;
        EXPECT_EQ(i.watcher_flags(), c.flags) << c.name;
    }
}

TEST(UpdateCommands, RelaunchThroughTheDispatcher) {
    platform::ShellHooks hooks;
    hooks.command_handler = guard_window_commands;
    testing::TestShell shell(hooks);
    shell.add_window("main", false);
    auto settings = std::make_shared<update::UpdateSettings>();
    settings->program_version = "1.11.8";
    shell.manage(settings);
    using Kind = platform::Answer::Kind;
    // Sends targetVersion and since as raw JSON values, so wrongly typed arguments can reach the
    // command's decoder.
    const auto call = [&](json::Value target, json::Value since) {
        return shell.invoke_and_wait("main", "arm_update_relaunch",
                                     json::Value(json::Object{{"targetVersion", std::move(target)},
                                                              {"since", std::move(since)}}));
    };
    // Builds the expected error by running the same decoder directly, so the test follows the
    // decoder's wording instead of copying it.
    const auto since_error = [](std::string_view wrong) {
        auto text = records::decode_argument<std::uint64_t>(
            json::Value(json::Object{{"since", json::parse_json_value_from_text(wrong).value()}}),
            "arm_update_relaunch", "since");
        return text ? std::string("<decoded>") : text.error().text;
    };
    // Nothing newer to wait for: false, before anything else is looked at.
    EXPECT_EQ(call("1.11.8", 0), (platform::Answer{Kind::Resolved, "false"}));
    EXPECT_EQ(call("latest", 0), (platform::Answer{Kind::Resolved, "false"}));
    // The running version is the settings' one.
    settings->program_version = "1.12.0";
    EXPECT_EQ(call("1.12.0", 0), (platform::Answer{Kind::Resolved, "false"}));
    settings->program_version = "1.11.8";
    // A time from long ago is refused (this test program has no updater copy beside it
    // either; the window is checked first).
    EXPECT_EQ(call("1.12.0", 0),
              (platform::Answer{Kind::Rejected, update::k_text_relaunch_refused}));
    // A since value given as a string, a negative number or a fraction is refused with the
    // decoder's own text, and so is a numeric target version.
    EXPECT_EQ(call("1.12.0", "1"), (platform::Answer{Kind::Rejected, since_error("\"1\"")}));
    EXPECT_EQ(call("1.12.0", -1), (platform::Answer{Kind::Rejected, since_error("-1")}));
    EXPECT_EQ(call("1.12.0", 1.5), (platform::Answer{Kind::Rejected, since_error("1.5")}));
    EXPECT_EQ(call(12, 1), (platform::Answer{Kind::Rejected,
                                             records::decode_argument<std::string>(
                                                 json::Value(json::Object{{"targetVersion", 12}}),
                                                 "arm_update_relaunch", "targetVersion")
                                                 .error()
                                                 .text}));
    // Makes sure that -1 really fails to decode, so the comparison above checks a true error text
    // and not the placeholder.
    EXPECT_NE(since_error("-1"), "<decoded>");
}

} // namespace
} // namespace orvane::app

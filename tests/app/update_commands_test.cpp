#include "app/command_guard.h"
#include "app/dispatcher.h"
#include "app/update_commands.h"
#include "installer/updater_helper.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"
#include "update/updater_files.h"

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
    TempDir temp;
    fs::path folder = temp / "Orvane";
    UpdateCommandContext context;

    UpdateInstallation() {
        fs::create_directories(folder / "updater");
        ::chmod(folder.c_str(), 0755);
        write_file(folder / "Orvane", "#!/bin/sh\necho ran > \"$0.ran\"\n");
        fs::permissions(folder / "Orvane", fs::perms(0755));
        context.executable = (folder / "Orvane").string();
        context.version = "1.11.8";
        const std::string units = (temp / "units").string();
        const std::string state = (temp / "state").string();
        context.task_place = [units, state](uid_t owner) -> Result<update::UpdateTaskPlace> {
            update::UpdateTaskPlace place;
            place.unit_folder = units;
            place.state_folder = state;
            place.owner = owner;
            return place;
        };
    }
    fs::path helper() const { return folder / "updater" / "OrvaneUpdater-1.11.8"; }
    void copy_helper() {
        fs::copy_file(folder / "Orvane", helper(), fs::copy_options::overwrite_existing);
    }
    void register_task() {
        auto place = context.task_place(::geteuid());
        ASSERT_TRUE(place);
        auto registered = update::register_update_task(helper().string(), *place);
        ASSERT_TRUE(registered) << registered.error().text;
    }
    std::string status() const {
        auto value = read_system_update_status(context);
        return value ? json::to_compact(*value) : value.error().text;
    }
    std::string start() const {
        auto started = run_update_task_now(context);
        return started ? "<started>" : started.error().text;
    }
};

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
    fs::remove_all(i.folder / "updater");
    EXPECT_EQ(i.status(), R"({"phase":"pending"})");
}

TEST(UpdateCommands, StartCheckRunsOnlyTheSameProgramsTask) {
    UpdateInstallation i;
    EXPECT_EQ(i.start(), "安装文件缺失。");

    write_file(i.helper(), "#!/bin/sh\necho ran > \"$0.ran\"\n#");
    i.register_task();
    EXPECT_EQ(i.start(), k_text_updater_differs);
    EXPECT_FALSE(fs::exists(i.temp / "state"));

    i.copy_helper();
    fs::remove(i.temp / "units" / update::k_task_wants_folder / update::k_task_timer);
    EXPECT_EQ(i.start(), update::k_task_disabled_message);
    EXPECT_EQ(json::to_compact(read_system_update_task_health(i.context)),
              R"({"lastResult":267011,"state":"disabled"})");

    i.register_task();
    EXPECT_EQ(i.start(), "<started>");
    const fs::path ran = i.helper().string() + ".ran";
    for (int n = 0; n < 400 && !fs::exists(ran); ++n) {
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(fs::exists(ran));
}

TEST(UpdateCommands, HealthOfAMissingTaskIsUnavailable) {
    UpdateInstallation i;
    EXPECT_EQ(
        json::to_compact(read_system_update_task_health(i.context)),
        R"({"detail":"UPDATE_TASK_OPEN：0x80070002","lastResult":null,"state":"unavailable"})");
    i.context.executable = "Orvane";
    EXPECT_EQ(i.status(), update::k_text_install_folder_invalid);
}

TEST(UpdateCommands, StatusThroughTheDispatcherBesideTheTestProgram) {
    // The test program's folder holds no "updater" folder: no run has written a status.
    platform::ShellHooks hooks;
    hooks.command_handler = guard_window_commands;
    testing::TestShell shell(hooks);
    EXPECT_EQ(shell.invoke_and_wait("main", "read_system_update_status"),
              (platform::Answer{platform::Answer::Kind::Resolved, R"({"phase":"pending"})"}));
}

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

} // namespace
} // namespace orvane::app

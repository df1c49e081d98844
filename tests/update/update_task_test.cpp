#include "testing/temp_dir.h"
#include "update/update_task.h"

#include "json/writer.h"
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t k_now_ms = 1'750'000'000'000; // 2025-06-15 15:06:40 UTC

// A file-backed task place in a temp folder, and an updater copy that is a small script.
struct TaskFixture {
    TempDir temp;
    ManualClock clock{k_now_ms};
    UpdateTaskPlace place;
    fs::path updater;

    explicit TaskFixture(const std::string& folder_name = "updater",
                         const std::string& script = "exit 0") {
        place.unit_folder = (temp / "units").string();
        place.state_folder = (temp / "state").string();
        place.owner = ::geteuid();
        place.clock = &clock;
        fs::create_directories(temp / folder_name);
        updater = temp / folder_name / "OrvaneUpdater-1.11.8";
        set_script(script);
    }
    void set_script(const std::string& body) {
        write_file(updater, "#!/bin/sh\n" + body + "\n");
        fs::permissions(updater, fs::perms(0755));
    }
    fs::path service() const { return fs::path(place.unit_folder) / k_task_service; }
    fs::path timer() const { return fs::path(place.unit_folder) / k_task_timer; }
    fs::path result() const {
        return fs::path(place.state_folder) / (std::string(k_task_service) + ".last-result");
    }
    std::string health() const { return json::to_compact(query_update_task_status(place)); }
    // Waits (bounded) for the supervisor to record an outcome other than "running".
    std::string wait_for_result() const {
        for (int i = 0; i < 400; ++i) {
            if (fs::exists(result()) &&
                read_file(result()) != std::to_string(k_task_result_running)) {
                return read_file(result());
            }
            std::this_thread::sleep_for(25ms);
        }
        return "<no result>";
    }
};

std::string outcome(const Result<void>& result) {
    return result ? "<ok>" : result.error().text;
}

TEST(UpdateTask, RegistersFixedUnitsAndMovesTheBoundary) {
    TaskFixture f;
    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_EQ(read_file(f.service()),
              "[Unit]\nDescription=Orvane后台签名更新\n\n[Service]\nType=oneshot\nExecStart=\"" +
                  f.updater.string() +
                  "\" --orvane-system-update\nTimeoutStartSec=20min\nKillMode=process\n"
                  "SendSIGKILL=no\nRestart=on-failure\nRestartSec=5min\n");
    EXPECT_EQ(read_file(f.timer()),
              "[Unit]\nDescription=Orvane后台签名更新\n\n[Timer]\nOnBootSec=0\n"
              "OnCalendar=2025-06-15 15:07:40 UTC\nOnUnitActiveSec=4h\nPersistent=true\n\n"
              "[Install]\nWantedBy=timers.target\n");
    EXPECT_EQ(fs::status(f.service()).permissions(), fs::perms(0644));
    EXPECT_TRUE(fs::is_symlink(fs::path(f.place.unit_folder) / k_task_wants_folder / k_task_timer));
    EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)), "<ok>");

    f.clock.advance(1h);
    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_NE(read_file(f.timer()).find("OnCalendar=2025-06-15 16:07:40 UTC\n"), std::string::npos);
    EXPECT_EQ(timer_unit_text(0, true).find("OnStartupSec=0\n") != std::string::npos, true);
}

TEST(UpdateTask, PathWithBlankPercentDollarAndBackslashRoundTrips) {
    // A double quote cannot reach a unit: the path rules refuse it as an alias character.
    TaskFixture quoted("up\"date");
    EXPECT_EQ(outcome(register_update_task(quoted.updater.string(), quoted.place)),
              "UPDATE_PATH_ALIAS_REJECTED");
    TaskFixture f("up date %h $HOME \\b");
    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_NE(read_file(f.service())
                  .find(R"(ExecStart=")" + (f.temp.path() / R"(up date %%h $$HOME \\b)").string() +
                        R"(/OrvaneUpdater-1.11.8" --orvane-system-update)"),
              std::string::npos);
    EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)), "<ok>");
}

void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = read_file(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    write_file(file, text);
}

TEST(UpdateTask, TamperedUnitsGetTheirCodeAndNeverRun) {
    const struct {
        const char* name;
        std::function<void(TaskFixture&)> tamper;
        std::string expected;
    } cases[] = {
        {"untouched", [](TaskFixture&) {}, "<ok>"},
        {"foreign owner",
         [](TaskFixture& f) { ASSERT_EQ(::chown(f.service().c_str(), 4242, 0), 0); },
         k_task_untrusted_owner},
        {"ACL naming a user",
         [](TaskFixture& f) {
             const std::uint8_t acl[] = {
                 2, 0,    0,    0,    1,    0,    6,    0, 0xff, 0xff, 0xff, 0xff, 2,    0,    4,
                 0, 0x92, 0x10, 0,    0,    4,    0,    4, 0,    0xff, 0xff, 0xff, 0xff, 0x10, 0,
                 4, 0,    0xff, 0xff, 0xff, 0xff, 0x20, 0, 4,    0,    0xff, 0xff, 0xff, 0xff};
             ASSERT_EQ(::setxattr(f.timer().c_str(), "system.posix_acl_access", acl, sizeof acl, 0),
                       0);
         },
         k_task_unknown_principal},
        {"writable by others",
         [](TaskFixture& f) { fs::permissions(f.service(), fs::perms(0646)); },
         k_task_excess_permission},
        {"writable by a user group",
         [](TaskFixture& f) {
             ASSERT_EQ(::chown(f.service().c_str(), ::geteuid(), 4242), 0);
             fs::permissions(f.service(), fs::perms(0664));
         },
         k_task_excess_permission},
        {"not readable by others",
         [](TaskFixture& f) { fs::permissions(f.timer(), fs::perms(0640)); },
         k_task_missing_permission},
        {"runs as another user",
         [](TaskFixture& f) {
             replace_in(f.service(), "Type=oneshot\n", "Type=oneshot\nUser=nobody\n");
         },
         k_task_principal_mismatch},
        {"dynamic user",
         [](TaskFixture& f) {
             replace_in(f.service(), "Type=oneshot\n", "Type=oneshot\nDynamicUser=yes\n");
         },
         k_task_principal_mismatch},
        {"a second command",
         [](TaskFixture& f) {
             replace_in(f.service(), "Type=oneshot\n", "Type=oneshot\nExecStartPre=/bin/true\n");
         },
         k_task_action_count},
        {"another executable",
         [](TaskFixture& f) {
             write_file(f.temp / "other", "#!/bin/sh\n");
             replace_in(f.service(), f.updater.string(), (f.temp / "other").string());
         },
         k_task_action_mismatch},
        {"an extra blank",
         [](TaskFixture& f) {
             replace_in(f.service(), " --orvane-system-update", "  --orvane-system-update");
         },
         k_task_action_mismatch},
        {"unquoted command",
         [](TaskFixture& f) {
             replace_in(f.service(), "\"" + f.updater.string() + "\"", f.updater.string());
         },
         k_task_action_mismatch},
        {"a specifier in the path",
         [](TaskFixture& f) { replace_in(f.service(), "OrvaneUpdater", "%hOrvaneUpdater"); },
         k_task_action_mismatch},
        {"working directory elsewhere",
         [](TaskFixture& f) {
             replace_in(f.service(), "Type=oneshot\n",
                        "Type=oneshot\nWorkingDirectory=" + f.temp.path().string() + "\n");
         },
         k_task_working_directory_mismatch},
        {"working directory of the updater, written with a trailing separator",
         [](TaskFixture& f) {
             replace_in(f.service(), "Type=oneshot\n",
                        "Type=oneshot\nWorkingDirectory=" + f.updater.parent_path().string() +
                            "/\n");
         },
         "<ok>"},
        {"unit replaced by a link",
         [](TaskFixture& f) {
             fs::rename(f.service(), f.temp / "moved");
             fs::create_symlink(f.temp / "moved", f.service());
         },
         "UPDATE_TASK_INSPECT：0x80070028"},
        {"NUL in the text",
         [](TaskFixture& f) {
             replace_in(f.service(), "Type=oneshot", std::string("Type=one\0shot", 13));
         },
         k_task_text_nul},
        {"not UTF-8", [](TaskFixture& f) { replace_in(f.service(), "Type=oneshot", "Type=\xff"); },
         k_task_text_encoding},
        {"over 64 KiB",
         [](TaskFixture& f) {
             replace_in(f.service(), "Type=oneshot\n",
                        "Type=oneshot\n#" + std::string(65'536, 'x') + "\n");
         },
         k_task_text_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskFixture f("updater", "echo ran >> \"$0.ran\"");
        ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
        c.tamper(f);
        EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)), c.expected);
        if (c.expected != "<ok>") {
            EXPECT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)),
                      c.expected);
            EXPECT_FALSE(fs::exists(f.result()));
        }
    }
}

TEST(UpdateTask, HealthDeletionAndTheDisabledTask) {
    TaskFixture f;
    EXPECT_EQ(
        f.health(),
        R"({"detail":"UPDATE_TASK_OPEN：0x80070002","lastResult":null,"state":"unavailable"})");
    EXPECT_EQ(outcome(delete_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)),
              "UPDATE_TASK_OPEN：0x80070002");

    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_EQ(f.health(), R"({"lastResult":267011,"state":"ready"})");
    fs::remove(fs::path(f.place.unit_folder) / k_task_wants_folder / k_task_timer);
    EXPECT_EQ(f.health(), R"({"lastResult":267011,"state":"disabled"})");
    EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)), k_task_disabled);
    EXPECT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)),
              k_task_disabled_message);

    // Another installation's task stays, with that installation's error.
    TaskFixture other("elsewhere");
    EXPECT_EQ(outcome(delete_update_task(other.updater.string(), f.place)), k_task_action_mismatch);
    EXPECT_TRUE(fs::exists(f.service()));
    EXPECT_EQ(outcome(delete_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_FALSE(fs::exists(f.service()));
    EXPECT_FALSE(fs::exists(f.timer()));
}

TEST(UpdateTask, TaskWhoseCommandIsGoneIsDisabledNotKept) {
    TaskFixture f;
    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    const fs::path link = fs::path(f.place.unit_folder) / k_task_wants_folder / k_task_timer;
    TaskFixture next("updater-next");
    fs::remove(f.updater);
    EXPECT_EQ(outcome(delete_update_task(next.updater.string(), f.place)),
              "UPDATE_TASK_EXECUTABLE：No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(f.service()));
}

TEST(UpdateTask, RunsRecordsIgnoresASecondStartAndStopsPolitely) {
    {
        TaskFixture f("updater", "exit 3");
        ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
        ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        EXPECT_EQ(f.wait_for_result(), "3");
        EXPECT_EQ(f.health(), R"({"lastResult":3,"state":"ready"})");
    }
    {
        // The run waits for "go"; a second start meanwhile is ignored.
        TaskFixture f("updater", "echo started >> \"$0.runs\"\n"
                                 "while [ ! -e \"$0.go\" ]; do sleep 0.02; done\nexit 0");
        ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
        ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        for (int i = 0; i < 400 && !fs::exists(f.updater.string() + ".runs"); ++i) {
            std::this_thread::sleep_for(25ms);
        }
        EXPECT_EQ(f.health(), R"({"lastResult":267009,"state":"ready"})");
        ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        write_file(f.updater.string() + ".go", "");
        EXPECT_EQ(f.wait_for_result(), "0");
        EXPECT_EQ(read_file(f.updater.string() + ".runs"), "started\n");
    }
    {
        TaskFixture f("updater", "trap 'echo stopped > \"$0.stopped\"; exit 5' TERM\n"
                                 "while true; do sleep 0.02; done");
        f.place.run_limit = 200ms;
        ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
        ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        EXPECT_EQ(f.wait_for_result(), "5");
        EXPECT_EQ(read_file(f.updater.string() + ".stopped"), "stopped\n");
    }
}

} // namespace
} // namespace orvane::update

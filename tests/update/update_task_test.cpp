/*
 * Exercises the file-backed update task end to end: registering fixed service and timer unit
 * texts, inspecting them for tampering, disabling and deleting them, reporting health, and running
 * the updater under a supervisor with retries, a run limit and a clean set of inherited
 * descriptors and memory. Each test builds a TaskFixture whose place points at its own temp unit
 * and state folders and a manual clock, with a small shell script as the updater copy.
 * Registration must come before check or require, and require also starts a run. That run's
 * outcome lands in the last-result file that tests poll. Tests and scripts signal each other
 * through files beside the script, named from `$0` with a suffix such as `.runs` or `.go`.
 */
#include "platform/linux/task_supervisor.h"
#include "platform/single_instance.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"
#include "update/update_task.h"

#include "json/writer.h"
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
        // Unit and state folders are only paths here; the tests expect registration itself to
        // create them, with the modes checked under a strict umask.
        place.unit_folder = (temp / "units").string();
        place.state_folder = (temp / "state").string();
        place.owner = ::geteuid();
        // The place holds a pointer to this fixture's own clock, so a copy of the fixture would
        // keep pointing at the source's clock; fixtures are only built in place.
        place.clock = &clock;
        // A failed run is not retried here: the retries' own test sets them.
        place.retries = 0;
        fs::create_directories(temp / folder_name);
        // The executable sits in a folder named by the caller, so that folder name ends up inside
        // ExecStart and the path-quoting cases can vary it.
        updater = temp / folder_name / "OrvaneUpdater-1.11.8";
        set_script(script);
    }
    void set_script(const std::string& body) {
        write_file(updater, "#!/bin/sh\n" + body + "\n");
        // Without the execute bits the supervisor could not start the script, and registration's
        // executable check would see a plain file.
        fs::permissions(updater, fs::perms(0755));
    }
    fs::path service() const { return fs::path(place.unit_folder) / k_task_service; }
    fs::path timer() const { return fs::path(place.unit_folder) / k_task_timer; }
    fs::path result() const {
        // The supervisor records each outcome here as bare text, for example "3" after `exit 3`,
        // which is what wait_for_result compares against.
        return fs::path(place.state_folder) / (std::string(k_task_service) + ".last-result");
    }
    std::string health() const { return json::to_compact(query_update_task_status(place)); }
    // Waits (bounded) for the supervisor to record an outcome other than "running".
    std::string wait_for_result() const {
        // 400 polls of 25 ms give up after about ten seconds and return a marker that no expected
        // outcome matches, so a hung run fails the test instead of blocking it.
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
    // Turning a Result into "<ok>" or its error text lets EXPECT_EQ print the actual error code
    // when a case fails.
    return result ? "<ok>" : result.error().text;
}

TEST(UpdateTask, RegistersFixedUnitsAndMovesTheBoundary) {
    TaskFixture f;
    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    // The service text is compared byte for byte, so any change to unit wording, order or a
    // setting must change this expectation too.
    EXPECT_EQ(read_file(f.service()),
              "[Unit]\nDescription=Orvane后台签名更新\nStartLimitIntervalSec=2h\n"
              "StartLimitBurst=4\n\n[Service]\nType=oneshot\nExecStart=\"" +
                  f.updater.string() +
                  "\" --orvane-system-update\nTimeoutStartSec=20min\nKillMode=process\n"
                  "SendSIGKILL=no\nRestart=on-failure\nRestartSec=5min\n");
    // The calendar boundary is one minute past the fixture clock; advancing the clock by an hour
    // and registering again moves it to one minute past the new time.
    EXPECT_EQ(read_file(f.timer()),
              "[Unit]\nDescription=Orvane后台签名更新\n\n[Timer]\nOnBootSec=0\n"
              "OnCalendar=2025-06-15 15:07:40 UTC\nOnUnitActiveSec=4h\nPersistent=true\n\n"
              "[Install]\nWantedBy=timers.target\n");
    EXPECT_EQ(fs::status(f.service()).permissions(), fs::perms(0644));
    // A link to the timer inside the wants folder is what makes the task enabled;
    // HealthDeletionAndTheDisabledTask removes it to get the disabled state.
    EXPECT_TRUE(fs::is_symlink(fs::path(f.place.unit_folder) / k_task_wants_folder / k_task_timer));
    EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)), "<ok>");

    f.clock.advance(1h);
    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_NE(read_file(f.timer()).find("OnCalendar=2025-06-15 16:07:40 UTC\n"), std::string::npos);
    // The timer text builder is called directly here, without registering, for the form that
    // carries the startup line.
    EXPECT_EQ(timer_unit_text(0, true).find("OnStartupSec=0\n") != std::string::npos, true);
}

// Whether the service manager's own checker accepts the registered units; none when this
// machine has no checker.
std::optional<std::string> manager_verdict(const TaskFixture& f) {
    // Without an executable systemd-analyze there is nothing to ask, and callers then skip the
    // verdict instead of failing.
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) {
        return std::nullopt;
    }
    const auto run =
        testing::run_process("/usr/bin/systemd-analyze",
                             {"verify", "--man=no", f.service().string(), f.timer().string()});
    // A refused verify returns its combined output, so the failed expectation shows the manager's
    // own complaint.
    return run.exit_code == 0 ? std::string("<accepted>") : run.out + run.err;
}

struct UnitPathCase {
    const char* folder;
    // The folder column is the raw directory name; this column is what ExecStart must read once
    // quoted, for example "%h and 100%" becomes "%%h and 100%%" while `$` signs pass unchanged.
    const char* exec_path; // as ExecStart writes the folder; empty: registration is refused
};
const UnitPathCase k_unit_paths[] = {
    {"up date", "up date"},
    {"%h and 100%", "%%h and 100%%"},
    {"$HOME and ${HOME} $$", "$HOME and ${HOME} $$"},
    {"课件 ü", "课件 ü"},
    {"semi;colon", "semi;colon"},
    {"back\\slash", ""},
    {"it's", ""},
    {"tab\there", ""},
};

TEST(UpdateTask, UnitPathsAreQuotedAsTheServiceManagerReadsThem) {
    // A double quote cannot reach a unit: the path rules refuse it as an alias character.
    TaskFixture quoted("up\"date");
    // The quote check runs before any unit is written, so this fixture's folders stay empty.
    EXPECT_EQ(outcome(register_update_task(quoted.updater.string(), quoted.place)),
              "UPDATE_PATH_ALIAS_REJECTED");
    for (const UnitPathCase& c : k_unit_paths) {
        SCOPED_TRACE(c.folder);
        TaskFixture f(c.folder);
        const auto registered = register_update_task(f.updater.string(), f.place);
        // An empty expected path marks the folders that registration must refuse, leaving no
        // service file behind.
        if (*c.exec_path == '\0') {
            // The manager refuses to start such an executable at all.
            EXPECT_EQ(outcome(registered), "UPDATE_TASK_REGISTER：0x80070016");
            EXPECT_FALSE(fs::exists(f.service()));
            continue;
        }
        ASSERT_EQ(outcome(registered), "<ok>");
        // The expected line is rebuilt from the temp path plus the escaped folder, so only the
        // escaping of the folder part is under test.
        EXPECT_NE(read_file(f.service())
                      .find("ExecStart=\"" + (f.temp.path() / c.exec_path).string() +
                            "/OrvaneUpdater-1.11.8\" --orvane-system-update\n"),
                  std::string::npos)
            << read_file(f.service());
        EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        // The manager's verdict is an extra check that only machines with the checker can make.
        if (const auto verdict = manager_verdict(f)) {
            EXPECT_EQ(*verdict, "<accepted>");
        }
    }
}

// A failed ASSERT in this void helper returns only from the helper, leaving the file unchanged;
// the caller's test goes on and fails at its own check.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = read_file(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    // Only the first occurrence is replaced, which is enough since each tampering marker appears
    // once in the registered service text.
    text.replace(at, from.size(), to);
    write_file(file, text);
}

TEST(UpdateTask, TamperedUnitsGetTheirCodeAndNeverRun) {
    // Each case tampers with freshly registered units after registration, then names the one code
    // that inspection must report.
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
             // The raw attribute goes on the timer, not the service, so inspection must cover both
             // units.
             ASSERT_EQ(::setxattr(f.timer().c_str(), "system.posix_acl_access", acl, sizeof acl, 0),
                       0);
         },
         k_task_unknown_principal},
        {"writable by others",
         [](TaskFixture& f) { fs::permissions(f.service(), fs::perms(0646)); },
         k_task_excess_permission},
        {"writable by a user group",
         [](TaskFixture& f) {
             // Keeping this user as owner isolates the group: only the group-writable bit set next
             // should make the unit refused.
             ASSERT_EQ(::chown(f.service().c_str(), ::geteuid(), 4242), 0);
             fs::permissions(f.service(), fs::perms(0664));
         },
         k_task_excess_permission},
        {"not readable by others",
         [](TaskFixture& f) { fs::permissions(f.timer(), fs::perms(0640)); },
         k_task_missing_permission},
        {"runs as another user",
         [](TaskFixture& f) {
             // A User= line makes the run take another identity even though ExecStart is
             // unchanged, so inspection reads settings beyond the command line.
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
             // The other script exists and is executable-looking, so the refusal comes from the
             // command not naming this installation's updater, not from a missing file.
             replace_in(f.service(), f.updater.string(), (f.temp / "other").string());
         },
         k_task_action_mismatch},
        {"an extra blank",
         [](TaskFixture& f) {
             // A single extra blank is enough to be refused, so inspection compares the command
             // text exactly, not split into words.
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
             // This case is accepted, so the working directory is compared as a path, where a
             // trailing separator names the same folder.
             replace_in(f.service(), "Type=oneshot\n",
                        "Type=oneshot\nWorkingDirectory=" + f.updater.parent_path().string() +
                            "/\n");
         },
         "<ok>"},
        {"unit replaced by a link",
         [](TaskFixture& f) {
             fs::rename(f.service(), f.temp / "moved");
             // The link points at the real unit text, so the refusal comes from the link itself,
             // not from its content.
             fs::create_symlink(f.temp / "moved", f.service());
         },
         "UPDATE_TASK_INSPECT：0x80070028"},
        {"NUL in the text",
         [](TaskFixture& f) {
             // The explicit length of 13 keeps the embedded NUL; a plain literal would end the
             // string at it.
             replace_in(f.service(), "Type=oneshot", std::string("Type=one\0shot", 13));
         },
         k_task_text_nul},
        {"not UTF-8", [](TaskFixture& f) { replace_in(f.service(), "Type=oneshot", "Type=\xff"); },
         k_task_text_encoding},
        {"over 64 KiB",
         [](TaskFixture& f) {
             // 65,536 comment characters on top of the existing text take the unit past 64 KiB,
             // whatever else it holds.
             replace_in(f.service(), "Type=oneshot\n",
                        "Type=oneshot\n#" + std::string(65'536, 'x') + "\n");
         },
         k_task_text_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script appends a line whenever it runs; for the refused cases an absent result file
        // shows that require started nothing.
        TaskFixture f("updater", "echo ran >> \"$0.ran\"");
        ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
        c.tamper(f);
        EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)), c.expected);
        if (c.expected != "<ok>") {
            // Require must report the same code as check for every tampered case and must not
            // start the run.
            EXPECT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)),
                      c.expected);
            EXPECT_FALSE(fs::exists(f.result()));
        }
    }
}

TEST(UpdateTask, HealthDeletionAndTheDisabledTask) {
    TaskFixture f;
    // Before any registration, health reports the open error with no last result.
    EXPECT_EQ(
        f.health(),
        R"({"detail":"UPDATE_TASK_OPEN：0x80070002","lastResult":null,"state":"unavailable"})");
    // Deleting a task that was never registered still succeeds.
    EXPECT_EQ(outcome(delete_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)),
              "UPDATE_TASK_OPEN：0x80070002");

    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    EXPECT_EQ(f.health(), R"({"lastResult":267011,"state":"ready"})");
    // Removing only the wants link leaves both unit files, so health can tell a disabled task from
    // a missing one.
    fs::remove(fs::path(f.place.unit_folder) / k_task_wants_folder / k_task_timer);
    EXPECT_EQ(f.health(), R"({"lastResult":267011,"state":"disabled"})");
    EXPECT_EQ(outcome(check_update_task_enabled(f.updater.string(), f.place)), k_task_disabled);
    // Require reports a message distinct from check's code for the disabled task.
    EXPECT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)),
              k_task_disabled_message);

    // Another installation's task stays, with that installation's error.
    TaskFixture other("elsewhere");
    // A delete from another installation's updater path is refused with the mismatch code and
    // leaves this task's units in place.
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
    // With the registered command gone, the task cannot be matched to any installation; deleting
    // from a new copy then unlinks the timer but keeps the service file and reports the missing
    // executable.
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
        // A nonzero exit is recorded as is, and health still reports the task ready with that
        // result.
        EXPECT_EQ(f.wait_for_result(), "3");
        EXPECT_EQ(f.health(), R"({"lastResult":3,"state":"ready"})");
    }
    {
        // The run waits for "go"; a second start meanwhile is ignored.
        TaskFixture f("updater", "echo started >> \"$0.runs\"\n"
                                 "while [ ! -e \"$0.go\" ]; do sleep 0.02; done\nexit 0");
        ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
        ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        // Health is read only once the script has logged its start, so it reflects a run in
        // progress.
        for (int i = 0; i < 400 && !fs::exists(f.updater.string() + ".runs"); ++i) {
            std::this_thread::sleep_for(25ms);
        }
        EXPECT_EQ(f.health(), R"({"lastResult":267009,"state":"ready"})");
        // This second start, while the first run waits, must still succeed yet start nothing; the
        // single "started" line shows it.
        ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        write_file(f.updater.string() + ".go", "");
        EXPECT_EQ(f.wait_for_result(), "0");
        EXPECT_EQ(read_file(f.updater.string() + ".runs"), "started\n");
    }
    {
        TaskFixture f("updater", "trap 'echo stopped > \"$0.stopped\"; exit 5' TERM\n"
                                 "while true; do sleep 0.02; done");
        // Past the run limit, the script's TERM trap writes its marker and exits 5, so the
        // recorded 5 shows the run was stopped by a signal it could handle.
        f.place.run_limit = 200ms;
        ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
        ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        EXPECT_EQ(f.wait_for_result(), "5");
        EXPECT_EQ(read_file(f.updater.string() + ".stopped"), "stopped\n");
    }
}

// Registered and run by root under a strict umask, the task is still one that users' programs
// can inspect and whose last result they can read.
TEST(UpdateTask, AStrictUmaskLeavesTheUnitsAndTheResultReadable) {
    TaskFixture f("updater", "exit 0");
    // With umask 077 new files would be 0600 and folders 0700; registering and starting under it
    // checks that the code sets its own modes.
    const mode_t umask_before = ::umask(077);
    const auto registered = register_update_task(f.updater.string(), f.place);
    // Require also runs under the strict umask, so the supervisor creates the state folder and
    // result file under it too.
    const auto started = require_update_task_enabled(f.updater.string(), f.place);
    ::umask(umask_before);
    ASSERT_EQ(outcome(registered), "<ok>");
    ASSERT_EQ(outcome(started), "<ok>");
    ASSERT_EQ(f.wait_for_result(), "0");
    const std::pair<fs::path, fs::perms> expected[] = {
        {f.place.unit_folder, fs::perms(0755)},
        {f.service(), fs::perms(0644)},
        {f.timer(), fs::perms(0644)},
        {fs::path(f.place.unit_folder) / k_task_wants_folder, fs::perms(0755)},
        {f.place.state_folder, fs::perms(0755)},
        {f.result(), fs::perms(0644)},
    };
    for (const auto& [path, mode] : expected) {
        // Masking with perms::all compares only the nine permission bits, ignoring setuid, setgid
        // or sticky bits.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, mode) << path.string();
    }
}

// The file-backed layer retries a failed run as the service unit does: the run's script
// records each start and fails its first `failures` runs.
enum class WhileWaiting { nothing, start, other_run_recorded };

struct RetryCase {
    const char* name;
    int failures;
    int retries;
    std::chrono::milliseconds delay;
    WhileWaiting meanwhile;
    int runs;           // how many times the command ran in all
    const char* result; // the last recorded outcome
};
const RetryCase k_retry_cases[] = {
    {"a failing run is retried three times, then the task waits", 99, 3, 150ms,
     WhileWaiting::nothing, 4, "3"},
    {"a retry that succeeds ends the retries", 1, 3, 150ms, WhileWaiting::nothing, 2, "0"},
    {"without retries a failure stands", 99, 0, 150ms, WhileWaiting::nothing, 1, "3"},
    // The retry would come only after a minute: the start is not held back until then.
    {"a start while a retry waits runs at once", 1, 3, 60s, WhileWaiting::start, 2, "0"},
    {"a run recorded while a retry waits drops the retry", 99, 3, 300ms,
     WhileWaiting::other_run_recorded, 1, "0"},
};

TEST(UpdateTask, AFailedRunIsRetriedABoundedNumberOfTimes) {
    for (const RetryCase& c : k_retry_cases) {
        SCOPED_TRACE(c.name);
        // The script logs each start, then counts lines: with failures = 1 the first run counts 1
        // and exits 3, the second counts 2, exceeds 1, and exits 0.
        TaskFixture f("updater", "echo run >> \"$0.runs\"\n"
                                 "[ \"$(wc -l < \"$0.runs\")\" -gt " +
                                     std::to_string(c.failures) + " ] && exit 0\nexit 3");
        // With 99 failures and 3 retries every run fails, giving 1 + 3 = 4 runs and a last result
        // of "3".
        f.place.retries = c.retries;
        f.place.retry_delay = c.delay;
        const fs::path runs = f.updater.string() + ".runs";
        const auto run_count = [&] {
            const std::string text = fs::exists(runs) ? read_file(runs) : "";
            return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        };
        ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
        ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        // The waiting cases first let the first run fail and record "3", so the later action falls
        // inside the retry wait.
        if (c.meanwhile != WhileWaiting::nothing) {
            EXPECT_EQ(f.wait_for_result(), "3");
        }
        if (c.meanwhile == WhileWaiting::start) {
            // With a minute's retry delay pending, this start must run at once; its success gives
            // two runs in all and "0".
            ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
        }
        if (c.meanwhile == WhileWaiting::other_run_recorded) {
            // As a run started meanwhile records itself: the result file replaced as a whole.
            write_file(f.result().string() + ".other", "0");
            // Renaming over the result file replaces it in one step, so the supervisor never sees
            // a partly written result while it decides whether to retry.
            fs::rename(f.result().string() + ".other", f.result());
        }
        // Polling stops at the expected run count or after about ten seconds; an extra run would
        // only show in the count checked later.
        for (int i = 0; i < 400 && run_count() < c.runs; ++i) {
            std::this_thread::sleep_for(25ms);
        }
        EXPECT_EQ(f.wait_for_result(), c.result);
        // Only short delays are waited out; the minute-long case would slow the suite, and its
        // retry has been replaced by the earlier start.
        if (c.delay < 1s) {
            // Real processes: past the wait a further retry would have started by now.
            std::this_thread::sleep_for(c.delay + 500ms);
        }
        EXPECT_EQ(run_count(), c.runs);
        EXPECT_EQ(read_file(f.result()), c.result);
    }
}

// Started from the program for "check now", the run's supervisor starts from the program's
// descriptors; once the program quits, nothing of it may still hold the program's instance
// lock, which is how the relaunch watcher knows the program has gone, nor any other descriptor
// the program had open, even one without close-on-exec as some libraries open theirs.
TEST(UpdateTask, TheRunDoesNotKeepTheProgramsInstanceLock) {
    // `$PPID` in the script is its parent, the supervisor, whose descriptors the test then
    // inspects through /proc.
    TaskFixture f("updater", "echo $PPID > \"$0.started\"\n"
                             "while [ ! -e \"$0.go\" ]; do sleep 0.02; done\nexit 0");
    const fs::path lock_folder = f.temp / "data" / "instance";
    const fs::path runtime = f.temp / "run";
    for (const fs::path& made : {lock_folder, runtime}) {
        fs::create_directories(made);
        // Both folders are made owner-only before the instance lock is taken in them.
        fs::permissions(made, fs::perms::owner_all);
    }
    ASSERT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    std::optional<platform::SingleInstance> program;
    {
        auto taken = platform::SingleInstance::acquire({lock_folder, runtime}, "app.orvane.quorvel",
                                                       {{"Orvane"}, "/"});
        ASSERT_TRUE(taken) << taken.error().text;
        program.emplace(std::move(*taken));
    }
    // pipe() sets no close-on-exec flag, so this descriptor is one a spawned child would inherit
    // unless the supervisor closes it.
    int inherited[2];
    ASSERT_EQ(::pipe(inherited), 0);
    const fs::path inherited_pipe =
        fs::read_symlink("/proc/self/fd/" + std::to_string(inherited[0]));
    ASSERT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
    const fs::path started = f.updater.string() + ".started";
    // 2,400 polls of 25 ms allow about a minute for the run to start and write the supervisor's
    // pid.
    for (int i = 0; i < 2'400 && (!fs::exists(started) || read_file(started).empty()); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(fs::exists(started)) << "the run never started";
    const std::string supervisor = std::to_string(std::stoi(read_file(started)));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator("/proc/" + supervisor + "/fd")) {
        // Entries can vanish between listing and reading; the error overload then yields an empty
        // path instead of throwing.
        std::error_code gone;
        if (fs::read_symlink(entry.path(), gone) == inherited_pipe) {
            kept.push_back(entry.path().filename().string());
        }
    }
    // The streamed message is evaluated only when the expectation fails, that is when kept is not
    // empty, so front() is read only then.
    EXPECT_TRUE(kept.empty()) << "the supervisor keeps the program's pipe as descriptor "
                              << kept.front();
    ::close(inherited[0]);
    ::close(inherited[1]);
    // value_or(false) makes a query error fail this check, just as value_or(true) does for the
    // check after release.
    EXPECT_EQ(platform::SingleInstance::held(lock_folder, "app.orvane.quorvel").value_or(false),
              true);
    // Releasing the lock while the run still waits for "go" shows that nothing the run left
    // running holds the lock.
    program.reset(); // the program quits; its run goes on
    EXPECT_EQ(platform::SingleInstance::held(lock_folder, "app.orvane.quorvel").value_or(true),
              false);
    // The run outlives the program that asked for it.
    EXPECT_EQ(f.health(), R"({"lastResult":267009,"state":"ready"})");
    write_file(f.updater.string() + ".go", "");
    EXPECT_EQ(f.wait_for_result(), "0");
}

// The resident memory of a live process in KiB, from "/proc/<pid>/status"; none once it is gone.
std::optional<long> resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // The six characters of "VmRSS:" are skipped, and stol ignores the leading blanks and
            // stops at " kB", so "VmRSS:   1234 kB" gives 1234.
            return std::stol(line.substr(6));
        }
    }
    return std::nullopt;
}

// The resident size in KiB of the supervisor of a run asked for while the caller holds `held`
// bytes more, every page of them written; none when no supervisor was seen.
std::optional<long> supervisor_resident_kib(std::size_t held) {
    // The default expansion prints "none" when the supervisor's marker variable is not set in the
    // script's environment.
    TaskFixture f("updater", "echo \"${" + std::string(platform::task_supervisor::k_marker_name) +
                                 "-none}\" > \"$0.marker\"\n"
                                 "echo $PPID > \"$0.supervisor\"\n"
                                 "while [ ! -e \"$0.go\" ]; do sleep 0.02; done\nexit 0");
    EXPECT_EQ(outcome(register_update_task(f.updater.string(), f.place)), "<ok>");
    // Filling every byte with '\1' writes each page, so the caller really holds `held` bytes
    // resident when it asks for the run.
    const std::vector<char> memory(held, '\1');
    EXPECT_EQ(outcome(require_update_task_enabled(f.updater.string(), f.place)), "<ok>");
    const fs::path recorded = f.updater.string() + ".supervisor";
    for (int i = 0; i < 2'400 && (!fs::exists(recorded) || read_file(recorded).empty()); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    std::optional<long> seen;
    if (fs::exists(recorded) && !read_file(recorded).empty()) {
        const pid_t supervisor = std::stoi(read_file(recorded));
        // The supervisor must be its own process, not this test process, for its memory to be
        // measured apart.
        EXPECT_NE(supervisor, ::getpid());
        seen = resident_kib(supervisor);
    }
    write_file(f.updater.string() + ".go", "");
    EXPECT_EQ(f.wait_for_result(), "0");
    // What marks the supervisor's start is not passed on: the update run is the same executable.
    EXPECT_EQ(read_file(f.updater.string() + ".marker"), "none\n");
    // Reading the buffer after the run keeps it in use, and written, for the whole measurement.
    EXPECT_TRUE(held == 0 || memory.back() == '\1');
    return seen;
}

// A program holding much memory when it asks for a run must not leave a supervisor of that
// size behind for the run and its retry waits: the supervisor's memory is its own, the same
// whatever its caller holds.
TEST(UpdateTask, TheSupervisorDoesNotKeepItsCallersMemory) {
    // 200 << 20 is 209,715,200 bytes, which is 204,800 KiB.
    constexpr std::size_t k_held = 200u << 20;
    const auto alone = supervisor_resident_kib(0);
    const auto beside_much = supervisor_resident_kib(k_held);
    ASSERT_TRUE(alone && beside_much) << "a supervisor was not seen";
    // The supervisor may grow by less than a quarter of what the caller holds, 51,200 KiB here,
    // over its size beside an idle caller.
    EXPECT_LT(*beside_much - *alone, static_cast<long>(k_held / 1024 / 4))
        << "a supervisor holds " << *alone << " KiB when its caller holds little more than its "
        << "own, " << *beside_much << " KiB when it holds " << k_held / 1024 << " KiB more";
}

} // namespace
} // namespace orvane::update

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/single_instance.h"
#include "support/hash.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"
#include "update/installation.h"
#include "update/relaunch.h"
#include "update/updater_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view k_host = "updates.orvane.test";
constexpr std::string_view k_instance_key = "app.orvane.quorvel";

// --- the rules ---

TEST(DecideRelaunch, FollowsTheRulesInOrder) {
    const auto none = std::nullopt;
    const struct {
        std::int64_t elapsed_ms;
        std::optional<std::int64_t> since_exit_ms;
        std::optional<std::string> phase;
        bool running;
        RelaunchDecision expected;
    } cases[] = {
        // Never found gone: two minutes to exit, whatever the status says.
        {0, none, "installed", true, RelaunchDecision::wait},
        {119'999, none, none, true, RelaunchDecision::wait},
        {120'000, none, "installed", true, RelaunchDecision::give_up},
        // Found gone once, running again: somebody started it.
        {5'000, 1'000, "installed", true, RelaunchDecision::give_up},
        // Twenty-five minutes for the whole update.
        {1'499'999, 1'000'000, "downloading", false, RelaunchDecision::wait},
        {1'500'000, 1'000'000, "installed", false, RelaunchDecision::give_up},
        // No fresh status: after two minutes the relaunch goes ahead anyway.
        {119'999, 100'000, none, false, RelaunchDecision::wait},
        {120'000, 100'000, none, false, RelaunchDecision::relaunch},
        {0, 0, "error", false, RelaunchDecision::relaunch},
        {0, 0, "latest", false, RelaunchDecision::relaunch},
        {0, 0, "installed", false, RelaunchDecision::relaunch},
        // A deferred install: one minute with the program gone.
        {70'000, 59'999, "deferred", false, RelaunchDecision::wait},
        {70'000, 60'000, "deferred", false, RelaunchDecision::relaunch},
        {10'000, 0, "checking", false, RelaunchDecision::wait},
        {10'000, 0, "installing", false, RelaunchDecision::wait},
        {1'400'000, 1'400'000, "Installed", false, RelaunchDecision::wait},
    };
    for (const auto& c : cases) {
        RelaunchPoll poll{.elapsed = std::chrono::milliseconds(c.elapsed_ms),
                          .since_exit = std::nullopt,
                          .phase = c.phase,
                          .running = c.running};
        if (c.since_exit_ms) {
            poll.since_exit = std::chrono::milliseconds(*c.since_exit_ms);
        }
        EXPECT_EQ(decide_relaunch(poll), c.expected)
            << c.elapsed_ms << " " << c.since_exit_ms.value_or(-1) << " " << c.phase.value_or("-")
            << " " << c.running;
    }
}

TEST(ParseSinceArgument, TakesExactlyTheSwitchDigitsAndTheBackgroundFlag) {
    const std::string_view bg = k_relaunch_background_switch;
    const struct {
        std::vector<std::string_view> args;
        std::optional<std::uint64_t> since;
        bool background;
    } cases[] = {
        {{"--since", "1700000000000"}, 1'700'000'000'000, false},
        {{"--since", "0"}, 0, false},
        {{"--since", "9999999999999999"}, 9'999'999'999'999'999, false},
        {{"--since", "0001700000000000"}, 1'700'000'000'000, false},
        {{"--since", "1", bg}, 1, true},
        {{"--since", "10000000000000000"}, std::nullopt, false},
        {{"--since", ""}, std::nullopt, false},
        {{"--since", "+1"}, std::nullopt, false},
        {{"--since", "-1"}, std::nullopt, false},
        {{"--since", " 1"}, std::nullopt, false},
        {{"--since", "1 "}, std::nullopt, false},
        {{"--since", "1e3"}, std::nullopt, false},
        {{"--since", "\xd9\xa1"}, std::nullopt, false}, // an Arabic-Indic digit one
        {{bg, "--since", "1"}, std::nullopt, false},
        {{"--since", bg, "1"}, std::nullopt, false},
        {{"--since", "1", bg, bg}, std::nullopt, false},
        {{"--since", "1", "--classroom-background="}, std::nullopt, false},
        {{"--since=1"}, std::nullopt, false},
        {{"--SINCE", "1"}, std::nullopt, false},
        {{"--since"}, std::nullopt, false},
        {{}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_since_argument(c.args, bg);
        std::string shown;
        for (std::string_view arg : c.args) {
            shown += "[" + std::string(arg) + "]";
        }
        ASSERT_EQ(parsed.has_value(), c.since.has_value()) << shown;
        if (parsed) {
            EXPECT_EQ(parsed->since, *c.since) << shown;
            EXPECT_EQ(parsed->background, c.background) << shown;
        }
    }
}

TEST(SinceWindow, TenMinutesBackOneMinuteAhead) {
    const std::uint64_t now = 1'700'000'000'000;
    EXPECT_TRUE(since_in_window(now - 600'000, now));
    EXPECT_FALSE(since_in_window(now - 600'001, now));
    EXPECT_TRUE(since_in_window(now + 60'000, now));
    EXPECT_FALSE(since_in_window(now + 60'001, now));
    // A clock near the epoch does not wrap around.
    EXPECT_TRUE(since_in_window(0, 5));
    EXPECT_FALSE(since_in_window(UINT64_MAX, 5));
}

// --- processes and files ---

// A manual clock that lets the test act after each of the watcher's sleeps, at the whole
// second the watcher has then waited.
class SteppedClock final : public Clock {
public:
    std::function<void(std::int64_t second)> after_sleep;

    std::int64_t unix_seconds() const override { return m_clock.unix_seconds(); }
    std::int64_t unix_millis() const override { return m_clock.unix_millis(); }
    Monotonic monotonic() const override { return m_clock.monotonic(); }
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        const bool slept = m_clock.sleep_for(duration, stop);
        m_slept += duration;
        if (after_sleep) {
            after_sleep(std::chrono::duration_cast<std::chrono::seconds>(m_slept).count());
        }
        return slept;
    }

private:
    ManualClock m_clock;
    std::chrono::milliseconds m_slept{0};
};

// The sleeper program under a given name, stopped and reaped when dropped or stopped.
class Running {
public:
    Running(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fs::copy_file(ORVANE_TEST_SLEEPER, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0755));
        const std::string program = path.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~Running() { stop(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

std::string unique_name(std::string_view what) {
    static std::atomic<int> counter = 0;
    return "orvane-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter);
}

// Waits for a started program's record; empty when none came. The wait is for a real child
// process, which no clock of ours drives: on a loaded machine one took over 10 s to write it.
std::string wait_for_record(const fs::path& program, int tries = 4800) {
    const fs::path record = program.string() + ".record";
    for (int n = 0; n < tries && !fs::exists(record); ++n) {
        std::this_thread::sleep_for(25ms);
    }
    return fs::exists(record) ? read_file(record) : std::string();
}

std::string expected_record(const fs::path& cwd, const std::vector<std::string>& args) {
    std::string record = "cwd=" + cwd.string() +
                         "\nsession-leader=yes\nstdin=/dev/null\nstdout=/dev/null\n"
                         "stderr=/dev/null\n";
    for (const std::string& arg : args) {
        record += "arg=" + arg + "\n";
    }
    return record;
}

// The running program as the watcher sees it: the program's single-instance lock, held here
// in a folder of the test's own until it stops.
class Instance {
public:
    explicit Instance(const fs::path& lock_folder, const fs::path& socket_folder) {
        auto taken = platform::SingleInstance::acquire({lock_folder, socket_folder}, k_instance_key,
                                                       {{"Orvane"}, "/"});
        EXPECT_TRUE(taken && taken->role() == platform::SingleInstance::Role::Primary);
        if (taken) {
            m_lock.emplace(std::move(*taken));
        }
    }
    void stop() { m_lock.reset(); }

private:
    std::optional<platform::SingleInstance> m_lock;
};

// An installation of 1.12.0 in a temp folder whose programs are the recorder: "Orvane" and the
// updater copy. Its Uninstall entry lives in a registry of its own and its receipt names the
// recorder; the program's instance lock lives in a folder of its own.
struct Installation {
    TempDir temp;
    fs::path folder = temp / "Orvane";
    fs::path updater = folder / "updater";
    fs::path instance_folder = temp / "run";
    std::string app = unique_name("app");
    SteppedClock clock;
    RelaunchContext context;
    std::uint64_t since = 0;

    Installation() {
        fs::create_directories(updater);
        ::chmod(folder.c_str(), 0755);
        ::chmod(updater.c_str(), 0755);
        for (const fs::path& path : {folder / "Orvane", updater / "OrvaneUpdater-1.12.0"}) {
            fs::copy_file(ORVANE_TEST_RECORDER, path);
            fs::permissions(path, fs::perms(0755));
        }
        const platform::FileRegistry registry((temp / "registry").string());
        EXPECT_TRUE(registry.write_value(k_uninstall_key, k_display_version,
                                         {platform::RegistryType::string, "1.12.0"}));
        auto digest = hash_installation_file((folder / "Orvane").string());
        EXPECT_TRUE(digest);
        write_file(updater / k_receipt_file,
                   R"({"schema":1,"version":"1.12.0","sha256":")" + digest.value_or("") + "\"}");
        context.clock = &clock;
        context.executable = (updater / "OrvaneUpdater-1.11.8").string();
        fs::create_directories(instance_folder);
        fs::permissions(instance_folder, fs::perms::owner_all);
        context.app_running = [folder = instance_folder] {
            return platform::SingleInstance::held(folder, k_instance_key);
        };
        context.registry_root = (temp / "registry").string();
        context.update_host = std::string(k_host);
        context.services_session = [] {
            return false;
        };
        since = static_cast<std::uint64_t>(clock.unix_millis());
    }

    void status(std::string_view phase, std::int64_t updated_at) {
        write_file(updater / k_status_file,
                   R"({"phase":")" + std::string(phase) + R"(","version":"1.12.0","message":"",)" +
                       R"("updatedAt":)" + std::to_string(updated_at) + "}");
    }
    fs::path started() const { return folder / "Orvane"; }
    std::string setup_name() const { return "Orvane-Setup-9.0.0-" + app + "-x64.exe"; }
    // A process under the main executable's own name that is not the user's program: the
    // installer as root runs one, and the user cannot look into it.
    fs::path namesake() const { return temp / "elsewhere" / platform::k_main_executable_name; }
};

struct Watched {
    int code = -1;
    std::int64_t ended_at = -1; // whole seconds on the watcher's clock
};

Watched watch(Installation& i, bool background = false) {
    const auto start = i.clock.monotonic();
    Watched watched;
    watched.code = watch_for_relaunch(i.updater.string(), {i.since, background}, i.context);
    watched.ended_at =
        std::chrono::duration_cast<std::chrono::seconds>(i.clock.monotonic() - start).count();
    return watched;
}

// Whether the watcher started the program: its record, or certainty that none will come. A
// started program is a child of this process until it is reaped here, so once the test's own
// children are gone, no child left means no start.
std::string started_record(const Installation& i, bool expect_start) {
    std::string record;
    if (expect_start) {
        record = wait_for_record(i.started());
    }
    siginfo_t info{};
    const int children = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    if (!expect_start) {
        EXPECT_EQ(children, -1) << "a process was started: " << info.si_pid;
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return record;
}

// Each case runs the watcher in-process on a stepped clock against real status files and real
// scans of /proc for the test's own program name; one test per case, so they run side by side.
struct WatchCase {
    const char* name;
    std::optional<std::string> phase;
    std::int64_t status_age_ms; // > 0: written before `since` (stale)
    int exits_at;               // second at which the running program exits; -1: never
    int restarted_at;           // second at which the user starts it again; -1: never
    bool setup_running;
    bool unverified;  // the receipt is gone
    bool unstartable; // the program to start has lost its execute permission
    bool background;
    int code;
    std::int64_t ended_at;
    bool started;
    bool namesake_runs = false; // a process under the program's name runs throughout
};
const WatchCase k_watch_cases[] = {
    {"never exits", "installed", 0, -1, -1, false, false, false, false, 0, 120, false},
    {"installed after since", "installed", 0, 0, -1, false, false, false, false, 0, 0, true},
    {"installed once it exits", "installed", 0, 7, -1, false, false, false, true, 0, 7, true},
    {"stale installed", "installed", 1, 0, -1, false, false, false, false, 0, 120, true},
    {"no status at all", std::nullopt, 0, 0, -1, false, false, false, true, 0, 120, true},
    {"deferred", "deferred", 0, 3, -1, false, false, false, false, 0, 63, true},
    {"latest", "latest", 0, 0, -1, false, false, false, false, 0, 0, true},
    {"downloading forever", "downloading", 0, 0, -1, false, false, false, false, 0, 1500, false},
    {"restarted by the user", "downloading", 0, 0, 10, false, false, false, false, 0, 10, false},
    {"a setup still runs", "installed", 0, 0, -1, true, false, false, false, 0, 0, false},
    {"not verified", "installed", 0, 0, -1, false, true, false, false, 0, 0, false},
    {"the start fails", "installed", 0, 0, -1, false, false, true, false, 1, 0, false},
    {"an installer runs under the program's name", "installed", 0, 3, -1, false, false, false,
     false, 0, 3, true, true},
};

void PrintTo(const WatchCase& c, std::ostream* out) {
    *out << c.name;
}

class RelaunchWatcher : public ::testing::TestWithParam<WatchCase> {};

TEST_P(RelaunchWatcher, RelaunchesAfterTheRunAndOnlyThen) {
    const WatchCase& c = GetParam();
    Installation i;
    if (c.phase) {
        i.status(*c.phase, static_cast<std::int64_t>(i.since) - c.status_age_ms);
    }
    if (c.unverified) {
        fs::remove(i.updater / k_receipt_file);
    }
    if (c.unstartable) {
        fs::permissions(i.started(), fs::perms(0644));
    }
    std::optional<Instance> program;
    if (c.exits_at != 0) {
        program.emplace(i.instance_folder, i.instance_folder);
    }
    std::optional<Instance> restarted;
    std::optional<Running> namesake;
    if (c.namesake_runs) {
        namesake.emplace(i.namesake());
    }
    std::optional<Running> setup;
    if (c.setup_running) {
        setup.emplace(i.temp / "setup" / i.setup_name());
    }
    i.clock.after_sleep = [&](std::int64_t second) {
        if (second == c.exits_at) {
            program->stop();
        }
        if (second == c.restarted_at) {
            restarted.emplace(i.instance_folder, i.instance_folder);
        }
    };
    const Watched watched = watch(i, c.background);
    EXPECT_EQ(watched.code, c.code);
    EXPECT_EQ(watched.ended_at, c.ended_at);
    program.reset();
    restarted.reset();
    namesake.reset();
    setup.reset();
    const std::string record = started_record(i, c.started);
    if (c.started) {
        EXPECT_EQ(record,
                  expected_record(i.folder, c.background ? std::vector<std::string>{"--classroom-"
                                                                                    "background"}
                                                         : std::vector<std::string>{}));
    } else {
        EXPECT_EQ(record, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelaunchWatcher, ::testing::ValuesIn(k_watch_cases),
                         [](const ::testing::TestParamInfo<WatchCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// --- arming ---

// An installation of 1.11.8 whose "Orvane" and updater copy are the recorder: the watcher it
// starts records how it was started and ends.
struct ArmedInstallation {
    TempDir temp;
    fs::path folder = temp / "Orvane";
    fs::path helper = folder / "updater" / "OrvaneUpdater-1.11.8";
    ManualClock clock;
    RelaunchContext context;
    bool services = false;

    ArmedInstallation() {
        fs::create_directories(helper.parent_path());
        for (const fs::path& path : {folder / "Orvane", helper}) {
            fs::copy_file(ORVANE_TEST_RECORDER, path);
            fs::permissions(path, fs::perms(0755));
        }
        context.clock = &clock;
        context.executable = (folder / "Orvane").string();
        context.running_image = context.executable;
        context.services_session = [this] {
            return services;
        };
    }
    std::uint64_t now() const { return static_cast<std::uint64_t>(clock.unix_millis()); }
    std::string arm(std::string_view target, std::uint64_t since, bool background = false,
                    std::string_view running = "1.11.8") {
        auto armed = arm_relaunch_after_update(running, target, since, background, context);
        return armed ? (*armed ? "true" : "false") : armed.error().text;
    }
    // The watcher's record, waited for when one is expected; removed afterwards.
    std::string take_record(bool expected) {
        const fs::path record = helper.string() + ".record";
        const std::string text = expected             ? wait_for_record(helper)
                                 : fs::exists(record) ? read_file(record)
                                                      : std::string();
        fs::remove(record);
        return text;
    }
};

TEST(ArmRelaunch, StartsTheWatcherFromTheSameProgramsUpdaterCopy) {
    ArmedInstallation i;
    const std::uint64_t now = i.now();
    const std::vector<std::string> watcher = {"--orvane-relaunch-after-update", "--since"};
    const auto args = [&](std::uint64_t since, bool background) {
        std::vector<std::string> all = watcher;
        all.push_back(std::to_string(since));
        if (background) {
            all.emplace_back("--classroom-background");
        }
        return expected_record(i.folder, all);
    };
    const struct {
        const char* target;
        std::uint64_t since;
        bool background;
        const char* running;
        std::string answer;
    } cases[] = {
        {"1.12.0", now, false, "1.11.8", "true"},
        {"1.12.0", now - 600'000, true, "1.11.8", "true"},
        {"1.11.9-beta.1", now + 60'000, false, "1.11.8", "true"},
        {"1.11.8", now, false, "1.11.8", "false"},
        {"1.11.7", now, false, "1.11.8", "false"},
        {"1.11.8+build.2", now, false, "1.11.8+build.1", "true"},
        {"1.12", now, false, "1.11.8", "false"},
        {"v1.12.0", now, false, "1.11.8", "false"},
        {"1.12.0", now, false, "1.11", "false"},
        {"1.12.0", now - 600'001, false, "1.11.8", k_text_relaunch_refused},
        {"1.12.0", now + 60'001, false, "1.11.8", k_text_relaunch_refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " since " + std::to_string(c.since));
        if (std::string_view(c.running) == "1.11.8+build.1") {
            // The updater copy carries the running version's whole name.
            fs::copy_file(i.helper, i.folder / "updater" / "OrvaneUpdater-1.11.8+build.1",
                          fs::copy_options::overwrite_existing);
        }
        EXPECT_EQ(i.arm(c.target, c.since, c.background, c.running), c.answer);
        if (std::string_view(c.running) == "1.11.8+build.1") {
            const fs::path copy = i.folder / "updater" / "OrvaneUpdater-1.11.8+build.1";
            EXPECT_EQ(wait_for_record(copy), args(c.since, c.background));
            continue;
        }
        const bool started = c.answer == "true";
        EXPECT_EQ(i.take_record(started), started ? args(c.since, c.background) : "");
    }
    // Every watcher has ended, and none is left as a zombie of this process: the pool's task
    // reaped each. (Looked at without reaping anything here.)
    siginfo_t info{};
    int left = 0;
    for (int n = 0; n < 400; ++n) {
        info = {};
        left = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
        if (left != 0) {
            break;
        }
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(left, -1) << "a child is left: " << info.si_pid;
    EXPECT_EQ(errno, ECHILD);
}

TEST(ArmRelaunch, RefusesWithoutASessionOrAFaithfulUpdaterCopy) {
    ArmedInstallation i;
    i.services = true;
    EXPECT_EQ(i.arm("1.12.0", i.now()), k_text_relaunch_refused);
    i.services = false;

    // One byte more than the running program.
    {
        std::FILE* file = std::fopen(i.helper.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputc(0, file);
        std::fclose(file);
    }
    EXPECT_EQ(i.arm("1.12.0", i.now()), k_text_relaunch_updater_differs);
    fs::remove(i.helper);
    EXPECT_EQ(i.arm("1.12.0", i.now()), k_text_file_missing);
    fs::create_directory(i.helper);
    EXPECT_EQ(i.arm("1.12.0", i.now()), k_text_file_not_regular);
    fs::remove(i.helper);
    fs::create_symlink(i.folder / "Orvane", i.helper);
    EXPECT_EQ(i.arm("1.12.0", i.now()), k_text_file_not_regular);
    // Nothing was started by any refusal.
    EXPECT_EQ(i.take_record(false), "");

    i.context.executable = "Orvane";
    EXPECT_EQ(i.arm("1.12.0", i.now()), k_text_install_folder_invalid);
    i.context.executable = (i.folder / "Orvane").string();
    i.context.running_image = (i.temp / "gone").string();
    fs::remove(i.helper);
    fs::copy_file(i.folder / "Orvane", i.helper);
    EXPECT_EQ(i.arm("1.12.0", i.now()), k_text_file_missing);
}

// --- the whole relaunch, with real processes ---

// The watcher program, armed while 1.11.8 runs, waits for it to exit and for the run to
// report; the run (played here) replaces the program with 1.12.0, registers and receipts it
// and writes "installed"; the watcher then starts the new program with exactly the
// background switch. Its polls are the real clock's seconds.
TEST(RelaunchWatcherProcess, StartsTheInstalledReleaseInTheBackgroundAfterTheRun) {
    TempDir temp;
    const fs::path folder = temp / "Orvane";
    const fs::path updater = folder / "updater";
    const std::string app = unique_name("app");
    fs::create_directories(updater);
    ::chmod(folder.c_str(), 0755);
    ::chmod(updater.c_str(), 0755);
    // The user's program, seen by its instance lock in the user's data folder (its socket in a
    // runtime folder the watcher is not told of); and all along a process under the program's
    // name that is not the user's (root's installer).
    const fs::path data = temp / "data";
    const fs::path lock_folder = data / "app.orvane.quorvel" / "instance";
    const fs::path runtime = temp / "run";
    for (const fs::path& made : {lock_folder, runtime}) {
        fs::create_directories(made);
        fs::permissions(made, fs::perms::owner_all);
    }
    Instance old_program(lock_folder, runtime);
    Running namesake(temp / "elsewhere" / platform::k_main_executable_name);
    const fs::path watcher = updater / "OrvaneUpdater-1.11.8";
    fs::copy_file(ORVANE_RELAUNCH_WATCHER, watcher);
    fs::permissions(watcher, fs::perms(0755));

    const std::uint64_t since = static_cast<std::uint64_t>(system_clock().unix_millis());
    std::vector<std::string> env = {"DISPLAY=:99", "XDG_DATA_HOME=" + data.string(),
                                    "ORVANE_HARNESS_SETUP_NAME=Orvane-Setup-9.0.0-" + app +
                                        "-x64.exe",
                                    "ORVANE_HARNESS_REGISTRY_ROOT=" + (temp / "registry").string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("DISPLAY=") && !text.starts_with("XDG_RUNTIME_DIR=") &&
            !text.starts_with("XDG_DATA_HOME=")) {
            env.emplace_back(*entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string program = watcher.string();
    const std::string since_text = std::to_string(since);
    char* argv[] = {const_cast<char*>(program.c_str()),
                    const_cast<char*>("--orvane-relaunch-after-update"),
                    const_cast<char*>("--since"),
                    const_cast<char*>(since_text.c_str()),
                    const_cast<char*>("--classroom-background"),
                    nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // The run: the program has exited, 1.12.0 is in place, then the status says so.
    old_program.stop();
    for (const fs::path& path : {folder / "Orvane", updater / "OrvaneUpdater-1.12.0"}) {
        fs::copy_file(ORVANE_TEST_RECORDER, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0755));
    }
    const platform::FileRegistry registry((temp / "registry").string());
    ASSERT_TRUE(registry.write_value(k_uninstall_key, k_display_version,
                                     {platform::RegistryType::string, "1.12.0"}));
    auto digest = hash_installation_file((folder / "Orvane").string());
    ASSERT_TRUE(digest);
    write_file(updater / k_receipt_file,
               R"({"schema":1,"version":"1.12.0","sha256":")" + *digest + "\"}");
    write_file(updater / k_status_file,
               R"({"phase":"installed","version":"1.12.0","message":"","updatedAt":)" +
                   std::to_string(since + 1) + "}");

    EXPECT_EQ(wait_for_record(folder / "Orvane"),
              expected_record(folder, {"--classroom-background"}));
    int status = -1;
    for (int n = 0; n < 400 && ::waitpid(pid, &status, WNOHANG) == 0; ++n) {
        std::this_thread::sleep_for(25ms);
    }
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the watcher did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --- the watcher mode of the real program ---

// The program's refusals end it at once with exit code 2 and no output: the command line, the
// folder it runs from, the clock window and the session. (A watcher that passes them waits for
// the program to exit; the end-to-end update covers that.)
TEST(RelaunchWatcherMode, RefusesBeforeWatchingAnything) {
    TempDir temp;
    const fs::path updater = temp / "Orvane" / "updater";
    fs::create_directories(updater);
    const fs::path watcher = updater / "OrvaneUpdater-1.11.8";
    std::error_code linked;
    fs::create_hard_link(testing::orvane_executable(), watcher, linked);
    if (linked) {
        fs::copy_file(testing::orvane_executable(), watcher);
    }
    const auto now = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    const std::string old = std::to_string(std::stoull(now) - 700'000);
    const std::map<std::string, std::string> display = {{"DISPLAY", ":97"}};
    const std::map<std::string, std::string> no_display = {{"DISPLAY", ""},
                                                           {"WAYLAND_DISPLAY", ""}};
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"background first", watcher.string(), {"--classroom-background", "--since", now}, display},
        {"17 digits", watcher.string(), {"--since", "1" + std::string(16, '0')}, display},
        {"no since", watcher.string(), {}, display},
        {"not UTF-8", watcher.string(), {"--since", now, "--classroom-background\xff"}, display},
        {"outside the updater folder", testing::orvane_executable(), {"--since", now}, display},
        {"since too old", watcher.string(), {"--since", old}, display},
        {"no display", watcher.string(), {"--since", now, "--classroom-background"}, no_display},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--orvane-relaunch-after-update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = testing::run_process(c.program, args, c.env);
        EXPECT_EQ(result.exit_code, 2) << c.name;
        EXPECT_EQ(result.out + result.err, "") << c.name;
    }
}

} // namespace
} // namespace orvane::update

// The whole update on real processes: the 1.11.8 setup program installs into a temp folder,
// the fake update service on 127.0.0.1 serves a signed 1.12.0 feed and setup program, and the
// background-update task runs now through the file-backed task layer.
#include "fakes/fake_https_server.h"
#include "platform/exe_version.h"
#include "platform/registry.h"
#include "platform/single_instance.h"
#include "support/hash.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"
#include "update/feed_builder.h"
#include "update/feed_documents.h"
#include "update/installation.h"
#include "update/update_task.h"
#include "update/updater_files.h"

#include "json/reader.h"
#include "json/writer.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::run_process;
using orvane::testing::TempDir;
using testing::FeedBuilder;
using testing::FeedRecipe;

// A process that sleeps until the test ends.
class Sleeping {
public:
    explicit Sleeping(const fs::path& program) {
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~Sleeping() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Sleeping(const Sleeping&) = delete;
    Sleeping& operator=(const Sleeping&) = delete;

private:
    pid_t m_pid = -1;
};

struct UpdateE2e : ::testing::Test {
    TempDir temp;
    fs::path folder = temp / "orvane";
    fs::path updater = folder / "updater";
    // The machine registry's place below its product folder, as "/var/lib/app.orvane.quorvel".
    fs::path registry_root = temp / "lib" / "app.orvane.quorvel" / "registry";
    fs::path units = temp / "units";
    fs::path task_state = temp / "task";
    fs::path data = temp / "data";
    fs::path runtime = temp / "run";
    fakes::FakeHttpsServer server;
    FeedBuilder builder;
    std::string host = "127.0.0.1:" + std::to_string(server.port());

    void SetUp() override {
        const std::pair<const char*, std::string> environment[] = {
            {"ORVANE_TEST_UPDATE_HOST", host},
            {"ORVANE_TEST_UPDATE_ROOT_KEY", builder.root_key_text()},
            {"ORVANE_TEST_CA_FILE", fakes::TestCa::shared().pem_file().string()},
            {"ORVANE_TEST_REGISTRY_ROOT", registry_root.string()},
            {"ORVANE_TEST_MACHINE_PRODUCT_FOLDER", registry_root.parent_path().string()},
            {"ORVANE_TEST_APP_NAME", "orvane-e2e-" + std::to_string(::getpid())},
            {"ORVANE_TEST_UNIT_FOLDER", units.string()},
            {"ORVANE_TEST_TASK_STATE_FOLDER", task_state.string()},
            // The web runtime check loads WebKitGTK, whose libraries keep memory at exit.
            {"LSAN_OPTIONS", std::string("suppressions=") + ORVANE_LSAN_SUPPRESSIONS},
        };
        // Inherited by the setup programs, the installer steps and the task's run.
        for (const auto& [name, value] : environment) {
            ::setenv(name, value.c_str(), 1);
        }
        // The user's data folder, where the program holds its instance lock, and the runtime
        // folder where it listens.
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    fs::path pack(const std::string& program, const std::string& version) {
        const fs::path out = temp / ("Orvane-Setup-" + version + "-x64.exe");
        const auto packed =
            run_process(ORVANE_PACK_SETUP, {ORVANE_SETUP_HARNESS, program, version, out.string()});
        EXPECT_EQ(packed.exit_code, 0) << packed.err;
        return out;
    }

    std::string registered(const char* name) const {
        auto value =
            platform::FileRegistry(registry_root.string()).read_value(k_uninstall_key, name);
        return value ? value->data : "<none>";
    }

    std::string main_version() const {
        auto notes = platform::read_version_notes((folder / "Orvane").string());
        return notes && !notes->empty() ? notes->front() : "<none>";
    }

    UpdateTaskPlace place() const {
        UpdateTaskPlace p;
        p.unit_folder = units.string();
        p.state_folder = task_state.string();
        p.owner = ::geteuid();
        return p;
    }

    // Serves the 1.12.0 feed and `served` as its package, pinned to `package`.
    void serve(const std::string& package, const std::string& served) {
        const auto now = static_cast<std::uint64_t>(std::time(nullptr));
        FeedRecipe r = builder.recipe("1.12.0");
        r.package = package;
        r.authorization.installer = {expected_installer_url(host, "1.12.0"),
                                     sha256_hex(as_bytes(package)), package.size(), ""};
        r.authorization.issued_at = now - 120;
        r.feed.published_at = now - 60;
        r.feed.expires_at = now + 3600;
        server.route("GET", "/windows/v2/latest.json",
                     fakes::FakeReply::text(200, canonical_envelope(builder.envelope(r))));
        auto reply = fakes::FakeReply::text(200, served);
        reply.piece_size = 1 << 20;
        server.route("GET", "/windows/Orvane-Setup-1.12.0-x64.exe", reply);
    }

    // Starts the task as its timer would and waits for the run to be recorded.
    json::Value run_task_now() {
        const std::string helper = (updater / "OrvaneUpdater-1.11.8").string();
        auto started = require_update_task_enabled(helper, place());
        EXPECT_TRUE(started) << started.error().text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        for (;;) {
            json::Value health = query_update_task_status(place());
            const json::Value* result = health.find("lastResult");
            const bool finished = result && result->is_number() &&
                                  result->if_number()->as_unsigned() != k_task_result_running &&
                                  result->if_number()->as_unsigned() != k_task_result_not_run &&
                                  result->if_number()->as_unsigned() != k_task_result_queued;
            if (finished || std::chrono::steady_clock::now() > deadline) {
                return health;
            }
            // A real process of its own is awaited here; no test clock can stand in for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    json::Value status() const {
        auto value = json::parse_json_value_from_text(read_file(updater / "status.json"));
        EXPECT_TRUE(value);
        return value ? *value : json::Value();
    }

    void install_old_release() {
        const fs::path setup = pack(ORVANE_UPDATE_HARNESS_OLD, "1.11.8");
        const auto installed = run_process(setup.string(), {"/S", "/D=" + folder.string()});
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        ASSERT_EQ(main_version(), "1.11.8");
        ASSERT_EQ(registered("DisplayVersion"), "1.11.8");
        ASSERT_EQ(registered("InstallLocation"), folder.string());
        ASSERT_TRUE(fs::exists(updater / "OrvaneUpdater-1.11.8"));
    }
};

TEST_F(UpdateE2e, TheTaskInstallsTheSignedRelease) {
    install_old_release();
    const std::string package = read_file(pack(ORVANE_UPDATE_HARNESS_NEW, "1.12.0"));
    serve(package, package);

    // The main window, hidden, armed the relaunch before the program quit for the update: the
    // watcher runs from the updater copy in a desktop session.
    const std::string watcher = (updater / "OrvaneUpdater-1.11.8").string();
    const std::string since =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    // The watcher is not told the program's runtime folder: the lock in the data folder is
    // what it goes by.
    std::vector<std::string> env = {"DISPLAY=:99"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("DISPLAY=") && !text.starts_with("XDG_RUNTIME_DIR=")) {
            env.emplace_back(*entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(watcher.c_str()),
                    const_cast<char*>("--orvane-relaunch-after-update"),
                    const_cast<char*>("--since"),
                    const_cast<char*>(since.c_str()),
                    const_cast<char*>("--classroom-background"),
                    nullptr};
    // The program runs (its instance lock held where the program takes it) when the watcher
    // starts, and then quits.
    std::optional<platform::SingleInstance> program;
    {
        auto places = platform::SingleInstance::rendezvous_folders();
        ASSERT_TRUE(places) << places.error().text;
        auto taken =
            platform::SingleInstance::acquire(*places, "app.orvane.quorvel", {{"Orvane"}, "/"});
        ASSERT_TRUE(taken) << taken.error().text;
        program.emplace(std::move(*taken));
    }
    // All along, a process under the program's own name that is not this user's program: the
    // setup program run by an administrator shows no more than that to the user's watcher.
    const fs::path namesake = temp / "elsewhere" / "Orvane";
    fs::create_directories(namesake.parent_path());
    fs::copy_file(ORVANE_TEST_SLEEPER, namesake);
    fs::permissions(namesake, fs::perms(0755));
    const Sleeping namesake_process(namesake);
    pid_t watcher_pid = -1;
    ASSERT_EQ(::posix_spawn(&watcher_pid, watcher.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // Long enough for the watcher, a real process, to have seen it running.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    program.reset();

    const json::Value health = run_task_now();
    EXPECT_EQ(json::to_compact(health), R"({"lastResult":0,"state":"ready"})");
    const json::Value now = status();
    EXPECT_EQ(*now.find("phase")->if_string(), "installed");
    EXPECT_EQ(*now.find("version")->if_string(), "1.12.0");

    EXPECT_EQ(main_version(), "1.12.0");
    EXPECT_TRUE(fs::exists(updater / "OrvaneUpdater-1.12.0"));
    const std::string payload = read_file(ORVANE_UPDATE_HARNESS_NEW);
    EXPECT_EQ(read_file(updater / "installation.json"),
              R"({"schema":1,"version":"1.12.0","sha256":")" + sha256_hex(as_bytes(payload)) +
                  "\"}");
    EXPECT_EQ(read_file(folder / "Orvane"), payload);
    EXPECT_EQ(registered("DisplayVersion"), "1.12.0");
    EXPECT_FALSE(fs::exists(updater / "pending.json"));
    EXPECT_FALSE(fs::exists(updater / "Orvane-Setup-1.12.0-x64.exe"));
    EXPECT_TRUE(fs::exists(updater / "freshness-watermark.json"));

    // The watcher saw "installed" and started the new program with exactly the background
    // switch, then ended with 0. (Real processes: no test clock stands in for them.)
    const fs::path argv_record = folder / "Orvane.argv";
    for (int n = 0; n < 1200 && !fs::exists(argv_record); ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(fs::exists(argv_record) ? read_file(argv_record) : "<not started>",
              "version=1.12.0\narg=--classroom-background\n");
    int watcher_status = -1;
    for (int n = 0; n < 300 && ::waitpid(watcher_pid, &watcher_status, WNOHANG) == 0; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (::waitpid(watcher_pid, nullptr, WNOHANG) == 0) {
        ::kill(watcher_pid, SIGKILL);
        ::waitpid(watcher_pid, nullptr, 0);
        ADD_FAILURE() << "the watcher did not end";
    }
    EXPECT_TRUE(WIFEXITED(watcher_status) && WEXITSTATUS(watcher_status) == 0) << watcher_status;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/windows/v2/latest.json");
    EXPECT_EQ(requests[1].target, "/windows/Orvane-Setup-1.12.0-x64.exe");
    for (const auto& request : requests) {
        EXPECT_FALSE(request.header("User-Agent")) << request.target;
    }
}

TEST_F(UpdateE2e, APackageOffItsPinLeavesTheInstallationAsItWas) {
    install_old_release();
    const std::string old_main = read_file(folder / "Orvane");
    const std::string package = read_file(pack(ORVANE_UPDATE_HARNESS_NEW, "1.12.0"));
    std::string off = package;
    off[off.size() / 2] ^= 1;
    serve(package, off);

    const json::Value health = run_task_now();
    EXPECT_EQ(json::to_compact(health), R"({"lastResult":1,"state":"ready"})");
    const json::Value now = status();
    EXPECT_EQ(*now.find("phase")->if_string(), "error");
    EXPECT_EQ(*now.find("version")->if_string(), "1.12.0");
    EXPECT_EQ(*now.find("message")->if_string(), "NSIS_INSTALLER_PIN_MISMATCH");
    EXPECT_EQ(read_file(folder / "Orvane"), old_main);
    EXPECT_EQ(registered("DisplayVersion"), "1.11.8");
    EXPECT_FALSE(fs::exists(updater / "Orvane-Setup-1.12.0-x64.exe"));
    EXPECT_FALSE(fs::exists(updater / "OrvaneUpdater-1.12.0"));
}

TEST_F(UpdateE2e, AFreshInstallMakesTheFoldersAboveItThatAreMissing) {
    // Two levels that do not exist yet, as "~/.local/opt" on a new account, made under a
    // umask that would leave them group-writable.
    folder = temp / "local" / "opt" / "orvane";
    updater = folder / "updater";
    const mode_t umask_before = ::umask(0002);
    install_old_release();
    ::umask(umask_before);
    for (const fs::path& made : {temp / "local", temp / "local" / "opt", folder}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms(0755))
            << made.string();
    }
    EXPECT_TRUE(fs::exists(folder / "installer.log"));
}

// Root installing under a strict umask: every folder and file that a user's program, its
// relaunch watcher or its task check reads or runs is open to every user all the same.
class StrictUmaskE2e : public UpdateE2e, public ::testing::WithParamInterface<mode_t> {};

TEST_P(StrictUmaskE2e, EveryoneCanReadWhatTheInstallationLeaves) {
    const mode_t umask_before = ::umask(GetParam());
    install_old_release();
    ::umask(umask_before);
    // What a user's processes reach: the installation, its registry record and the task's
    // units. The task's run lock and last result are made by the run, not by the setup.
    std::vector<std::string> wrong;
    std::size_t seen = 0;
    for (const fs::path& top : {folder, registry_root, units}) {
        const auto check = [&](const fs::path& path, fs::perms expected) {
            ++seen;
            const fs::perms actual = fs::symlink_status(path).permissions() & fs::perms::all;
            if (actual != expected) {
                char octal[8];
                std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(actual));
                wrong.push_back(path.string() + " " + octal);
            }
        };
        check(top, fs::perms(0755));
        if (top == registry_root) {
            check(registry_root.parent_path(), fs::perms(0755)); // the product's folder
        }
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (entry.is_symlink()) {
                continue; // the timer's wants link: its own mode means nothing
            }
            const std::string name = entry.path().filename().string();
            const bool program = name == "Orvane" || name.starts_with("OrvaneUpdater-");
            check(entry.path(), fs::perms(entry.is_directory() || program ? 0755 : 0644));
        }
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    // The installation, its updater folder, two programs, the receipt, the log, the registry's
    // key folders and three values, the two units and the wants folder.
    EXPECT_GE(seen, 18u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, StrictUmaskE2e, ::testing::Values(mode_t(027), mode_t(077)));

// An installation that an earlier setup left closed to users (its updater folder, its registry
// record and the product's folder above it 0700) is opened again by the next setup run, as an
// update runs it; the folder above the product's (the system's "/var/lib") is left as it is.
TEST_F(UpdateE2e, TheNextSetupOpensWhatAnEarlierOneLeftClosed) {
    install_old_release();
    std::vector<fs::path> closed = {updater};
    for (const auto& entry : fs::recursive_directory_iterator(registry_root)) {
        if (entry.is_directory()) {
            closed.push_back(entry.path());
        }
    }
    closed.push_back(registry_root);
    closed.push_back(registry_root.parent_path());
    for (const fs::path& path : closed) {
        fs::permissions(path, fs::perms::owner_all);
    }
    const fs::path system_folder = registry_root.parent_path().parent_path();
    fs::permissions(system_folder, fs::perms(0750));
    const fs::path setup = temp / "Orvane-Setup-1.11.8-x64.exe";
    const auto updated = run_process(setup.string(), {"/S", "/UPDATE"});
    ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
    for (const fs::path& path : closed) {
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0755))
            << path.string();
    }
    EXPECT_EQ(fs::status(system_folder).permissions() & fs::perms::all, fs::perms(0750));
}

// A folder whose path the service manager cannot run a unit from is refused by the setup
// program before it writes anything, with the character named.
TEST_F(UpdateE2e, AFolderTheTaskCannotRunFromIsRefusedBeforeAnythingIsWritten) {
    const fs::path setup = pack(ORVANE_UPDATE_HARNESS_OLD, "1.11.8");
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
            names.push_back(entry.path().string());
        }
        std::ranges::sort(names);
        return names;
    };
    const std::vector<std::string> before = listing();
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"o'rvane", "撇号"},    {"or\\vane", "反斜杠"},   {"or\tvane", "制表符"},
        {"or\"vane", "双引号"}, {"or\nvane", "控制字符"},
    };
    for (const auto& c : cases) {
        const fs::path chosen = temp / "apps" / c.name;
        const auto installed = run_process(setup.string(), {"/S", "/D=" + chosen.string()});
        EXPECT_EQ(installed.exit_code, 2) << c.name;
        EXPECT_EQ(installed.err, "ORVANE_SETUP stage=folder result=failed "
                                 "detail=SETUP_FOLDER_UNSUPPORTED：安装文件夹的路径含有" +
                                     c.reason +
                                     "，后台更新任务无法从这样的路径启动。请换一个文件夹。\n")
            << c.name;
        EXPECT_EQ(listing(), before) << c.name;
    }
}

} // namespace
} // namespace orvane::update

// The real window shell under a private Xvfb display: the harness program (the shell, the
// program's guard and dispatcher, a tiny page set) and the Orvane executable itself.
#include "check_lines.h"
#include "child_process.h"
#include "classroom/classroom_identity.h"
#include "fakes/fake_https_server.h"
#include "map_watcher.h"
#include "platform/credential_store.h"
#include "program_environment.h"
#include "support/hash.h"
#include "testing/temp_dir.h"
#include "testing/x11_probe.h"
#include "testing/x11_tray_host.h"
#include "testing/xvfb_display.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class WindowShellE2e : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const {
        return program_environment(m_folder.path());
    }

    void SetUp() override {
        std::filesystem::create_directories(m_folder.path() / "run");
        std::filesystem::permissions(m_folder.path() / "run", std::filesystem::perms::owner_all);
    }

    TempDir m_folder;
    XvfbDisplay m_display;
};

TEST_F(WindowShellE2e, CommandsEventsPolicyAndGuardOverTheRealBridge) {
    Child harness(ORVANE_SHELL_HARNESS, {"bridge"}, environment());
    const auto code = harness.wait_exit(120s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    const std::vector<std::string> expected = {
        "round-trip",
        "argument-rejection",
        "argument-text-is-utf8",
        "argument-text-is-short",
        "raw-body-names-command",
        "keyless-message-refused",
        "unknown-rejection",
        "event",
        "policy-blocks-foreign-script",
        "policy-blocks-inline-script",
        "navigation-refused",
        "plugin-admitted",
        "tray-without-host",
        "tray-hidden",
        "not-a-background-launch",
        "classroom-window-shown",
        "guard-refuses-other-window",
        "guard-refuses-unknown-from-pet",
        "plugin-refused-for-pet",
        "reload-clears-subscriptions",
    };
    expect_checks_ok(output, expected);
    expect_no_failed_check(output);
    // The page destroyed "main"; the pet window went with it and the process ended with 0.
    EXPECT_NE(output.find("DONE"), std::string::npos) << output;
    EXPECT_NE(output.find("DESTROYED main"), std::string::npos) << output;
    EXPECT_NE(output.find("DESTROYED pet"), std::string::npos) << output;
    EXPECT_NE(output.find("EXIT 0"), std::string::npos) << output;
}

// WebKit drops the script context of its messages after some 10 s without one and makes a
// fresh one at the next message. A call outstanding across that, answered after a later
// call, must reach its page, resolved or refused, and the program must live on.
TEST_F(WindowShellE2e, CallsAnsweredAfterTheScriptContextWasReplacedReachThePage) {
    constexpr int rounds = 6;
    Child harness(ORVANE_SHELL_HARNESS, {"late", std::to_string(rounds)}, environment());
    const auto code = harness.wait_exit(480s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << "ended with " << *code << " (128 + 11 is a segmentation fault)\n"
                        << output;
    std::vector<std::string> expected;
    for (int round = 1; round <= rounds; ++round) {
        expected.push_back("late-answer-" + std::to_string(round));
    }
    expect_checks_ok(output, expected);
    expect_no_failed_check(output);
    EXPECT_NE(output.find("EXIT 0"), std::string::npos) << output;
}

// Texts larger than one message cross in slices both ways; a page that lies about a slice
// sequence has it refused and freed, and a reload in the middle of one leaves nothing held.
TEST_F(WindowShellE2e, LargeTextsCrossInSlicesAndLyingSequencesAreRefused) {
    Child harness(ORVANE_SHELL_HARNESS, {"texts"}, environment());
    // About 120 MB of text crosses each way under the sanitizers: seconds alone, minutes on a
    // loaded machine (the 20 Mi answer took 145 s at a load of 40 on 8 cores). The deadline is
    // the whole of what ctest allows the test, less the start; the output tells how far it got.
    const auto code = harness.wait_exit(540s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    const std::vector<std::string> expected = {
        "member-text-in-slices",  "long-body-in-slices",    "long-answer-in-slices",
        "nothing-held-after-use", "lie-more-than-declared", "lie-out-of-order",
        "lie-never-finished",     "lie-slice-too-long",     "lie-too-long",
        "lie-body-inline",        "lie-unknown-text",       "lie-too-many-open",
        "reload-drops-half-sent",
    };
    expect_checks_ok(output, expected);
    expect_no_failed_check(output);
    EXPECT_NE(output.find("DONE"), std::string::npos) << output;
}

// The classroom tray is only reported built where a system tray shows it; elsewhere the
// interface hears the refusal and keeps the window instead of hiding it behind no icon.
TEST_F(WindowShellE2e, TheTrayIsReportedOnlyWhereASystemTrayHostShowsIt) {
    constexpr char k_refused[] = R"({"resolved":false,"value":"no system tray on this desktop"})";
    constexpr char k_done[] = R"({"resolved":true,"value":null})";
    const struct {
        const char* name;
        bool host;
        std::vector<std::pair<std::string, std::string>> answers;
    } cases[] = {
        {"no tray host",
         false,
         {{"tray-on", k_refused}, {"tray-off", k_done}, {"tray-on-again", k_refused}}},
        {"a tray host",
         true,
         {{"tray-on", k_done}, {"tray-off", k_done}, {"tray-on-again", k_done}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<X11TrayHost> host;
        if (c.host) {
            host.emplace(m_display.display());
        }
        Child harness(ORVANE_SHELL_HARNESS, {"tray"}, environment());
        const auto code = harness.wait_exit(120s);
        const std::string output = harness.output();
        ASSERT_TRUE(code.has_value()) << output;
        EXPECT_EQ(*code, 0) << output;
        for (const auto& [name, answer] : c.answers) {
            EXPECT_NE(output.find("CHECK " + name + " ok " + answer + "\n"), std::string::npos)
                << name << "\n"
                << output;
        }
    }
}

TEST_F(WindowShellE2e, SavedFilesLandInTheDownloadFolderWithoutReplacingOne) {
    const auto downloads = m_folder.path() / "下载";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(m_folder.path() / "config");
    {
        std::ofstream dirs(m_folder.path() / "config" / "user-dirs.dirs");
        dirs << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
    }
    Child harness(ORVANE_SHELL_HARNESS, {"download"}, environment());
    ASSERT_TRUE(harness.wait_for("READY", 120s)) << harness.output();
    // The transfers finish in the web process's own time.
    const std::vector<std::string> wanted = {"Orvane-UI-Diagnostics.json",
                                             "Orvane-UI-Diagnostics (2).json"};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           !std::ranges::all_of(wanted, [&](const std::string& name) {
               std::error_code error;
               return std::filesystem::file_size(downloads / name, error) == 15;
           })) {
        std::this_thread::sleep_for(50ms);
    }
    const std::string output = harness.output();
    expect_no_failed_check(output);
    EXPECT_NE(output.find("CHECK blob-origin ok"), std::string::npos) << output;
    EXPECT_NE(output.find("CHECK page-stays ok"), std::string::npos) << output;
    for (const auto& name : wanted) {
        const std::string bytes = read_file(downloads / name);
        EXPECT_EQ(bytes, "\xEF\xBB\xBF{\"schema\":1}") << name;
    }
    // Nothing went to the home folder itself.
    EXPECT_FALSE(std::filesystem::exists(m_folder.path() / "Orvane-UI-Diagnostics.json"));
}

TEST_F(WindowShellE2e, ThePrintWindowOpensWithoutTheBridge) {
    Child harness(ORVANE_SHELL_HARNESS, {"print"}, environment());
    const auto code = harness.wait_exit(120s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    expect_checks_ok(output,
                     {"print-window-opened", "print-window-text", "print-window-without-bridge",
                      "print-window-command-refused", "print-window-only-blank"});
    expect_no_failed_check(output);
}

TEST_F(WindowShellE2e, PetImagesLoadThroughThePetassetSchemeInTheRealView) {
    // The update host serves the image set the embedded manifest lists.
    fakes::FakeHttpsServer host;
    std::size_t served = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ORVANE_PET_IMAGES_DIR)) {
        const std::string name = entry.path().filename().string();
        host.route("GET", "/pets/v1/" + name, fakes::FakeReply{.body = read_file(entry.path())});
        ++served;
    }
    ASSERT_GT(served, 0u);
    auto env = environment();
    env["ORVANE_HARNESS_UPDATE_ORIGIN"] = host.origin();
    env["SSL_CERT_FILE"] = fakes::TestCa::shared().pem_file().string();
    Child harness(ORVANE_SHELL_HARNESS, {"petasset"}, env);
    const auto code = harness.wait_exit(120s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    expect_checks_ok(output, {"petasset-head", "petasset-img", "petasset-get", "petasset-unlisted",
                              "petasset-third-window"});
    // The HEAD asked nobody; the image and the later GET came down once, then from the cache.
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u) << output;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(std::filesystem::exists(m_folder.path() / "data" / "app.orvane.quorvel" /
                                        "pet-assets" / requests[0].path().substr(9)));
}

TEST_F(WindowShellE2e, AClassroomRequestCrossesTheRealBridgeToTheService) {
    fakes::FakeHttpsServer service;
    service.route("POST", "/v1/classroom/token/rotate",
                  fakes::FakeReply{.body = R"({"rotated":false})"});
    service.route("GET", "/v1/classroom/roster",
                  fakes::FakeReply{.headers = {{"x-request-id", "rq-1"}},
                                   .body = R"({"students":["张三"]})"});
    // The classroom token the relay adds, stored where the program's credential store looks.
    const std::string token =
        std::string(classroom::token_prefix(classroom::TokenSlot::Classroom)) +
        std::string(28, 'k');
    {
        auto env = environment();
        setenv("XDG_DATA_HOME", env["XDG_DATA_HOME"].c_str(), 1);
        setenv("XDG_CONFIG_HOME", env["XDG_CONFIG_HOME"].c_str(), 1);
        auto backend = platform::open_user_credential_backend();
        ASSERT_TRUE(backend.has_value()) << backend.error().detail;
        classroom::CredentialAccess access(**backend);
        ASSERT_TRUE(classroom::save_classroom_identity(access, token, 0, std::nullopt));
    }
    auto env = environment();
    env["ORVANE_HARNESS_CLASSROOM_BASE"] = service.origin() + "/v1";
    env["SSL_CERT_FILE"] = fakes::TestCa::shared().pem_file().string();
    Child harness(ORVANE_SHELL_HARNESS, {"relay"}, env);
    const auto code = harness.wait_exit(120s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    expect_checks_ok(output, {"relay-reaches-service", "relay-refuses-path"});
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u) << output;
    EXPECT_EQ(requests[1].target, "/v1/classroom/roster?page=1");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + token);
}

TEST_F(WindowShellE2e, TheShellsUpdateCheckOffersTheNewerReleaseAndHoldsItUntilReleased) {
    fakes::FakeHttpsServer service;
    service.route("GET", "/windows/latest.json",
                  fakes::FakeReply{.body = R"({"version":"1.12.0","notes":"## Orvane 1.12.0",)"
                                           R"("pub_date":"2026-12-01T08:00:00.000Z"})"});
    auto env = environment();
    env["ORVANE_HARNESS_UPDATE_ORIGIN"] = service.origin();
    env["SSL_CERT_FILE"] = fakes::TestCa::shared().pem_file().string();
    Child harness(ORVANE_SHELL_HARNESS, {"updater"}, env);
    const auto code = harness.wait_exit(120s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    expect_checks_ok(output, {"update-found", "update-released", "update-bad-timeout"});
    ASSERT_EQ(service.requests().size(), 1u) << output;
    EXPECT_EQ(service.requests()[0].target, "/windows/latest.json");
}

TEST_F(WindowShellE2e, ArmingRelaunchesInTheBackgroundOnlyWhileTheMainWindowIsHidden) {
    // The harness as an installed program: beside it the updater copy of the same bytes.
    const auto folder = m_folder.path() / "Orvane";
    std::filesystem::create_directories(folder / "updater");
    const auto program = folder / "orvane_shell_harness";
    const auto watcher = folder / "updater" / "OrvaneUpdater-1.11.8";
    for (const auto& path : {program, watcher}) {
        std::error_code linked;
        std::filesystem::create_hard_link(ORVANE_SHELL_HARNESS, path, linked);
        if (linked) {
            std::filesystem::copy_file(ORVANE_SHELL_HARNESS, path);
        }
    }
    Child harness(program.string(), {"relaunch"}, environment());
    const auto code = harness.wait_exit(120s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << output;
    EXPECT_EQ(*code, 0) << output;
    expect_checks_ok(output, {"armed-hidden", "armed-shown", "armed-nothing"});
    // Each watcher writes down how it was started, in its own time, under its `since`.
    const auto record = [&](const std::string& window, bool started = true) {
        const std::string marker = "ARMED " + window + " ";
        const auto at = output.find(marker);
        if (at == std::string::npos) {
            return std::string("<not armed>");
        }
        const std::string since =
            output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
        const auto path = std::filesystem::path(watcher.string() + "." + since);
        for (int n = 0; started && n < 400 && !std::filesystem::exists(path); ++n) {
            std::this_thread::sleep_for(25ms);
        }
        return std::filesystem::exists(path) ? read_file(path) : std::string("<not started>");
    };
    const std::string start =
        "cwd=" + folder.string() + "\narg=--orvane-relaunch-after-update\narg=--since\narg=";
    const std::string hidden = record("hidden");
    EXPECT_TRUE(hidden.starts_with(start)) << hidden;
    EXPECT_TRUE(hidden.ends_with("\narg=--classroom-background\n")) << hidden;
    const std::string shown = record("shown");
    EXPECT_TRUE(shown.starts_with(start)) << shown;
    EXPECT_EQ(std::ranges::count(shown, '\n'), 4) << shown;
    // Nothing newer to wait for: no watcher.
    EXPECT_EQ(record("same", false), "<not started>");
}

TEST_F(WindowShellE2e, ASecondStartHandsOverAndEndsWithZero) {
    Child first(ORVANE_SHELL_HARNESS, {"second-start"}, environment());
    ASSERT_TRUE(first.wait_for("READY", 120s)) << first.output();

    Child background(ORVANE_SHELL_HARNESS, {"second-start", "--classroom-background"},
                     environment());
    EXPECT_EQ(background.wait_exit(60s), 0) << background.output();
    ASSERT_TRUE(first.wait_for("SECOND-START visible=0", 60s)) << first.output();

    Child plain(ORVANE_SHELL_HARNESS, {"second-start", "extra"}, environment());
    EXPECT_EQ(plain.wait_exit(60s), 0) << plain.output();
    // The second process made no window of its own and never reached its page.
    EXPECT_EQ(plain.output().find("READY"), std::string::npos) << plain.output();
    ASSERT_TRUE(first.wait_for("SECOND-START visible=1 args= second-start extra", 60s))
        << first.output();
    EXPECT_EQ(first.wait_exit(60s), 0) << first.output();
}

TEST_F(WindowShellE2e, TheProgramHandsASecondStartToTheRunningOne) {
    Child program(ORVANE_EXECUTABLE, {}, environment());
    // The running program keeps its main window hidden until the interface shows it; what
    // counts here is that a second start finds it and ends at once with 0, also one started
    // without a runtime folder (an empty value counts as none): the lock is the data folder's.
    const auto socket = m_folder.path() / "run" / "app.orvane.quorvel.sock";
    for (int i = 0; i < 3000 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(socket)) << program.output();
    // The folders of the page's own records were made private before WebKit wrote in them.
    const auto data = m_folder.path() / "data" / "app.orvane.quorvel";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(data / "webview-cache"); }));
    for (const auto& folder : {data, data / "webview", data / "webview-cache"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    for (const char* runtime : {"with", "without"}) {
        SCOPED_TRACE(std::string(runtime) + " a runtime folder");
        auto env = environment();
        if (std::string_view(runtime) == "without") {
            env["XDG_RUNTIME_DIR"] = "";
        }
        Child second(ORVANE_EXECUTABLE, {"--classroom-background"}, env);
        EXPECT_EQ(second.wait_exit(60s), 0) << second.output();
        EXPECT_FALSE(program.wait_exit(1s).has_value()) << program.output();
    }
}

// The lock is held but nobody listens (a running copy that lost its socket): the start must not
// go on as a second full copy writing the same stores.
TEST_F(WindowShellE2e, AStartThatCannotHandOverEndsWith101) {
    const auto lock_folder = m_folder.path() / "data" / "app.orvane.quorvel" / "instance";
    std::filesystem::create_directories(lock_folder);
    std::filesystem::permissions(lock_folder, std::filesystem::perms::owner_all);
    const auto lock_path = lock_folder / "app.orvane.quorvel.lock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    MapWatcher watcher(m_display.display());
    Child program(ORVANE_EXECUTABLE, {}, environment());
    EXPECT_EQ(program.wait_exit(120s), 101) << program.output();
    EXPECT_NE(program.output().find("Orvane启动失败: "), std::string::npos) << program.output();
    EXPECT_EQ(watcher.mapped_windows(), 0) << program.output();
    ::close(lock);
}

TEST_F(WindowShellE2e, AFailingSetupEndsWith101WithoutShowingAWindow) {
    // The courseware folder is a link to elsewhere: the setup hook refuses it.
    const auto data = m_folder.path() / "data" / "app.orvane.quorvel";
    std::filesystem::create_directories(data);
    std::filesystem::create_directory_symlink(m_folder.path(), data / "courseware");
    MapWatcher watcher(m_display.display());
    Child program(ORVANE_EXECUTABLE, {}, environment());
    EXPECT_EQ(program.wait_exit(120s), 101) << program.output();
    EXPECT_NE(program.output().find("Orvane setup failed: "), std::string::npos)
        << program.output();
    EXPECT_EQ(watcher.mapped_windows(), 0) << program.output();
}

// The real shell, guard and dispatcher hand a verified cached file to the desktop's default
// application for its type: a harmless handler that only writes down the path it was given.
TEST_F(WindowShellE2e, OpenCoursewareHandsTheVerifiedFileToTheDefaultApplication) {
    const std::string publication = "0b7f6a52-3c1d-4e8f-9a0b-1c2d3e4f5a6b";
    const std::string version = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
    const std::string content = "slides of the lesson";
    const auto cache = m_folder.path() / "data" / "app.orvane.quorvel" / "courseware";
    const auto file = cache / publication / (version + ".pptx");
    std::filesystem::create_directories(file.parent_path());
    write_file(file, content);
    const std::string entry = R"({"publicationId":")" + publication + R"(","versionId":")" +
                              version + R"(","originalName":"第一课.pptx","sha256":")" +
                              sha256_hex(as_bytes(content)) + R"(","sizeBytes":)" +
                              std::to_string(content.size()) + R"(,"localPath":")" + file.string() +
                              R"(","downloadedAt":"1700000000"})";
    write_file(cache / "index.json",
               R"({"schema":1,"entries":{")" + version + R"(":)" + entry + "}}");

    // Without a handler for the type the command asks for an office program.
    {
        Child harness(ORVANE_SHELL_HARNESS, {"open-courseware", file.string()}, environment());
        ASSERT_EQ(harness.wait_exit(120s), 0) << harness.output();
        EXPECT_NE(harness.output().find("未检测到对应的打开程序，请安装 WPS 或 Microsoft Office"),
                  std::string::npos)
            << harness.output();
    }

    gchar* type = g_content_type_guess("lesson.pptx", nullptr, 0, nullptr);
    ASSERT_NE(type, nullptr);
    const std::string mime = type;
    g_free(type);
    const auto opened = m_folder.path() / "opened.txt";
    const auto script = m_folder.path() / "record-open.sh";
    write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto applications = m_folder.path() / "data" / "applications";
    std::filesystem::create_directories(applications);
    write_file(applications / "orvane-test-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + script.string() +
                   " %f\nMimeType=" + mime + ";\nNoDisplay=true\n");
    std::filesystem::create_directories(m_folder.path() / "config");
    write_file(m_folder.path() / "config" / "mimeapps.list",
               "[Default Applications]\n" + mime + "=orvane-test-opener.desktop\n");

    Child harness(ORVANE_SHELL_HARNESS, {"open-courseware", file.string()}, environment());
    ASSERT_EQ(harness.wait_exit(120s), 0) << harness.output();
    EXPECT_NE(harness.output().find(R"(CHECK open-courseware ok {"resolved":true,"value":null})"),
              std::string::npos)
        << harness.output();
    for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(opened)) << harness.output();
    for (int i = 0; i < 100 && read_file(opened).empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(read_file(opened), file.string());
}

TEST(DesktopStart, WithoutADisplayTheStartFailsWith101) {
    TempDir folder;
    std::map<std::string, std::string> env = {
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"XDG_RUNTIME_DIR", folder.path().string()},
        {"XDG_DATA_HOME", (folder.path() / "data").string()},
        {"HOME", folder.path().string()},
        {"LSAN_OPTIONS", std::string("suppressions=") + ORVANE_LSAN_SUPPRESSIONS},
    };
    Child program(ORVANE_EXECUTABLE, {}, env);
    EXPECT_EQ(program.wait_exit(60s), 101);
    EXPECT_NE(program.output().find("Orvane启动失败: "), std::string::npos) << program.output();
}

constexpr char k_pet_title[] = "Orvane · 桌面荣誉宠物";

TEST_F(WindowShellE2e, ThePetWindowTakesInputOnlyInsideItsShapeAndFollowsAMouseDrag) {
    Child harness(ORVANE_SHELL_HARNESS, {"pet"}, environment());
    ASSERT_TRUE(harness.wait_for("PET-READY", 120s)) << harness.output();
    X11Probe probe(m_display.display());
    std::optional<XWindowId> pet;
    ASSERT_TRUE(eventually([&] { return (pet = probe.find_by_title(k_pet_title)).has_value(); }))
        << harness.output();
    // Shown by the tick once its region is applied, not before.
    ASSERT_TRUE(eventually([&] { return probe.mapped(*pet); })) << harness.output();
    EXPECT_EQ(probe.depth(*pet), 32);
    const auto states = probe.net_wm_state(*pet);
    EXPECT_NE(std::ranges::find(states, "_NET_WM_STATE_ABOVE"), states.end());
    EXPECT_NE(std::ranges::find(states, "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
    EXPECT_EQ(probe.input_hint(*pet), std::optional<bool>(false));
    EXPECT_EQ(probe.input_shape(*pet), (std::vector<XRect>{{20, 30, 100, 80}}));

    // 270 × 430, 20 from the right and 12 from the bottom of the 1280 × 800 screen.
    const XRect placed = probe.geometry(*pet);
    EXPECT_EQ(placed, (XRect{1280 - 270 - 20, 800 - 430 - 12, 270, 430}));

    // Outside the shape a click reaches the window below; inside it reaches the page.
    const XWindowId below = probe.make_window({placed.x, placed.y, 270, 430});
    probe.click(placed.x + 5, placed.y + 5);
    EXPECT_TRUE(eventually([&] { return probe.take_button_presses(below) == 1; }));
    probe.click(placed.x + 50, placed.y + 60);
    ASSERT_TRUE(harness.wait_for("DRAG-ENDED", 30s)) << harness.output();
    EXPECT_NE(harness.output().find("DRAG-STARTED 50 60"), std::string::npos) << harness.output();
    EXPECT_EQ(probe.take_button_presses(below), 0);
    probe.destroy_window(below);

    // A mouse drag: the window follows the pointer while the button is held, and once it is
    // released the command answers, the window is placed back on the screen and saved.
    const std::string before = harness.output();
    probe.move_pointer(placed.x + 50, placed.y + 60);
    probe.press(1);
    ASSERT_TRUE(eventually([&] {
        return harness.output().size() > before.size() &&
               harness.output().find("DRAG-STARTED", before.size()) != std::string::npos;
    })) << harness.output();
    for (int step = 1; step <= 10; ++step) {
        probe.move_pointer(placed.x + 50 - 30 * step, placed.y + 60 - 20 * step);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(eventually([&] { return probe.geometry(*pet).x < placed.x - 200; }))
        << probe.geometry(*pet).x;
    EXPECT_EQ(harness.output().find("DRAG-ENDED", before.size()), std::string::npos);
    probe.release(1);
    ASSERT_TRUE(eventually([&] {
        return harness.output().find("DRAG-ENDED {\"resolved\":true,\"value\":null}",
                                     before.size()) != std::string::npos;
    })) << harness.output();
    // How far depends on which motion the drag saw first; it went up and to the left.
    const XRect dragged = probe.geometry(*pet);
    EXPECT_LT(dragged.x, placed.x - 200);
    EXPECT_LT(dragged.y, placed.y - 100);
    const auto saved = m_folder.path() / "data" / "app.orvane.quorvel" / "pet-position.json";
    EXPECT_TRUE(eventually([&] {
        return std::filesystem::exists(saved) &&
               read_file(saved) == "{\"x\":" + std::to_string(dragged.x) +
                                       ",\"y\":" + std::to_string(dragged.y) + "}";
    }));

    // A captionless window covering the screen in front hides the pet; gone, it shows again.
    const XWindowId cover = probe.make_window({0, 0, 1280, 800});
    probe.set_active_window(cover);
    EXPECT_TRUE(eventually([&] { return !probe.mapped(*pet); }));
    probe.set_active_window(0);
    probe.destroy_window(cover);
    EXPECT_TRUE(eventually([&] { return probe.mapped(*pet); }));

    for (const auto& line : check_lines(harness.output())) {
        EXPECT_NE(line.find(" ok"), std::string::npos) << line;
    }
}

TEST_F(WindowShellE2e, AtScaleTwoThePetKeepsItsPlaceShapeAndPointerSessionsInPhysicalPixels) {
    const auto data = m_folder.path() / "data" / "app.orvane.quorvel";
    std::filesystem::create_directories(data);
    write_file(data / "pet-position.json", R"({"x":100,"y":50})");
    auto env = environment();
    env["GDK_SCALE"] = "2";
    Child harness(ORVANE_SHELL_HARNESS, {"pet"}, env);
    ASSERT_TRUE(harness.wait_for("PET-READY", 120s)) << harness.output();
    X11Probe probe(m_display.display());
    std::optional<XWindowId> pet;
    ASSERT_TRUE(eventually([&] { return (pet = probe.find_by_title(k_pet_title)).has_value(); }));
    ASSERT_TRUE(eventually([&] { return probe.mapped(*pet); })) << harness.output();
    // The page's rectangle in physical pixels, not rounded through logical ones.
    EXPECT_EQ(probe.input_shape(*pet), (std::vector<XRect>{{40, 60, 200, 160}}));
    // Restored at its saved place; 860 pixels tall on an 800-pixel screen, it keeps to the top.
    const XRect placed = probe.geometry(*pet);
    EXPECT_EQ(placed, (XRect{100, 0, 540, 860}));

    // A pointer session moves the window by (client − origin) × 2; a mouse drag asked for
    // meanwhile is refused.
    probe.click(placed.x + 100, placed.y + 120, 2);
    ASSERT_TRUE(harness.wait_for("SESSION", 60s)) << harness.output();
    const std::string output = harness.output();
    EXPECT_NE(output.find(R"({"resolved":true,"value":{"frame":1,"rebased":false}})"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(R"({"resolved":false,"value":"已经在拖动宠物"})"), std::string::npos)
        << output;
    EXPECT_NE(output.find(R"({"resolved":true,"value":{"frame":2,"rebased":false}})"),
              std::string::npos)
        << output;
    EXPECT_EQ(probe.geometry(*pet), (XRect{160, 0, 540, 860}));
    const auto saved = data / "pet-position.json";
    EXPECT_TRUE(eventually([&] { return read_file(saved) == R"({"x":160,"y":0})"; }))
        << read_file(saved);

    // Left-handed: the physical right button is the primary one, and the drag lasts while it
    // is held.
    probe.set_pointer_mapping({3, 2, 1});
    const std::string before = harness.output();
    probe.move_pointer(placed.x + 160, placed.y + 120);
    probe.press(3);
    ASSERT_TRUE(eventually([&] {
        return harness.output().find("DRAG-STARTED", before.size()) != std::string::npos;
    })) << harness.output();
    for (int step = 1; step <= 10; ++step) {
        probe.move_pointer(placed.x + 160 + 20 * step, placed.y + 120);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(eventually([&] { return probe.geometry(*pet).x > 260; })) << probe.geometry(*pet).x;
    EXPECT_EQ(harness.output().find("DRAG-ENDED", before.size()), std::string::npos);
    probe.release(3);
    EXPECT_TRUE(eventually([&] {
        return harness.output().find("DRAG-ENDED {\"resolved\":true,\"value\":null}",
                                     before.size()) != std::string::npos;
    })) << harness.output();
    probe.set_pointer_mapping({1, 2, 3});
    for (const auto& line : check_lines(harness.output())) {
        EXPECT_NE(line.find(" ok"), std::string::npos) << line;
    }
}

} // namespace
} // namespace orvane::testing

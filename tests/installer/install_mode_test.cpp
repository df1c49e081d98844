/*
 * Tests the installer command-line mode and the web runtime judgement. InstallFixture places an
 * installation folder, plus the update task's unit and state folders, inside a temporary folder.
 * It fixes time with a manual clock and runs run_install_mode in-process with the standard streams
 * captured. The tests cover recognising the command line, a missing folder, the full prepare,
 * register, commit and unregister sequence, and a changed or write-locked installed program. A
 * table of runtime facts checks judge_web_runtime.
 */
#include "installer/install_mode.h"
#include "installer/publication.h"
#include "platform/web_runtime.h"
#include "support/hash.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Digest of a large file, without the slow character-by-character test reader.
std::string digest_of(const fs::path& path) {
    auto fd = verify_install_file(path.string());
    EXPECT_TRUE(fd);
    // Hashes through the descriptor verify_install_file returned, so the digest is of the file
    // that call opened.
    auto digest = file_sha256_hex(fd->get());
    EXPECT_TRUE(digest);
    return *digest;
}

struct ModeRun {
    // Empty when the mode did not take the command line as its own, as opposed to a number it
    // exited with.
    std::optional<int> code;
    std::string out;
    std::string err;
};

// An installation folder in a temp folder, with the task's units kept there too.
struct InstallFixture {
    TempDir temp;
    fs::path folder = temp / "Orvane";
    // Starts at the value that appears as time= in every expected log line.
    ManualClock clock{1'750'000'000'000};
    InstallModeSettings settings;

    InstallFixture() {
        settings.version = "1.11.8";
        settings.clock = &clock;
        const std::string units = (temp / "units").string();
        const std::string state = (temp / "state").string();
        // Points the task's unit and state folders into the temp folder, so register and
        // unregister touch files the test can inspect.
        settings.task_place = [units, state](uid_t owner) -> Result<update::UpdateTaskPlace> {
            update::UpdateTaskPlace place;
            place.unit_folder = units;
            place.state_folder = state;
            place.owner = owner;
            return place;
        };
    }
    void install_running_program() {
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        // Copies the test binary itself, which is what makes the installed program equal the
        // running one.
        fs::copy_file("/proc/self/exe", folder / "Orvane");
    }
    ModeRun run(std::vector<std::string_view> args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        ModeRun result;
        result.code = run_install_mode(args, settings);
        result.err = ::testing::internal::GetCapturedStderr();
        result.out = ::testing::internal::GetCapturedStdout();
        return result;
    }
    ModeRun step(std::string_view subcommand) {
        // The path is kept in a named string because run takes string_views, which would otherwise
        // point into a destroyed temporary.
        const std::string path = folder.string();
        return run({k_installer_switch, subcommand, path});
    }
    std::string log() const {
        return fs::exists(folder / "installer.log") ? read_file(folder / "installer.log") : "";
    }
};

TEST(InstallMode, RecognisesOnlyItsOwnCommandLine) {
    InstallFixture f;
    // The mode answers only when the first argument is exactly the switch. It then needs exactly a
    // known lower-case subcommand and a folder; anything else exits 2 with
    // INSTALL_COMMAND_INVALID. Nothing goes to the standard output in any case.
    const struct {
        std::vector<std::string_view> args;
        std::optional<int> code;
    } cases[] = {
        {{}, std::nullopt},
        {{"--orvane-installe", "preflight", "/opt/x"}, std::nullopt},
        {{"--orvane-installerx", "preflight", "/opt/x"}, std::nullopt},
        {{"--orvane-installer"}, 2},
        {{"--orvane-installer", "preflight"}, 2},
        {{"--orvane-installer", "preflight", "/opt/x", "extra"}, 2},
        {{"--orvane-installer", "install", "/opt/x"}, 2},
        {{"--orvane-installer", "Preflight", "/opt/x"}, 2},
        {{"--orvane-installer", "\xff", "/opt/x"}, 2},
    };
    for (const auto& c : cases) {
        const ModeRun run = f.run(c.args);
        EXPECT_EQ(run.code, c.code) << c.args.size();
        EXPECT_EQ(run.err, c.code ? "INSTALL_COMMAND_INVALID\n" : "");
        EXPECT_EQ(run.out, "");
    }
}

TEST(InstallMode, MissingFolderPassesPreflightOnlyAndGetsNoLog) {
    InstallFixture f;
    // Only preflight accepts a folder that does not exist. Every other step fails with code 2, and
    // the folder is never created.
    EXPECT_EQ(f.step("preflight").out, "ORVANE_INSTALL_NATIVE stage=preflight result=ok\n");
    for (const char* subcommand : {"prepare", "register", "commit", "unregister"}) {
        const ModeRun run = f.step(subcommand);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, std::string("ORVANE_INSTALL_NATIVE stage=") + subcommand +
                               " result=failed detail=UPDATE_INSTALL_INSPECT：No such file or "
                               "directory (os error 2)\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(f.folder));
    // The folder must be an absolute path.
    const ModeRun relative = f.run({k_installer_switch, "preflight", "opt/orvane"});
    EXPECT_EQ(relative.err, "ORVANE_INSTALL_NATIVE stage=preflight result=failed "
                            "detail=UPDATE_PATH_LOCAL_ABSOLUTE_REQUIRED\n");
}

TEST(InstallMode, PreparesRegistersCommitsAndUnregisters) {
    InstallFixture f;
    f.install_running_program();
    const std::string digest = digest_of(f.folder / "Orvane");

    ModeRun run = f.step("prepare");
    ASSERT_EQ(run.code, 0) << run.err;
    // prepare prints its log line, ended by CR LF, before the result line. It leaves an updater
    // copy named after the version with the same digest.
    EXPECT_EQ(run.out, "time=1750000000000 stage=prepare-helper result=ok\r\n"
                       "ORVANE_INSTALL_NATIVE stage=prepare result=ok\n");
    EXPECT_EQ(digest_of(f.folder / "updater" / "OrvaneUpdater-1.11.8"), digest);

    run = f.step("register");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::exists(f.temp / "units" / update::k_task_service));

    run = f.step("commit");
    ASSERT_EQ(run.code, 0) << run.err;
    // The receipt records schema, version and the digest of the installed program. The log holds
    // only the prepare and commit lines.
    EXPECT_EQ(read_file(f.folder / "updater" / "installation.json"),
              R"({"schema":1,"version":"1.11.8","sha256":")" + digest + R"("})");
    EXPECT_EQ(f.log(), "time=1750000000000 stage=prepare-helper result=ok\r\n"
                       "time=1750000000000 stage=commit-receipt result=ok\r\n");

    run = f.step("unregister");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(fs::exists(f.temp / "units" / update::k_task_service));
}

TEST(InstallMode, InstalledProgramMustEqualTheRunningOne) {
    InstallFixture f;
    f.install_running_program();
    {
        // One byte differs: the last one.
        const int fd = ::open((f.folder / "Orvane").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Seeks to the last byte and flips its lowest bit, so the size stays the same and only the
        // content differs.
        const off_t last = ::lseek(fd, -1, SEEK_END);
        char byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, last), 1);
        byte = static_cast<char>(byte ^ 1);
        ASSERT_EQ(::pwrite(fd, &byte, 1, last), 1);
        ::close(fd);
    }
    const std::string detail =
        "ORVANE_INSTALL_FAILURE stage=verify-main-payload win32=n/a hresult=0 "
        "message=INSTALL_MAIN_PAYLOAD_MISMATCH";
    // Each step fails with 2, printing the log line on standard output and the detail on standard
    // error. No updater folder is created.
    for (const char* subcommand : {"prepare", "register", "commit"}) {
        const ModeRun run = f.step(subcommand);
        EXPECT_EQ(run.code, 2);
        const std::string log_line = "time=1750000000000 stage=" + std::string(subcommand) +
                                     " result=failed detail=" + detail + "\r\n";
        EXPECT_EQ(run.out, log_line);
        EXPECT_EQ(run.err, "ORVANE_INSTALL_NATIVE stage=" + std::string(subcommand) +
                               " result=failed detail=" + detail + "\n");
    }
    EXPECT_FALSE(fs::exists(f.folder / "updater"));
    const std::string log = f.log();
    // One log line per failed step.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST(InstallMode, InstalledProgramOpenForWritingIsRetriedThenReported) {
    InstallFixture f;
    f.install_running_program();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    // The child holds the installed program open for writing until it is killed. The pipe makes
    // the parent wait until the open has been tried.
    if (writer == 0) {
        const int fd = ::open((f.folder / "Orvane").c_str(), O_WRONLY | O_CLOEXEC);
        char byte = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // The expected total of 2500 ms of retries is read off the manual clock.
    const auto start = f.clock.monotonic();
    const ModeRun run = f.step("prepare");
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // After the retries, the error from the attempt is reported, with win32 matching os error 11.
    EXPECT_EQ(run.err, "ORVANE_INSTALL_NATIVE stage=prepare result=failed "
                       "detail=ORVANE_INSTALL_FAILURE stage=verify-main-payload win32=11 "
                       "hresult=-2147024885 message=Resource temporarily unavailable (os error "
                       "11)\n");
    EXPECT_EQ(f.clock.monotonic() - start, std::chrono::milliseconds(2500));
}

TEST(InstallMode, WebviewChecksTheLoadedRuntime) {
    InstallFixture f;
    const ModeRun run = f.step("webview");
    // The step needs no installation folder. Its result depends on the runtime loaded in the test
    // process.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "ORVANE_INSTALL_NATIVE stage=webview result=ok\n");
}

TEST(WebRuntime, JudgesVersionHelpersAndOverrides) {
    using platform::WebRuntimeFacts;
    // A baseline that passes and is reported as its version 2.50.6; each case edits one fact.
    auto usable = [] {
        WebRuntimeFacts facts;
        facts.executable = "/opt/orvane/Orvane";
        facts.major = 2;
        facts.minor = 50;
        facts.micro = 6;
        facts.helpers_present = true;
        return facts;
    };
    const std::string unusable = "<unusable>";
    const struct {
        const char* name;
        std::function<void(WebRuntimeFacts&)> edit;
        std::string expected;
    } cases[] = {
        {"usable", [](WebRuntimeFacts&) {}, "2.50.6"},
        {"2.40.0 exactly",
         [](WebRuntimeFacts& f) {
             // 2.40.0 is the lowest version accepted, while 2.39.9 is refused.
             f.minor = 40;
             f.micro = 0;
         },
         "2.40.0"},
        {"2.39.9",
         [](WebRuntimeFacts& f) {
             f.minor = 39;
             f.micro = 9;
         },
         unusable},
        {"3.0.0",
         [](WebRuntimeFacts& f) {
             f.major = 3;
             f.minor = 0;
             f.micro = 0;
         },
         "3.0.0"},
        {"helpers missing", [](WebRuntimeFacts& f) { f.helpers_present = false; }, unusable},
        {"preloaded library",
         [](WebRuntimeFacts& f) {
             // A library or bundle override that holds a value is refused by name. Empty ones,
             // such as LD_LIBRARY_PATH below, are ignored.
             f.environment = {{"LD_PRELOAD", "/tmp/x.so"}};
         },
         "SETUP_WEBVIEW_ENV_OVERRIDE:LD_PRELOAD; "
         "请移除此运行库路径或渠道覆盖后重试；安装器未更改环境设置"},
        {"injected bundle",
         [](WebRuntimeFacts& f) {
             f.environment = {{"LD_LIBRARY_PATH", ""}, {"WEBKIT_INJECTED_BUNDLE_PATH", "/x"}};
         },
         "SETUP_WEBVIEW_ENV_OVERRIDE:WEBKIT_INJECTED_BUNDLE_PATH; "
         "请移除此运行库路径或渠道覆盖后重试；安装器未更改环境设置"},
        {"empty override",
         [](WebRuntimeFacts& f) {
             f.environment = {{"LD_PRELOAD", ""}};
         },
         "2.50.6"},
        {"no executable",
         [](WebRuntimeFacts& f) {
             // Without an executable, the stored error text is reported.
             f.executable.reset();
             f.executable_error = "No such file or directory (os error 2)";
         },
         "SETUP_WEBVIEW_PROCESS_IMAGE:No such file or directory (os error 2)"},
        {"executable name not UTF-8", [](WebRuntimeFacts& f) { f.executable = "/opt/\xff"; },
         "SETUP_WEBVIEW_PROCESS_NAME"},
    };
    for (const auto& c : cases) {
        WebRuntimeFacts facts = usable();
        c.edit(facts);
        const auto verdict = platform::judge_web_runtime(facts);
        // Compares the error when there is one, else the version, with "<unusable>" for a verdict
        // that has neither.
        EXPECT_EQ(verdict.error ? *verdict.error : verdict.version.value_or(unusable), c.expected)
            << c.name;
    }
}

} // namespace
} // namespace orvane::installer

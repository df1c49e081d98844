#include "fakes/fake_https_server.h"
#include "platform/registry.h"
#include "support/hash.h"
#include "testing/elf_notes.h"
#include "testing/temp_dir.h"
#include "update/feed_builder.h"
#include "update/silent_install.h"
#include "update/update_run.h"
#include "update/updater_files.h"

#include "json/reader.h"
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the sleeper inherits this process's environment.
extern char** environ;

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using testing::FeedBuilder;
using testing::FeedRecipe;
using testing::k_test_now;

// A clock the test moves; each sleep of the deferral loop also tells the test how long the
// loop has waited so far, so a process can "exit after 10 seconds" without real waiting.
class SteppedClock final : public Clock {
public:
    // Time readings come from the inner ManualClock, which only sleep_for moves.
    std::int64_t unix_seconds() const override { return m_inner.unix_seconds(); }
    std::int64_t unix_millis() const override { return m_inner.unix_millis(); }
    Monotonic monotonic() const override { return m_inner.monotonic(); }
    // Instead of sleeping, moves the manual clock forward, adds the duration to the running total
    // and hands that total to on_sleep. It always returns true and ignores the stop token.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token) override {
        m_inner.advance(duration);
        m_slept += duration;
        if (on_sleep) {
            on_sleep(m_slept);
        }
        return true;
    }

    // Runs inside the run's wait loop, so a test can read status.json mid-wait or stop the sleeper
    // once a chosen simulated time has passed.
    std::function<void(std::chrono::milliseconds)> on_sleep;

private:
    // Starts at k_test_now converted from seconds to milliseconds, so feed times built around
    // k_test_now line up with the run's clock.
    ManualClock m_inner{static_cast<std::int64_t>(k_test_now) * 1000};
    // Never reset: it accumulates over every sleep for the fixture's lifetime, which is what
    // "waited" in on_sleep measures.
    std::chrono::milliseconds m_slept{0};
};

// The sleeper program copied under `name` and started; stopped and reaped on `stop`.
class RunningCopy {
public:
    // Copies the sleeper binary to path, makes it executable and spawns it with the argument
    // "120". A spawn failure is reported through EXPECT_EQ rather than thrown.
    RunningCopy(const fs::path& path) {
        fs::copy_file(ORVANE_TEST_SLEEPER, path);
        fs::permissions(path, fs::perms(0755));
        const std::string program = path.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("120"), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~RunningCopy() { stop(); }
    // Kills with SIGKILL and reaps with waitpid so no zombie is left. Setting m_pid to -1 makes
    // later calls, including the destructor's, do nothing.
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

// The three fields of status.json that the tests check, read back as strings.
struct Status {
    std::string phase;
    std::string version; // "null" when none
    std::string message;
};

// A verified installation of 1.11.8 in a temp folder, the update service on 127.0.0.1 with a
// signed feed for 1.12.0 and its package (the stand-in setup program), and the run's settings.
struct RunFixture {
    // Declared first because the path members below are initialised from it in declaration order.
    TempDir temp;
    fs::path install = temp / "Orvane";
    fs::path updater = install / "updater";
    fs::path registry_root = temp / "registry";
    fs::path setup_log = temp / "setup.log";
    // Optional so a test can reset it, leaving the service port closed and the run unable to
    // connect.
    std::optional<fakes::FakeHttpsServer> server{std::in_place};
    FeedBuilder builder;
    SteppedClock clock;
    UpdateSettings settings;
    // The same name goes to settings.app_name and to RunningCopy's file name, so a copy started
    // under it is the program the run waits for. The process id keeps concurrent test processes
    // apart.
    std::string app_name = "orvane-run-test-" + std::to_string(::getpid());
    std::string last_error;

    // The order matters: directories exist before install_version writes into them, and
    // update_host, which carries the server's port, is set before serve builds the installer URL
    // from it.
    RunFixture() {
        fs::create_directory(install);
        fs::create_directory(updater);
        fs::permissions(install, fs::perms(0755));
        fs::permissions(updater, fs::perms(0755));
        settings.update_host = "127.0.0.1:" + std::to_string(server->port());
        settings.root_key_text = builder.root_key_text();
        settings.extra_ca_file = fakes::TestCa::shared().pem_file();
        settings.program_version = "1.11.8";
        settings.registry_root = registry_root.string();
        settings.clock = &clock;
        settings.app_name = app_name;
        // The fake feed is a thread of this sanitizer-built process: on a loaded machine its
        // handshakes alone have outrun the run's 10 s connect time-out.
        settings.run_connect_timeout = std::chrono::minutes(2);
        ::setenv("ORVANE_FAKE_SETUP_LOG", setup_log.c_str(), 1);
        ::setenv("ORVANE_FAKE_SETUP_FOLDER", install.c_str(), 1);
        ::setenv("ORVANE_FAKE_SETUP_REGISTRY", registry_root.c_str(), 1);
        // By default the fake setup really installs, writing the new version into the folder and
        // registry named by the variables above.
        action("install");
        install_version("1.11.8", "1.11.8");
        serve("1.12.0");
    }

    // The tests use the actions "install", "exit:N" and "kill". The fake setup reads the variable
    // when it runs, so a change applies to the next run().
    void action(const std::string& what) { ::setenv("ORVANE_FAKE_SETUP_ACTION", what.c_str(), 1); }

    // The main executable names `version`; the registry names `registered`. Equal versions
    // with the receipt make a verified installation.
    void install_version(const std::string& version, const std::string& registered) {
        // The same executable bytes become both the main program and the versioned updater copy,
        // and the receipt records their hash, so the receipt matches the installed files.
        const std::string main = orvane::testing::elf_with_version(version);
        write_file(install / "Orvane", main);
        write_file(updater / ("OrvaneUpdater-" + version), main);
        fs::permissions(updater / ("OrvaneUpdater-" + version), fs::perms(0755));
        write_file(updater / "installation.json", "{\"schema\":1,\"version\":\"" + version +
                                                      "\",\"sha256\":\"" +
                                                      sha256_hex(as_bytes(main)) + "\"}");
        // Writing a different registered version here, such as 1.11.7 under a 1.11.8 executable,
        // is how tests make the installation unverified.
        ASSERT_TRUE(platform::FileRegistry(registry_root.string())
                        .write_value(k_uninstall_key, k_display_version,
                                     {platform::RegistryType::string, registered}));
    }

    // The stand-in setup program with a marker naming `version`, padded to `size` bytes.
    static std::string package(const std::string& version, std::size_t size = 0) {
        // The fake setup's bytes, padded with NULs only when size exceeds them plus the marker.
        // For size 104857600, the bytes are resized to 104857600 minus the marker length, so the
        // result is exactly 104857600 bytes; a size of 0 adds no padding.
        std::string bytes = read_file(ORVANE_TEST_FAKE_SETUP);
        const std::string marker = "\nFAKE-SETUP " + version + "\n";
        if (size > bytes.size() + marker.size()) {
            bytes.resize(size - marker.size(), '\0');
        }
        return bytes + marker;
    }

    // Pins the installer's URL, SHA-256 and byte count to exactly these bytes, so any other served
    // bytes fail the pin.
    FeedRecipe recipe(const std::string& version, const std::string& bytes) const {
        FeedRecipe r = builder.recipe(version);
        r.package = bytes;
        r.authorization.installer.url = expected_installer_url(settings.update_host, version);
        r.authorization.installer.sha256 = sha256_hex(as_bytes(bytes));
        r.authorization.installer.size = bytes.size();
        return r;
    }

    records::Envelope envelope(const FeedRecipe& r) const {
        FeedBuilder::Built built = builder.build(r);
        return built.envelope;
    }

    static std::string envelope_json(const records::Envelope& envelope) {
        return canonical_envelope(envelope);
    }

    // Serves a feed for `version` and its package (`served` bytes where they differ from the
    // pinned ones). The envelope is returned for tests that store it.
    records::Envelope serve(const std::string& version, std::size_t size = 0,
                            std::optional<std::string> served = std::nullopt) {
        // The feed always pins the package bytes, while served, when given, replaces only what the
        // server sends, which lets tests send bytes that differ from the pin.
        const std::string bytes = package(version, size);
        const records::Envelope feed = envelope(recipe(version, bytes));
        server->route("GET", k_feed_path, fakes::FakeReply::text(200, envelope_json(feed)));
        auto reply = fakes::FakeReply::text(200, served.value_or(bytes));
        // Sends the package in 1 MiB pieces.
        reply.piece_size = 1 << 20;
        server->route("GET", "/windows/Orvane-Setup-" + version + "-x64.exe", reply);
        return feed;
    }

    // A package for `version` already downloaded, with "pending.json" and its proof.
    void store_pending_record(const std::string& version, const std::string& bytes,
                              const FeedRecipe& r) {
        // Builds the same recipe the run would accept and checks it at k_test_now against
        // installed version 1.11.8 before storing anything.
        const FeedBuilder::Built built = builder.build(r);
        // The installer signature the builder filled is inside the Authorization; read it back
        // through the verification, as the run itself would.
        auto accepted = verify_update_feed_state(
            built.envelope, FeedTrust{builder.root_key_text(), settings.update_host}, k_test_now,
            std::nullopt, "1.11.8");
        ASSERT_TRUE(accepted) << accepted.error().text;
        const Authorization& authorization = accepted->verified_feed.authorization;
        const records::Pending pending{
            .version = version,
            .platform = {authorization.installer.signature, authorization.installer.url},
            .proof = built.envelope,
        };
        // Writes the package and pending.json the way a completed earlier download would leave
        // them.
        write_file(updater / ("Orvane-Setup-" + version + "-x64.exe"), bytes);
        fs::permissions(updater / ("Orvane-Setup-" + version + "-x64.exe"), fs::perms(0755));
        write_file(updater / "pending.json", serialize_pending_update(pending));
    }

    // Captures stderr around the call so tests can compare the printed message with status.json's
    // message.
    int run() {
        ::testing::internal::CaptureStderr();
        const int code = run_system_update_from(
            (updater / ("OrvaneUpdater-" + settings.program_version)).string(), settings);
        last_error = ::testing::internal::GetCapturedStderr();
        return code;
    }

    // Expects phase and message to be strings; a non-string version, such as JSON null, becomes
    // "null".
    Status status() const {
        const std::string text = read_file(updater / "status.json");
        auto value = json::parse_json_value_from_text(text);
        EXPECT_TRUE(value) << text;
        if (!value) {
            return {};
        }
        const json::Value* version = value->find("version");
        return Status{*value->find("phase")->if_string(),
                      version->is_string() ? *version->if_string() : "null",
                      *value->find("message")->if_string()};
    }

    // Empty when the fake setup never ran; otherwise one line of arguments per run.
    std::string setup_runs() const { return fs::exists(setup_log) ? read_file(setup_log) : ""; }

    // Counts requests by path, so repeated fetches of the same target add up.
    std::size_t requests_for(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : server->requests()) {
            count += request.path() == path ? 1 : 0;
        }
        return count;
    }

    std::string installed_version() const {
        auto value = platform::FileRegistry(registry_root.string())
                         .read_value(k_uninstall_key, k_display_version);
        return value ? value->data : "<none>";
    }
};

// The target serve routes for 1.12.0.
const std::string k_package_1_12_0 = "/windows/Orvane-Setup-1.12.0-x64.exe";

// The pending release wins only when it is strictly newer than the feed; on a tie the feed is
// chosen. A feed equal to an unverified installation is used as a repair. A feed below the
// installation gives up_to_date when verified and no_release when not. The last case expects the
// feed's 1.12.0+2 over the pending 1.12.0+1 and the installed 1.12.0.
TEST(UpdateChoice, PicksTheNewestAcceptableReleaseAndNeverDowngrades) {
    // Dereferences the parse result unchecked, so every literal here must be a valid version.
    const auto v = [](const char* text) {
        return *parse_semantic_version(text);
    };
    const std::optional<SemanticVersion> none;
    const struct {
        const char* name;
        InstalledVersion installed;
        std::optional<SemanticVersion> feed;
        std::optional<SemanticVersion> pending;
        UpdateChoice choice;
    } cases[] = {
        {"feed newer", {v("1.11.8"), true}, v("1.12.0"), none, UpdateChoice::use_feed},
        {"pending newer than feed",
         {v("1.11.8"), true},
         v("1.12.0"),
         v("1.12.1"),
         UpdateChoice::use_pending},
        {"equal choose the feed",
         {v("1.11.8"), true},
         v("1.12.1"),
         v("1.12.1"),
         UpdateChoice::use_feed},
        {"feed newer than pending",
         {v("1.11.8"), true},
         v("1.12.1"),
         v("1.12.0"),
         UpdateChoice::use_feed},
        {"only pending", {v("1.11.8"), true}, none, v("1.12.0"), UpdateChoice::use_pending},
        {"feed = installed, verified",
         {v("1.11.8"), true},
         v("1.11.8"),
         none,
         UpdateChoice::up_to_date},
        {"feed = installed, not verified: repair",
         {v("1.11.8"), false},
         v("1.11.8"),
         none,
         UpdateChoice::use_feed},
        {"feed below, not verified",
         {v("1.11.8"), false},
         v("1.11.7"),
         none,
         UpdateChoice::no_release},
        {"feed below, verified", {v("1.11.8"), true}, v("1.11.7"), none, UpdateChoice::up_to_date},
        {"nothing, verified", {v("1.11.8"), true}, none, none, UpdateChoice::no_release},
        {"pending below only", {v("1.11.8"), true}, none, v("1.11.7"), UpdateChoice::no_release},
        {"build metadata orders last",
         {v("1.12.0"), true},
         v("1.12.0+2"),
         v("1.12.0+1"),
         UpdateChoice::use_feed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pick_newer_version(c.installed, c.feed, c.pending), c.choice) << c.name;
    }
}

// Besides the fresh install, the stale 1.11.9 package written first must be removed, along with
// the downloaded 1.12.0 package and pending.json.
TEST(UpdateRun, DownloadsVerifiesStoresAndInstallsTheFeedRelease) {
    RunFixture f;
    write_file(f.updater / "Orvane-Setup-1.11.9-x64.exe", "old");
    EXPECT_EQ(f.run(), 0) << f.last_error;
    const Status status = f.status();
    EXPECT_EQ(status.phase, "installed");
    EXPECT_EQ(status.version, "1.12.0");
    EXPECT_EQ(status.message, "更新已安装。");
    EXPECT_EQ(f.setup_runs(), "/S /UPDATE\n");
    EXPECT_EQ(f.installed_version(), "1.12.0");
    EXPECT_FALSE(fs::exists(f.updater / "pending.json"));
    EXPECT_FALSE(fs::exists(f.updater / "Orvane-Setup-1.12.0-x64.exe"));
    EXPECT_FALSE(fs::exists(f.updater / "Orvane-Setup-1.11.9-x64.exe"));
    // The watermark's observed_at is k_test_now because SteppedClock starts there and nothing
    // sleeps in this run.
    auto watermark = read_freshness_watermark(f.updater.string());
    ASSERT_TRUE(watermark && *watermark);
    EXPECT_EQ((*watermark)->observed_at, k_test_now);
    // No redirect followed, no user agent sent.
    for (const auto& request : f.server->requests()) {
        EXPECT_FALSE(request.header("User-Agent")) << request.target;
    }
    // Exactly two requests, the feed and the package, so nothing was retried or fetched twice.
    EXPECT_EQ(f.server->requests().size(), 2u);
}

TEST(UpdateRun, FeedRepliesThatAreNotAFeedFailTheRunWithTheirText) {
    // One byte over the 32,768-byte feed limit that the exact-size case below still reads.
    const std::string big(32'769, 'x');
    const struct {
        const char* name;
        fakes::FakeReply reply;
        std::string message;
    } cases[] = {
        {"302", fakes::FakeReply::redirect(302, "/elsewhere"),
         "更新清单必须返回 HTTP 200，不能重定向。"},
        {"204", fakes::FakeReply::text(204, ""), "更新清单必须返回 HTTP 200，不能重定向。"},
        {"404", fakes::FakeReply::text(404, "no"), "无法取得更新清单：HTTP status 404"},
        {"503", fakes::FakeReply::text(503, "busy"), "无法取得更新清单：HTTP status 503"},
        // Read whole, then refused as a document: the size rule let it through.
        {"32768 bytes", fakes::FakeReply::text(200, std::string(32'768, 'x')),
         "NSIS_FEED_DOCUMENT_INVALID"},
        {"32769 bytes chunked",
         [&] {
             auto reply = fakes::FakeReply::text(200, big);
             // Chunked framing carries no declared length, so the limit must be enforced while the
             // body is being read.
             reply.framing = fakes::Framing::chunked;
             return reply;
         }(),
         "更新清单过大。"},
        {"declared 32769",
         [] {
             auto reply = fakes::FakeReply::text(200, "x");
             // The declared length alone exceeds the limit even though the body is one byte, so
             // the reply is refused from its header.
             reply.declared_length = 32'769;
             return reply;
         }(),
         "更新清单过大。"},
    };
    for (const auto& c : cases) {
        RunFixture f;
        // A valid target for the redirect, so following it would show up as a request to
        // "/elsewhere".
        f.server->route("GET", "/elsewhere", fakes::FakeReply::text(200, "followed"));
        f.server->route("GET", k_feed_path, c.reply);
        EXPECT_EQ(f.run(), 1) << c.name;
        const Status status = f.status();
        EXPECT_EQ(status.phase, "error") << c.name;
        EXPECT_EQ(status.version, "null") << c.name;
        EXPECT_EQ(status.message, c.message) << c.name;
        EXPECT_EQ(f.last_error, c.message + "\n") << c.name;
        EXPECT_EQ(f.requests_for("/elsewhere"), 0u) << c.name;
        // A failed feed leaves no watermark behind and never starts setup.
        EXPECT_FALSE(fs::exists(f.updater / "freshness-watermark.json")) << c.name;
        EXPECT_EQ(f.setup_runs(), "") << c.name;
    }
}

// With the service gone, a stored pending package installs whether or not the installation is
// verified. Without one, a verified installation fails with the connection error and an unverified
// one fails with the no-repair message.
TEST(UpdateRun, UnreachableServiceInstallsAValidPendingPackageOrFails) {
    const struct {
        const char* name;
        bool verified;
        bool pending;
        std::string phase;
        std::string version;
        std::string message_prefix;
    } cases[] = {
        {"pending, verified", true, true, "installed", "1.12.0", "更新已安装。"},
        {"pending, not verified", false, true, "installed", "1.12.0", "更新已安装。"},
        {"nothing pending, verified", true, false, "error", "null", "无法取得更新清单：connection"},
        {"nothing pending, not verified", false, false, "error", "null",
         "现有安装未通过完整校验，且没有可用的同版或更高版本修复包；未尝试降级。"},
    };
    for (const auto& c : cases) {
        RunFixture f;
        if (!c.verified) {
            // The executable says 1.11.8 but the registry says 1.11.7, which makes the
            // installation unverified.
            f.install_version("1.11.8", "1.11.7");
        }
        if (c.pending) {
            f.store_pending_record("1.12.0", RunFixture::package("1.12.0"),
                                   f.recipe("1.12.0", RunFixture::package("1.12.0")));
        }
        // Destroying the server closes its port before the run, so every connection attempt fails.
        f.server.reset();
        EXPECT_EQ(f.run(), c.phase == "error" ? 1 : 0) << c.name << f.last_error;
        const Status status = f.status();
        EXPECT_EQ(status.phase, c.phase) << c.name;
        EXPECT_EQ(status.version, c.version) << c.name;
        EXPECT_TRUE(status.message.starts_with(c.message_prefix)) << c.name << status.message;
        EXPECT_EQ(f.setup_runs(), c.pending ? "/S /UPDATE\n" : "") << c.name;
    }
}

TEST(UpdateRun, FeedNamingTheInstalledVersionLeavesAVerifiedInstallationAlone) {
    RunFixture f;
    f.serve("1.11.8");
    // An unreadable pending.json is removed when the feed shows the installation is current, while
    // a package file with a valid name stays.
    write_file(f.updater / "pending.json", "{}");
    write_file(f.updater / "Orvane-Setup-1.12.0-x64.exe", "kept");
    EXPECT_EQ(f.run(), 0) << f.last_error;
    const Status status = f.status();
    EXPECT_EQ(status.phase, "latest");
    EXPECT_EQ(status.version, "1.11.8");
    EXPECT_EQ(status.message, "已是最新版本。");
    EXPECT_FALSE(fs::exists(f.updater / "pending.json"));
    EXPECT_TRUE(fs::exists(f.updater / "Orvane-Setup-1.12.0-x64.exe"));
    EXPECT_TRUE(fs::exists(f.updater / "freshness-watermark.json"));

    // Not verified: the same release is obtained and installed again as a repair.
    RunFixture repair;
    // Same feed version, but the mismatched registry value makes the run reinstall 1.11.8.
    repair.install_version("1.11.8", "1.11.7");
    repair.serve("1.11.8");
    EXPECT_EQ(repair.run(), 0) << repair.last_error;
    EXPECT_EQ(repair.status().phase, "installed");
    EXPECT_EQ(repair.installed_version(), "1.11.8");
}

TEST(UpdateRun, ANewerPendingReleaseWinsOverTheFeedWithoutADownload) {
    RunFixture f;
    // Authorised after the feed's release, so the feed's watermark does not refuse it.
    FeedRecipe later = f.recipe("1.12.1", RunFixture::package("1.12.1"));
    // Sequence 11 and an issue time 60 s before now place this authorisation after the fixture's
    // 1.12.0 feed.
    later.authorization.release_sequence = 11;
    later.authorization.issued_at = k_test_now - 60;
    f.store_pending_record("1.12.1", RunFixture::package("1.12.1"), later);
    // The fixture still serves the 1.12.0 feed; the pending 1.12.1 beats it, so the feed is
    // fetched once and the 1.12.0 package never.
    EXPECT_EQ(f.run(), 0) << f.last_error;
    EXPECT_EQ(f.status().phase, "installed");
    EXPECT_EQ(f.status().version, "1.12.1");
    EXPECT_EQ(f.installed_version(), "1.12.1");
    EXPECT_EQ(f.requests_for(k_package_1_12_0), 0u);
    EXPECT_EQ(f.requests_for(k_feed_path), 1u);
}

TEST(UpdateRun, AnUnwritableWatermarkFailsTheFeedButAPendingReleaseStillInstalls) {
    RunFixture f;
    // The stored watermark is the feed the service serves again; only its replacement fails.
    const std::string bytes = RunFixture::package("1.12.1");
    const FeedRecipe r = f.recipe("1.12.1", bytes);
    f.store_pending_record("1.12.1", bytes, r);
    const records::Envelope envelope = f.envelope(r);
    f.server->route("GET", k_feed_path,
                    fakes::FakeReply::text(200, RunFixture::envelope_json(envelope)));
    // Verifying the same envelope 30 s earlier yields a watermark the run would then want to
    // replace.
    auto accepted = verify_update_feed_state(
        envelope, FeedTrust{f.builder.root_key_text(), f.settings.update_host}, k_test_now - 30,
        std::nullopt, "1.11.8");
    ASSERT_TRUE(accepted);
    std::string stored;
    records::serialize_freshness_watermark(stored, new_watermark(*accepted));
    const fs::path watermark = f.updater / "freshness-watermark.json";
    write_file(watermark, stored);
    const int fd = ::open(watermark.c_str(), O_RDONLY);
    int flags = FS_IMMUTABLE_FL;
    // Setting the immutable flag needs privileges the test may lack; on failure the test is
    // skipped rather than run without the condition it needs.
    const bool immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (!immutable) {
        GTEST_SKIP() << "the file system cannot make a file immutable here";
    }
    const int code = f.run();
    // Clears the flag before the checks so the temp folder can still be removed afterwards.
    const int fd2 = ::open(watermark.c_str(), O_RDONLY);
    flags = 0;
    ::ioctl(fd2, FS_IOC_SETFLAGS, &flags);
    ::close(fd2);
    EXPECT_EQ(code, 0) << f.last_error;
    EXPECT_EQ(f.status().phase, "installed");
    EXPECT_EQ(f.installed_version(), "1.12.1");
    // The stored watermark is byte for byte unchanged, while the pending release still installed.
    EXPECT_EQ(read_file(watermark), stored);
}

TEST(UpdateRun, PackageSizeLimitIsExactAndAFailedDownloadWritesNothing) {
    // 100 MiB, the largest package accepted.
    const std::size_t limit = 104'857'600;
    {
        // Accepted, proved and stored; the setup's own failure keeps it for the next run.
        RunFixture f;
        // A setup exit code of 2 makes the run fail after the package was stored, which proves a
        // package exactly at the limit was accepted and kept.
        f.action("exit:2");
        f.serve("1.12.0", limit);
        EXPECT_EQ(f.run(), 1);
        EXPECT_TRUE(f.status().message.starts_with("静默安装未完成，退出码：2。"));
        EXPECT_EQ(fs::file_size(f.updater / "Orvane-Setup-1.12.0-x64.exe"), limit);
        EXPECT_EQ(f.setup_runs(), "/S /UPDATE\n");
    }
    {
        RunFixture f;
        f.action("exit:9");
        // The pin names 100 MiB; the service sends one byte more.
        std::string longer = RunFixture::package("1.12.0", limit);
        // One byte past the pinned size; the error names the size limit, and nothing is written or
        // run.
        longer.push_back('\n');
        f.serve("1.12.0", limit, longer);
        EXPECT_EQ(f.run(), 1);
        const Status status = f.status();
        EXPECT_EQ(status.phase, "error");
        EXPECT_EQ(status.version, "1.12.0");
        EXPECT_EQ(status.message, "安装包超过大小上限。");
        EXPECT_FALSE(fs::exists(f.updater / "Orvane-Setup-1.12.0-x64.exe"));
        EXPECT_FALSE(fs::exists(f.updater / "pending.json"));
        EXPECT_EQ(f.setup_runs(), "");
    }
}

TEST(UpdateRun, PackageRepliesAndPinsThatFailKeepTheInstallationUntouched) {
    const struct {
        const char* name;
        std::function<void(RunFixture&)> arrange;
        std::string message;
    } cases[] = {
        {"302",
         [](RunFixture& f) {
             f.server->route("GET", k_package_1_12_0, fakes::FakeReply::redirect(302, "/x"));
         },
         "安装包必须返回 HTTP 200，不能重定向。"},
        {"404",
         [](RunFixture& f) {
             f.server->route("GET", k_package_1_12_0, fakes::FakeReply::text(404, ""));
         },
         "无法下载安装包：HTTP status 404"},
        {"cut",
         [](RunFixture& f) {
             auto reply = fakes::FakeReply::text(200, RunFixture::package("1.12.0"));
             // The connection closes after 1000 bytes of the package.
             reply.cut_after = 1000;
             f.server->route("GET", k_package_1_12_0, reply);
         },
         "下载中断："},
        {"one byte off",
         [](RunFixture& f) {
             std::string off = RunFixture::package("1.12.0");
             // Flipping the low bit of byte 100 keeps the size but changes the hash, so only the
             // pin check can catch it.
             off[100] ^= 1;
             f.serve("1.12.0", 0, off);
         },
         "NSIS_INSTALLER_PIN_MISMATCH"},
    };
    for (const auto& c : cases) {
        RunFixture f;
        c.arrange(f);
        EXPECT_EQ(f.run(), 1) << c.name;
        const Status status = f.status();
        EXPECT_EQ(status.phase, "error") << c.name;
        EXPECT_EQ(status.version, "1.12.0") << c.name;
        EXPECT_TRUE(status.message.starts_with(c.message)) << c.name << status.message;
        EXPECT_FALSE(fs::exists(f.updater / "Orvane-Setup-1.12.0-x64.exe")) << c.name;
        EXPECT_FALSE(fs::exists(f.updater / "pending.json")) << c.name;
        EXPECT_EQ(f.installed_version(), "1.11.8") << c.name;
        EXPECT_EQ(f.requests_for("/x"), 0u) << c.name;
    }
}

TEST(UpdateRun, CleaningKeepsTheChosenPackageAndOnlyExactPackageNames) {
    RunFixture f;
    f.action("exit:2");
    // Only the exact casing and a version-shaped name count as packages: the lowercase and
    // "latest" names must survive cleaning.
    for (const char* name : {"Orvane-Setup-1.11.9-x64.exe", "orvane-setup-1.11.9-x64.exe",
                             "Orvane-Setup-latest-x64.exe"}) {
        write_file(f.updater / name, "x");
    }
    // A directory under a package name is left alone.
    fs::create_directory(f.updater / "Orvane-Setup-1.11.7-x64.exe");
    EXPECT_EQ(f.run(), 1);
    EXPECT_FALSE(fs::exists(f.updater / "Orvane-Setup-1.11.9-x64.exe"));
    for (const char* name : {"Orvane-Setup-1.12.0-x64.exe", "orvane-setup-1.11.9-x64.exe",
                             "Orvane-Setup-latest-x64.exe", "Orvane-Setup-1.11.7-x64.exe"}) {
        EXPECT_TRUE(fs::exists(f.updater / name)) << name;
    }
    // The next run reuses the stored package; a verified install then removes every package.
    f.action("install");
    // The second run reuses the stored package, since the package was requested only once across
    // both runs; after a verified install the 1.12.0 package is gone.
    EXPECT_EQ(f.run(), 0) << f.last_error;
    EXPECT_EQ(f.requests_for(k_package_1_12_0), 1u);
    EXPECT_FALSE(fs::exists(f.updater / "Orvane-Setup-1.12.0-x64.exe"));
    for (const char* name : {"orvane-setup-1.11.9-x64.exe", "Orvane-Setup-latest-x64.exe",
                             "Orvane-Setup-1.11.7-x64.exe"}) {
        EXPECT_TRUE(fs::exists(f.updater / name)) << name;
    }
}

// Each failure keeps the package and pending.json for the next run. The code 137 for "kill" is 128
// plus SIGKILL's 9. "exit:0" fails because the result could not be verified.
TEST(SilentInstall, SetupExitCodesAndAnUnverifiedResultKeepThePackage) {
    const struct {
        const char* action;
        std::string message;
    } cases[] = {
        {"exit:2",
         "静默安装未完成，退出码：2。已保留安装包；下一次检查将先查询新版。请保留安装目录中的 "
         "installer.log。"},
        {"kill", "静默安装未完成，退出码：137。已保留安装包；下一次检查将先查询新版。请保留安装目录"
                 "中的 installer.log。"},
        {"exit:0", k_text_install_unverified},
    };
    for (const auto& c : cases) {
        RunFixture f;
        f.action(c.action);
        EXPECT_EQ(f.run(), 1) << c.action;
        const Status status = f.status();
        EXPECT_EQ(status.phase, "error") << c.action;
        EXPECT_EQ(status.version, "1.12.0") << c.action;
        EXPECT_EQ(status.message, c.message) << c.action;
        EXPECT_EQ(f.setup_runs(), "/S /UPDATE\n") << c.action;
        EXPECT_TRUE(fs::exists(f.updater / "Orvane-Setup-1.12.0-x64.exe")) << c.action;
        EXPECT_TRUE(fs::exists(f.updater / "pending.json")) << c.action;
    }
}

TEST(SilentInstall, WaitsForTheProgramUpToThirtySeconds) {
    const struct {
        const char* name;
        std::optional<std::chrono::seconds> exits_after;
        int code;
        std::string phase;
    } cases[] = {
        {"exits after 10 s", std::chrono::seconds(10), 0, "installed"},
        {"still runs after 30 s", std::nullopt, 0, "deferred"},
    };
    for (const auto& c : cases) {
        RunFixture f;
        RunningCopy app(f.temp / f.app_name);
        std::vector<std::string> seen;
        // Records the phase at each simulated sleep and stops the sleeper once the running total
        // reaches the case's exit time.
        f.clock.on_sleep = [&](std::chrono::milliseconds waited) {
            seen.push_back(f.status().phase);
            if (c.exits_after && waited >= *c.exits_after) {
                app.stop();
            }
        };
        EXPECT_EQ(f.run(), c.code) << c.name << f.last_error;
        const Status status = f.status();
        EXPECT_EQ(status.phase, c.phase) << c.name;
        EXPECT_EQ(status.version, "1.12.0") << c.name;
        ASSERT_FALSE(seen.empty()) << c.name;
        // The run reports "deferred" before its first sleep, while the program is still running.
        EXPECT_EQ(seen.front(), "deferred") << c.name;
        if (c.exits_after) {
            EXPECT_EQ(seen.size(), 20u) << c.name; // 500 ms steps up to 10 s
            EXPECT_EQ(f.setup_runs(), "/S /UPDATE\n") << c.name;
        } else {
            // Still running after the 30 s wait, the run defers without error, keeping the package
            // and pending.json and never starting setup.
            EXPECT_EQ(status.message, "安装包已验证；等待软件完全退出后安装。");
            EXPECT_EQ(f.setup_runs(), "") << c.name;
            EXPECT_TRUE(fs::exists(f.updater / "Orvane-Setup-1.12.0-x64.exe"));
            EXPECT_TRUE(fs::exists(f.updater / "pending.json"));
        }
    }
}

TEST(SilentInstall, AFeedThatExpiresWhileWaitingIsNotInstalled) {
    RunFixture f;
    FeedRecipe r = f.recipe("1.12.0", RunFixture::package("1.12.0"));
    // The feed expires 10 s after k_test_now, and the sleeper is stopped only after 20 simulated
    // seconds, so the feed has expired by the time installing could begin.
    r.feed.expires_at = k_test_now + 10;
    const records::Envelope envelope = f.envelope(r);
    f.server->route("GET", k_feed_path,
                    fakes::FakeReply::text(200, RunFixture::envelope_json(envelope)));
    f.server->route("GET", k_package_1_12_0, fakes::FakeReply::text(200, r.package));
    RunningCopy app(f.temp / f.app_name);
    f.clock.on_sleep = [&](std::chrono::milliseconds waited) {
        if (waited >= std::chrono::seconds(20)) {
            app.stop();
        }
    };
    EXPECT_EQ(f.run(), 1);
    const Status status = f.status();
    EXPECT_EQ(status.phase, "error");
    EXPECT_EQ(status.version, "1.12.0");
    EXPECT_EQ(status.message, "NSIS_FEED_EXPIRED_OR_CLOCK_INVALID");
    EXPECT_EQ(f.setup_runs(), "");
}

TEST(SilentInstall, StoredProofMustNameThePendingPackage) {
    RunFixture f;
    const std::string bytes = RunFixture::package("1.12.0");
    const FeedRecipe r = f.recipe("1.12.0", bytes);
    f.store_pending_record("1.12.0", bytes, r);
    auto pending = read_pending_update(f.updater.string(), f.settings.update_host);
    ASSERT_TRUE(pending && *pending);
    const UpdateContext context{f.settings, platform::FileRegistry(f.registry_root.string())};

    records::Pending no_proof = **pending;
    // With the proof removed, installing the pending record is refused before setup runs.
    no_proof.proof.reset();
    EXPECT_EQ(install_pending_update(f.updater.string(), no_proof, context).error().text,
              "更新清单缺少有效期签名；请联网重新检查。");
    records::Pending other_signature = **pending;
    // A valid root signature over other bytes, so only the mismatch with the stored authorisation
    // is tested.
    other_signature.platform.signature = f.builder.root.sign_base64(as_bytes(std::string("x")));
    EXPECT_EQ(
        recheck_pending_authorization(f.updater.string(), other_signature, context).error().text,
        "UPDATE_PENDING_AUTHORIZATION_MISMATCH");
    EXPECT_EQ(f.setup_runs(), "");

    // While the proved package is held open, others may read it but not open it for writing.
    const fs::path path = f.updater / "Orvane-Setup-1.12.0-x64.exe";
    {
        auto package = open_verified_package(f.updater.string(), **pending, context);
        ASSERT_TRUE(package) << package.error().text;
        EXPECT_EQ(read_file(path), bytes);
        // O_NONBLOCK turns the refused write open into an immediate error instead of a wait;
        // EWOULDBLOCK is the expected errno.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(writer, -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    ASSERT_TRUE(find_pending_package(f.updater.string(), context));
    // One appended byte makes the stored package stop matching its pin, so it is no longer found.
    write_file(path, bytes + "x");
    EXPECT_FALSE(find_pending_package(f.updater.string(), context));
}

TEST(UpdateRun, PreviousErrorAndFolderChecksAtTheStart) {
    RunFixture f;
    // An updater copy outside a folder named "updater" writes no status and fails.
    fs::create_directory(f.install / "Updater");
    write_file(f.install / "Updater" / "OrvaneUpdater-1.11.8", "x");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_system_update_from((f.install / "Updater" / "OrvaneUpdater-1.11.8").string(),
                                     f.settings),
              1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "更新程序必须从受保护的安装目录运行。\n");
    EXPECT_FALSE(fs::exists(f.updater / "status.json"));

    // A 1.11.0 installation counts as verified unless the previous run ended in error.
    const struct {
        // An installation at 1.11.0 with a 1.11.0 feed is left as latest unless the previous
        // status.json has the exact string phase "error", which makes the run reinstall it.
        // "Error", a number, an array or an oversized file do not count. The padding is 65,537
        // minus the 17 characters of the JSON, so that file is one byte over 65,536.
        const char* name;
        std::string previous;
        std::string phase;
    } cases[] = {
        {"error", R"({"phase":"error"})", "installed"},
        {"Error", R"({"phase":"Error"})", "latest"},
        {"not a string", R"({"phase":1})", "latest"},
        {"65537 bytes", R"({"phase":"error"})" + std::string(65'537 - 17, ' '), "latest"},
        {"not an object", R"(["error"])", "latest"},
    };
    for (const auto& c : cases) {
        RunFixture g;
        g.install_version("1.11.0", "1.11.0");
        // Matches the updater copy written for 1.11.0, since run() builds its path from
        // program_version.
        g.settings.program_version = "1.11.0";
        g.serve("1.11.0");
        write_file(g.updater / "status.json", c.previous);
        EXPECT_EQ(g.run(), 0) << c.name << g.last_error;
        EXPECT_EQ(g.status().phase, c.phase) << c.name;
    }
}

} // namespace
} // namespace orvane::update

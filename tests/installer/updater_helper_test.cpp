/*
 * Drives the updater helper steps and the install log in a temporary folder, with a ManualClock
 * fixing every time= value. publish_updater_helper copies the payload to a versioned file under
 * updater, verify_helper_payload compares that file with the payload, and
 * write_installation_receipt stores version and digest as JSON beside it. Each step line ends in
 * CRLF and goes both to standard output and to installer.log in the install folder, and failures
 * surface as texts whose leading code the tests match.
 */
#include "installer/install_log.h"
#include "installer/updater_helper.h"
#include "support/hash.h"
#include "testing/returns_promptly.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace orvane::installer {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The digest is the real sha256_hex of the content, so a helper file with these bytes matches it;
// 1.11.8 is the version every helper path below is built from.
MainPayload payload_of(std::string_view content) {
    MainPayload payload;
    payload.content.assign(content.begin(), content.end());
    payload.digest = sha256_hex(payload.content);
    payload.version = "1.11.8";
    return payload;
}

// Step lines go to standard output; the tests read them from the log instead.
std::string log_of(const fs::path& install) {
    // A log that was never created compares as empty text, so its absence shows as a plain
    // mismatch.
    return fs::exists(install / "installer.log") ? read_file(install / "installer.log") : "";
}

TEST(UpdaterHelper, PrepareReusesAnIdenticalCopyAndReplacesAnyOther) {
    TempDir temp;
    // The clock stays at 1750000000000 for the whole test, which is why all three expected lines
    // carry that time.
    ManualClock clock(1'750'000'000'000);
    const MainPayload payload = payload_of("the running program");
    const std::string folder = temp.path().string();
    const fs::path helper = temp / "updater" / "OrvaneUpdater-1.11.8";
    EXPECT_EQ(updater_helper_path(folder, "1.11.8"), helper.string());

    ::testing::internal::CaptureStdout();
    // The first publish creates both the updater folder and the helper, each with mode 0755.
    ASSERT_TRUE(publish_updater_helper(folder, payload, clock));
    EXPECT_EQ(read_file(helper), "the running program");
    EXPECT_EQ(fs::status(helper).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(temp / "updater").permissions(), fs::perms(0755));
    // Write time and inode are kept so the second publish can be shown to leave the file
    // untouched.
    const auto written = fs::last_write_time(helper);
    struct stat before {};
    ASSERT_EQ(::stat(helper.c_str(), &before), 0);

    // Identical content is reused as is: same inode, same write time, and the step logs
    // reused-identical-helper.
    ASSERT_TRUE(publish_updater_helper(folder, payload, clock));
    struct stat after {};
    ASSERT_EQ(::stat(helper.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::last_write_time(helper), written);

    // A helper with other bytes is overwritten with the payload and logged as ok again.
    write_file(helper, "another build");
    ASSERT_TRUE(publish_updater_helper(folder, payload, clock));
    EXPECT_EQ(read_file(helper), "the running program");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string expected =
        "time=1750000000000 stage=prepare-helper result=ok\r\n"
        "time=1750000000000 stage=prepare-helper result=reused-identical-helper\r\n"
        "time=1750000000000 stage=prepare-helper result=ok\r\n";
    EXPECT_EQ(log_of(temp.path()), expected);
    EXPECT_EQ(out, expected);
}

TEST(UpdaterHelper, RegisterAndCommitRequireTheSameCopy) {
    TempDir temp;
    ManualClock clock;
    const MainPayload payload = payload_of("the running program");
    const std::string folder = temp.path().string();

    const auto start = clock.monotonic();
    auto missing = verify_helper_payload(folder, payload, clock);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "INSTALL_HELPER_OPEN：No such file or directory (os error 2)");
    // Not found is final: no waiting for it to appear.
    EXPECT_EQ(clock.monotonic(), start);

    fs::create_directories(temp / "updater");
    // Differs from the payload only in its last byte, which is enough for
    // k_helper_payload_mismatch.
    write_file(temp / "updater" / "OrvaneUpdater-1.11.8", "the running progran");
    auto differs = verify_helper_payload(folder, payload, clock);
    ASSERT_FALSE(differs);
    EXPECT_EQ(differs.error().text, k_helper_payload_mismatch);

    write_file(temp / "updater" / "OrvaneUpdater-1.11.8", "the running program");
    EXPECT_TRUE(verify_helper_payload(folder, payload, clock));
}

TEST(UpdaterHelper, ReceiptHoldsExactlyVersionAndDigest) {
    TempDir temp;
    ManualClock clock;
    const MainPayload payload = payload_of("the running program");
    fs::create_directories(temp / "updater");
    ASSERT_TRUE(write_installation_receipt(temp.path().string(), payload, clock));
    EXPECT_EQ(read_file(temp / "updater" / "installation.json"),
              R"({"schema":1,"version":"1.11.8","sha256":")" + payload.digest + R"("})");

    // The folder does not exist, so committing the receipt fails and its text begins with
    // k_receipt_commit.
    auto failed = write_installation_receipt((temp / "absent").string(), payload, clock);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with(k_receipt_commit)) << failed.error().text;
}

// A nonzero code is printed as win32 beside an hresult; a code of 0 prints win32=n/a and
// hresult=0, and the message is appended unchanged.
TEST(InstallLog, FormatsFailuresAsTheSetupProgramReadsThem) {
    const struct {
        int code;
        std::string message;
        std::string expected;
    } cases[] = {
        {EACCES, "Permission denied (os error 13)",
         "ORVANE_INSTALL_FAILURE stage=s win32=13 hresult=-2147024883 message=Permission denied "
         "(os error 13)"},
        {EPIPE, "Broken pipe (os error 32)",
         "ORVANE_INSTALL_FAILURE stage=s win32=32 hresult=-2147024864 message=Broken pipe (os "
         "error 32)"},
        {ENOENT, "No such file or directory (os error 2)",
         "ORVANE_INSTALL_FAILURE stage=s win32=2 hresult=-2147024894 message=No such file or "
         "directory (os error 2)"},
        {0, "INSTALL_MAIN_PAYLOAD_MISMATCH",
         "ORVANE_INSTALL_FAILURE stage=s win32=n/a hresult=0 "
         "message=INSTALL_MAIN_PAYLOAD_MISMATCH"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_install_failure("s", c.code, c.message), c.expected);
    }
}

TEST(InstallLog, AppendsStepLinesAndNeverFollowsALink) {
    TempDir temp;
    // A time before the epoch is written as time=0, as the first expected line shows.
    ManualClock before_1970(-5);
    ::testing::internal::CaptureStdout();
    append_install_log(temp.path().string(), "preflight", "result=ok", before_1970);
    append_install_log(temp.path().string(), "webview", "result=ok", ManualClock(42));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(temp / "installer.log"),
              "time=0 stage=preflight result=ok\r\ntime=42 stage=webview result=ok\r\n");
    EXPECT_EQ(fs::status(temp / "installer.log").permissions(), fs::perms(0644));

    TempDir linked;
    write_file(linked / "target", "kept");
    fs::create_symlink(linked / "target", linked / "installer.log");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // With a symlink in the log's place the append refuses to open it: the line still reaches
    // standard output, the failure with its OS message goes to standard error, and the link target
    // keeps its bytes.
    append_install_log(linked.path().string(), "commit", "result=ok", ManualClock(7));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "time=7 stage=commit result=ok\r\n");
    EXPECT_EQ(err, "INSTALL_LOG_APPEND_FAILED：Too many levels of symbolic links (os error 40)\n");
    EXPECT_EQ(read_file(linked / "target"), "kept");

    // A FIFO in the log's place: the failing step that writes the line goes on at once.
    TempDir piped;
    ASSERT_EQ(::mkfifo((piped / "installer.log").c_str(), 0600), 0);
    // The lambda captures both streams itself and succeeds only when standard error starts with
    // k_log_append_failed.
    EXPECT_TRUE(testing::returns_promptly([&] {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        append_install_log(piped.path().string(), "commit", "result=failed", ManualClock(7));
        ::testing::internal::GetCapturedStdout();
        return ::testing::internal::GetCapturedStderr().starts_with(k_log_append_failed);
    }));
}

} // namespace
} // namespace orvane::installer

// The release packaging step on this build: scripts/package packs its program into the setup
// program, which then holds the stub, the program it installs and a trailer naming its version.
#include "installer/setup/setup_trailer.h"
#include "platform/exe_version.h"
#include "support/unique_fd.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace orvane::installer::setup {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::run_process;
using orvane::testing::TempDir;
using orvane::testing::write_file;

TEST(PackageScript, PacksTheBuiltProgramIntoItsSetupProgram) {
    TempDir temp;
    const auto packed =
        run_process(ORVANE_PACKAGE_SCRIPT, {"--build", ORVANE_BUILD_DIR, (temp / "out").string()});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    const fs::path setup = temp / "out" / "Orvane-Setup-1.11.8-x64.exe";
    EXPECT_EQ(packed.out, setup.string() + "\n");
    EXPECT_EQ(fs::status(setup).permissions() & fs::perms::all, fs::perms(0755));
    // Only the setup program is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "out"), fs::directory_iterator()), 1);

    const std::string stub = read_file(ORVANE_SETUP_STUB);
    const std::string bytes = read_file(setup);
    ASSERT_GT(bytes.size(), stub.size());
    EXPECT_EQ(bytes.compare(0, stub.size(), stub), 0);

    const UniqueFd fd(::open(setup.c_str(), O_RDONLY | O_CLOEXEC));
    auto payload = read_setup_payload(fd.get());
    ASSERT_TRUE(payload) << payload.error().text;
    EXPECT_EQ(payload->version, "1.11.8");
    EXPECT_LE(payload->content.size(), k_max_payload);
    write_file(temp / "program", std::string(as_text(payload->content)));
    EXPECT_EQ(platform::read_version_notes((temp / "program").string()),
              platform::read_version_notes(ORVANE_BUILD_DIR "/Orvane"));
}

} // namespace
} // namespace orvane::installer::setup

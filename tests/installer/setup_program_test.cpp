#include "installer/setup/setup_program.h"
#include "installer/setup/setup_trailer.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"
#include "update/installation.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvane::installer::setup {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SetupProgram, RefusesAnythingButTheSilentFormBeforeReadingItself) {
    TempDir temp;
    write_file(temp / "setup", "not a setup program");
    const update::UpdateSettings settings;
    const struct {
        std::vector<std::string_view> args;
        std::string stage;
    } cases[] = {
        {{}, "command"},
        {{"/UPDATE"}, "command"},
        {{"/s"}, "command"},
        {{"/S", "/UPDATE", "/D=/opt/x"}, "command"},
        {{"/S", "--orvane-installer"}, "command"},
        {{"/S"}, "trailer"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_setup(c.args, (temp / "setup").string(), settings), 2);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("ORVANE_SETUP stage=" + c.stage + " result=failed")) << err;
    }
}

constexpr char k_installed_program[] = "the installed 1.11.8 program";

// A 1.12.0 setup program packed around the installer-mode stand-in, which logs the steps it is
// run for; an installation of an older program in "orvane"; and the machine registry with its
// product folder below the temp folder.
struct SetupFixture {
    TempDir temp;
    fs::path folder = temp / "orvane";
    fs::path steps = temp / "steps.log";
    fs::path setup = temp / "Orvane-Setup-1.12.0-x64.exe";
    fs::path product_folder = temp / "lib" / "app.orvane.quorvel";
    fs::path registry_root = product_folder / "registry";
    std::string payload = read_file(ORVANE_TEST_INSTALLER_STEPS);
    update::UpdateSettings settings;

    SetupFixture() {
        write_file(setup, "stub" + payload + *setup_trailer("1.12.0", as_bytes(payload)));
        fs::create_directories(folder);
        write_file(folder / "Orvane", k_installed_program);
        settings.registry_root = registry_root.string();
        settings.machine_product_folder = product_folder.string();
        settings.app_name = "orvane-setup-test-" + std::to_string(::getpid());
        ::setenv("ORVANE_TEST_STEP_LOG", steps.c_str(), 1);
    }

    // Runs "/S /D=<folder>"; the exit code and what went to standard error.
    std::pair<int, std::string> run() const {
        const std::string destination = "/D=" + folder.string();
        const std::vector<std::string_view> args{"/S", destination};
        ::testing::internal::CaptureStderr();
        const int code = run_setup(args, setup.string(), settings);
        return {code, ::testing::internal::GetCapturedStderr()};
    }

    std::string steps_run() const { return fs::exists(steps) ? read_file(steps) : ""; }

    std::string registered(const char* name) const {
        auto value = platform::FileRegistry(registry_root.string())
                         .read_value(update::k_uninstall_key, name);
        return value ? value->data : "<none>";
    }
};

// The Uninstall entry is written after the program has been replaced and its task registered.
// A registry that cannot take it stops the setup before the installation folder is touched and
// before any step runs, so the installed program is left whole; one whose product folder is a
// link to another disk takes it.
TEST(SetupProgram, ARegistryThatCannotBeWrittenStopsTheSetupBeforeTheFolderIsReplaced) {
    const struct {
        const char* name;
        std::function<void(const SetupFixture&)> arrange;
        bool installs;
    } cases[] = {
        {"a registry not made yet", [](const SetupFixture&) {}, true},
        {"the product folder a link to another disk",
         [](const SetupFixture& f) {
             fs::create_directories(f.temp / "disk" / "orvane");
             fs::create_directories(f.product_folder.parent_path());
             fs::create_directory_symlink(f.temp / "disk" / "orvane", f.product_folder);
         },
         true},
        {"the product folder a link to nothing",
         [](const SetupFixture& f) {
             fs::create_directories(f.product_folder.parent_path());
             fs::create_directory_symlink(f.temp / "gone", f.product_folder);
         },
         false},
        {"a file in the registry's place",
         [](const SetupFixture& f) {
             fs::create_directories(f.product_folder);
             write_file(f.registry_root, "");
         },
         false},
        {"a file in a key's place",
         [](const SetupFixture& f) {
             fs::create_directories(f.registry_root);
             write_file(f.registry_root / "SOFTWARE", "");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupFixture f;
        c.arrange(f);
        const auto [code, err] = f.run();
        if (c.installs) {
            EXPECT_EQ(code, 0) << err;
            // Compared as a whole: a program's bytes are no message to print.
            EXPECT_TRUE(read_file(f.folder / "Orvane") == f.payload) << "the new program";
            EXPECT_EQ(f.steps_run(), "preflight\nwebview\nprepare\nregister\ncommit\n");
            EXPECT_EQ(f.registered("DisplayVersion"), "1.12.0");
            EXPECT_EQ(f.registered("InstallLocation"), f.folder.string());
            continue;
        }
        EXPECT_EQ(code, 2);
        EXPECT_EQ(err, "ORVANE_SETUP stage=uninstall-entry result=failed "
                       "detail=SETUP_REGISTRY_WRITE：2\n");
        EXPECT_TRUE(read_file(f.folder / "Orvane") == k_installed_program) << "replaced";
        EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1);
        EXPECT_EQ(f.steps_run(), "");
    }
}

} // namespace
} // namespace orvane::installer::setup

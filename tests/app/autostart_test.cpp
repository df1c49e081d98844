/*
 * Tests the autostart entry kept as "Orvane.desktop" in the autostart folder under
 * $XDG_CONFIG_HOME. They cover how read_autostart_status_impl turns a prepared entry into the four
 * flags of AutostartStatus, and how set_autostart_impl writes or removes that entry. They also
 * check that "quorvel.desktop" is removed only when its command starts that executable, and that
 * executables of another name are refused before the folder is touched. The fixture gives each
 * test its own temporary configuration folder; table cases clear and refill its autostart folder,
 * and contents() snapshots it so a case can show that no file changed. Failures must carry the
 * system or executable error text unchanged.
 */
#include "app/autostart.h"
#include "testing/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The executable every case registers or reads for; its path in double quotes, followed by the
// switch, is the Exec line that counts as a matching target.
constexpr char k_exe[] = "/opt/orvane/Orvane";
// A minimal entry that reads back as registered, matching and enabled; cases append Hidden or the
// autostart key to it to model the user's own switch.
constexpr char k_ours[] = "[Desktop Entry]\nType=Application\nName=Orvane\n"
                          "Exec=\"/opt/orvane/Orvane\" --classroom-background\n";

// A prepared autostart folder under a temporary $XDG_CONFIG_HOME.
class AutostartFolder : public ::testing::Test {
protected:
    // Overwrites the variable for the whole process, so every call under test resolves its
    // autostart folder inside this fixture's temporary folder; the autostart folder itself is not
    // created here.
    void SetUp() override { setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1); }

    fs::path folder() const { return m_config / "autostart"; }

    // Creates the folder even for an empty map, so a case with no files has an existing but empty
    // folder rather than none.
    void prepare(const std::map<std::string, std::string>& files) {
        fs::create_directories(folder());
        for (const auto& [name, content] : files) {
            write_file(folder() / name, content);
        }
    }

    // Every file of the folder with its content, to show that nothing changed.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> files;
        // The folder may be absent, as after remove_all with no prepare or when a refused call
        // must not create it; that counts as no files.
        if (!fs::exists(folder())) {
            return files;
        }
        for (const auto& entry : fs::directory_iterator(folder())) {
            files[entry.path().filename().string()] = read_file(entry.path());
        }
        return files;
    }

private:
    TempDir m_config;
};

TEST_F(AutostartFolder, StatusFollowsThePreparedEntries) {
    // Registered needs an Exec line in a readable entry. targetMatches needs the quoted path, one
    // space and the switch, with ASCII letters compared without case and nothing trailing.
    // windowsDisabled is set by Hidden=true or the autostart key set to false, even without a
    // command. Enabled needs a match and no such switch. An entry named quorvel.desktop alone
    // reads as nothing.
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        AutostartStatus status; // registered, targetMatches, windowsDisabled, enabled
    } cases[] = {
        {"missing", {}, {false, false, false, false}},
        {"enabled", {{"Orvane.desktop", k_ours}}, {true, true, false, true}},
        {"enabled explicitly",
         {{"Orvane.desktop",
           std::string(k_ours) + "X-GNOME-Autostart-enabled=true\nHidden=false\n"}},
         {true, true, false, true}},
        {"disabled by the user",
         {{"Orvane.desktop", std::string(k_ours) + "X-GNOME-Autostart-enabled=false\n"}},
         {true, true, true, false}},
        {"hidden by the user",
         {{"Orvane.desktop", std::string(k_ours) + "Hidden=true\n"}},
         {true, true, true, false}},
        {"switch without a command",
         {{"Orvane.desktop", "[Desktop Entry]\nHidden=true\n"}},
         {false, false, true, false}},
        {"letter case of ASCII letters",
         {{"Orvane.desktop",
           "[Desktop Entry]\nExec=\"/OPT/Orvane/orvane\" --CLASSROOM-Background\n"}},
         {true, true, false, true}},
        {"another executable",
         {{"Orvane.desktop",
           "[Desktop Entry]\nExec=\"/opt/other/Orvane\" --classroom-background\n"}},
         {true, false, false, false}},
        {"without the switch",
         {{"Orvane.desktop", "[Desktop Entry]\nExec=\"/opt/orvane/Orvane\"\n"}},
         {true, false, false, false}},
        {"unquoted path",
         {{"Orvane.desktop", "[Desktop Entry]\nExec=/opt/orvane/Orvane --classroom-background\n"}},
         {true, false, false, false}},
        {"trailing blank",
         {{"Orvane.desktop",
           "[Desktop Entry]\nExec=\"/opt/orvane/Orvane\" --classroom-background \n"}},
         {true, false, false, false}},
        {"unreadable entry", {{"Orvane.desktop", "garbage\n"}}, {false, false, false, false}},
        {"only the earlier release",
         {{"quorvel.desktop",
           "[Desktop Entry]\nExec=\"/opt/quorvel/quorvel\" --classroom-background\n"}},
         {false, false, false, false}},
    };
    // Each case starts from an empty folder so one entry cannot leak into the next, and comparing
    // contents() with the prepared map shows that reading never rewrites or deletes an entry, the
    // unreadable one included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        prepare(c.files);
        const auto status = read_autostart_status_impl(fs::path(k_exe));
        ASSERT_TRUE(status) << status.error().text;
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(contents(), c.files);
    }
}

// The path differs from the entry's at Ü: lowercase ü fails to match because only ASCII letters
// fold, while the path that keeps Ü matches although its ASCII letters differ in case.
TEST_F(AutostartFolder, OnlyAsciiLettersMatchWithoutRegardToCase) {
    prepare({{"Orvane.desktop",
              "[Desktop Entry]\nExec=\"/opt/GRÜNE/Orvane\" --classroom-background\n"}});
    const auto other = read_autostart_status_impl(fs::path("/opt/grüne/Orvane"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->target_matches);
    const auto same = read_autostart_status_impl(fs::path("/opt/grÜne/Orvane"));
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->target_matches);
}

TEST_F(AutostartFolder, SetWritesTheEntryThatReadsBackEnabled) {
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"nothing registered", {}},
        {"disabled by the user",
         {{"Orvane.desktop",
           std::string(k_ours) + "X-GNOME-Autostart-enabled=false\nHidden=true\n"}}},
        {"another executable",
         {{"Orvane.desktop",
           "[Desktop Entry]\nExec=\"/opt/other/Orvane\" --classroom-background\n"}}},
        {"unreadable entry", {{"Orvane.desktop", "garbage\n"}}},
    };
    // Whatever stood there before, whether disabled, pointing elsewhere or unreadable, is
    // replaced. The entry then reads back with three positive flags and no user switch, and holds
    // the exact Exec line for k_exe.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        prepare(c.files);
        const auto set = set_autostart_impl(fs::path(k_exe), true);
        ASSERT_TRUE(set) << set.error().text;
        EXPECT_EQ(read_autostart_status_impl(fs::path(k_exe)),
                  (AutostartStatus{true, true, false, true}));
        const std::string file = read_file(folder() / "Orvane.desktop");
        EXPECT_NE(file.find("\nExec=\"/opt/orvane/Orvane\" --classroom-background\n"),
                  std::string::npos)
            << file;
    }
}

TEST_F(AutostartFolder, SetFalseRemovesTheEntry) {
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"enabled", {{"Orvane.desktop", k_ours}}},
        {"disabled by the user", {{"Orvane.desktop", std::string(k_ours) + "Hidden=true\n"}}},
        {"another executable",
         {{"Orvane.desktop",
           "[Desktop Entry]\nExec=\"/opt/other/Orvane\" --classroom-background\n"}}},
        {"nothing registered", {}},
    };
    // Removal leaves the folder empty whether the entry matched, was hidden, started another
    // executable or was missing; the status then equals the default, with all four flags false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        prepare(c.files);
        const auto set = set_autostart_impl(fs::path(k_exe), false);
        ASSERT_TRUE(set) << set.error().text;
        EXPECT_TRUE(contents().empty());
        EXPECT_EQ(read_autostart_status_impl(fs::path(k_exe)), AutostartStatus{});
    }
}

TEST_F(AutostartFolder, EarlierReleaseEntryGoesOnlyWhenItStartsTheEarlierExecutable) {
    const struct {
        const char* exec;
        bool removed;
    } cases[] = {
        {"\"/opt/quorvel/quorvel\" --classroom-background", true},
        {"\"/opt/Quorvel/QUORVEL\" --classroom-background", true},
        {"/usr/bin/QuorVel", true},
        {"quorvel --classroom-background", true},
        {"\"/opt/app.orvane.quorvel/other\" --classroom-background", false},
        {"\"/opt/quorvel/quorvel-helper\" --classroom-background", false},
        {"/usr/bin/notquorvel", false},
        {"\"/opt/other/Orvane\"", false},
    };
    // Each case runs for both enabling and disabling, so removing quorvel.desktop does not depend
    // on the value set. The file goes when the first word of its Exec line, quoted or not, names a
    // file called quorvel in any ASCII case. A longer name, a name that only ends in quorvel, or a
    // folder containing the word keeps the file byte for byte.
    for (const bool enabled : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.exec);
            fs::remove_all(folder());
            const std::string earlier =
                std::string("[Desktop Entry]\nExec=") + c.exec + "\nHidden=true\n";
            prepare({{"quorvel.desktop", earlier}});
            ASSERT_TRUE(set_autostart_impl(fs::path(k_exe), enabled));
            EXPECT_EQ(fs::exists(folder() / "quorvel.desktop"), !c.removed);
            if (!c.removed) {
                EXPECT_EQ(read_file(folder() / "quorvel.desktop"), earlier);
            }
        }
    }
}

TEST_F(AutostartFolder, OtherExecutablesAreRefusedAndNothingIsTouched) {
    const std::map<std::string, std::string> files = {
        {"Orvane.desktop", std::string(k_ours) + "Hidden=true\n"},
        {"quorvel.desktop", "[Desktop Entry]\nExec=/opt/quorvel/quorvel\n"},
    };
    // Each name differs from the main executable's only by an extension, a suffix, an empty file
    // name, a trailing invalid byte or a lookalike letter. Reading and both kinds of setting
    // refuse each one with the same text, and both prepared files stay as they were.
    for (const char* exe : {"/opt/orvane/Orvane.bin", "/opt/orvane/Orvane-copy", "/opt/orvane/",
                            "/opt/orvane/Orvane\xFF", "/opt/Orvane/Orvanе" /* Cyrillic e */}) {
        SCOPED_TRACE(exe);
        fs::remove_all(folder());
        prepare(files);
        const auto status = read_autostart_status_impl(fs::path(exe));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().text, k_autostart_wrong_executable);
        for (const bool enabled : {true, false}) {
            const auto set = set_autostart_impl(fs::path(exe), enabled);
            ASSERT_FALSE(set);
            EXPECT_EQ(set.error().text, k_autostart_wrong_executable);
        }
        EXPECT_EQ(contents(), files);
    }
    // Nothing is created either.
    fs::remove_all(folder());
    // With the folder removed, a refused set must not create it, so the refusal comes before any
    // folder is made.
    ASSERT_FALSE(set_autostart_impl(fs::path("/opt/orvane/other"), true));
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(AutostartFolder, MainExecutableNameIgnoresAsciiCase) {
    // The file name may be Orvane in any ASCII case, in any folder; check_autostart_target then
    // gives the path exactly as given, quoted, followed by the switch.
    for (const char* exe : {"/opt/x/orvane", "/opt/x/ORVANE", "/opt/x/oRvAnE"}) {
        SCOPED_TRACE(exe);
        ASSERT_TRUE(set_autostart_impl(fs::path(exe), true));
        EXPECT_EQ(check_autostart_target(fs::path(exe)),
                  fmt::format("\"{}\" --classroom-background", exe));
        EXPECT_TRUE(read_autostart_status_impl(fs::path(exe))->enabled);
    }
}

TEST_F(AutostartFolder, PathIsQuotedForTheSessionLauncher) {
    const fs::path exe = "/opt/a \"b\" $c 100%/Orvane";
    ASSERT_TRUE(set_autostart_impl(exe, true));
    // Inside the double quotes, each double quote and each $ gets a backslash and % is doubled;
    // the spaces need no escape because the whole path is quoted.
    EXPECT_EQ(check_autostart_target(exe),
              "\"/opt/a \\\"b\\\" \\$c 100%%/Orvane\" --classroom-background");
    // A path that is not Unicode is registered with replacement characters, like any other.
    const fs::path odd = "/opt/\xFF/Orvane";
    ASSERT_TRUE(set_autostart_impl(odd, true));
    // The invalid byte is replaced rather than dropped, so the rest of the path keeps its text and
    // separators.
    EXPECT_EQ(check_autostart_target(odd), "\"/opt/\xEF\xBF\xBD/Orvane\" --classroom-background");
}

TEST_F(AutostartFolder, FailuresAreTheSystemOrExecutableErrorText) {
    // An already failed Result stands for an executable path that could not be found; both
    // functions return that error's text unchanged.
    const Result<fs::path> no_path = fail("No such file or directory (os error 2)");
    EXPECT_EQ(read_autostart_status_impl(no_path).error().text,
              "No such file or directory (os error 2)");
    EXPECT_EQ(set_autostart_impl(no_path, true).error().text,
              "No such file or directory (os error 2)");

    // The folder cannot be created: a file stands in its place.
    write_file(folder(), "");
    const auto blocked = set_autostart_impl(fs::path(k_exe), true);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().text.ends_with("(os error 20)")) << blocked.error().text;
    EXPECT_EQ(read_autostart_status_impl(fs::path(k_exe)), AutostartStatus{});
    fs::remove(folder());

    // The entry cannot be removed: a folder stands in its place.
    fs::create_directories(folder() / "Orvane.desktop" / "inside");
    const auto removal = set_autostart_impl(fs::path(k_exe), false);
    ASSERT_FALSE(removal);
    EXPECT_TRUE(removal.error().text.ends_with("(os error 21)")) << removal.error().text;
}

TEST(AutostartStatusJson, MembersInTheirDeclaredOrder) {
    // Keys are the camelCase names in field order, with no spaces, the same form the commands
    // answer with.
    EXPECT_EQ(
        autostart_status_json({true, false, true, false}),
        R"({"registered":true,"targetMatches":false,"windowsDisabled":true,"enabled":false})");
}

} // namespace
} // namespace orvane::app

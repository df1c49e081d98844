/*
 * Tests the autostart desktop-entry helpers against throwaway folders: reading the Exec command
 * and the disabled switch, writing and deleting the entry, creating the folder, and finding the
 * folder from the environment. Each test works in its own TempDir and passes the name "Orvane",
 * which the helpers turn into Orvane.desktop inside the given folder. Failing file operations are
 * expected to end their text with "(os error N)", N being the system error number. The last test
 * hands a written entry to GLib's desktop-entry launcher and checks that the child runs with
 * exactly the path and switch that were written.
 */
#include "platform/autostart.h"
#include "testing/temp_dir.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace orvane::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(AutostartEntries, ReadsCommandAndSwitchAsTheSessionDoes) {
    const struct {
        const char* file;
        std::optional<std::string> command;
        bool disabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=\"/opt/o/Orvane\" --x\n", "\"/opt/o/Orvane\" --x",
         false},
        {"[Desktop Entry]\nExec=/a\nHidden=true\n", "/a", true},
        {"[Desktop Entry]\nExec=/a\nHidden=1\n", "/a", true},
        {"[Desktop Entry]\nExec=/a\nHidden=false\n", "/a", false},
        {"[Desktop Entry]\nExec=/a\nX-GNOME-Autostart-enabled=false\n", "/a", true},
        {"[Desktop Entry]\nExec=/a\nX-GNOME-Autostart-enabled=0  \n", "/a", true},
        {"[Desktop Entry]\nExec=/a\nX-GNOME-Autostart-enabled=true\n", "/a", false},
        {"[Desktop Entry]\nExec=/a\nX-GNOME-Autostart-enabled=False\n", "/a", false},
        {"[Desktop Entry]\nHidden=true\n", std::nullopt, true},
        {"# comment\n\n  [Desktop Entry]\r\nExec = /a b\r\n", "/a b", false},
        {"[Desktop Entry]\nExec=\\s/a\\\\b\\tc\n", " /a\\b\tc", false},
        {"[Desktop Entry]\nExec=/first\nExec=/last\n", "/last", false},
        {"[Desktop Entry]\nExec=/a\n[Desktop Entry]\nHidden=true\n", "/a", true},
        {"[Desktop Action x]\nExec=/a\nHidden=true\n", std::nullopt, false},
        {"[Desktop Entry]\nExec[de]=/a\n", std::nullopt, false},
        // What the session's key-file reader refuses is no entry at all.
        {"[Desktop Entry]\nExec=/a\\q\n", std::nullopt, false},
        {"[Desktop Entry]\nExec=/a\xFF\n", std::nullopt, false},
        {"Exec=/a\n[Desktop Entry]\nHidden=true\n", std::nullopt, false},
        {"[Desktop Entry]\nExec=/a\nHidden=true\nnot a key line\n", std::nullopt, false},
        {"[Desktop Entry\nExec=/a\n", std::nullopt, false},
        {"", std::nullopt, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(dir / "Orvane.desktop", c.file);
        EXPECT_EQ(read_autostart_command(dir.path(), "Orvane"), c.command);
        EXPECT_EQ(read_autostart_disabled(dir.path(), "Orvane"), c.disabled);
    }
    // A missing entry has no command and is not disabled.
    EXPECT_EQ(read_autostart_command(dir.path(), "missing"), std::nullopt);
    EXPECT_FALSE(read_autostart_disabled(dir.path(), "missing"));
}

TEST(AutostartEntries, WriteReplacesTheEntryAndTurnsItOn) {
    TempDir dir;
    write_file(dir / "Orvane.desktop", "[Desktop Entry]\nExec=/old\nHidden=true\nX-Other=1\n");
    // The leading space, quotes, backslash, tab and newline must all survive the escaping on write
    // and come back unchanged on read.
    const std::string command = " \"/opt/a b\\c\tnew\nline\" --classroom-background";
    ASSERT_TRUE(write_autostart_entry(dir.path(), "Orvane", command));

    EXPECT_EQ(read_autostart_command(dir.path(), "Orvane"), command);
    EXPECT_FALSE(read_autostart_disabled(dir.path(), "Orvane"));
    const std::string file = read_file(dir / "Orvane.desktop");
    // Writing replaces the whole file: Hidden and unknown keys are gone, and the enabled key is
    // written as true.
    EXPECT_EQ(file.find("Hidden"), std::string::npos);
    EXPECT_EQ(file.find("X-Other"), std::string::npos);
    EXPECT_NE(file.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos);

    // Nothing but the entry is left in the folder, and the session may read it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    struct stat info {};
    ASSERT_EQ(stat((dir / "Orvane.desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(AutostartEntries, FailuresCarryTheSystemErrorText) {
    TempDir dir;
    // Writing into a folder that does not exist fails with error 2 (no such file).
    const auto missing = write_autostart_entry(dir / "absent", "Orvane", "/a");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.ends_with("(os error 2)")) << missing.error().text;

    // An entry that cannot be removed: a folder in its place.
    std::filesystem::create_directories(dir / "Orvane.desktop" / "inside");
    // A directory where the entry should be cannot be deleted as a file: error 21 (is a
    // directory).
    const auto removed = delete_autostart_entry(dir.path(), "Orvane");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().text.ends_with("(os error 21)")) << removed.error().text;

    // Deleting an entry that does not exist counts as success.
    EXPECT_TRUE(delete_autostart_entry(dir.path(), "quorvel"));

    write_file(dir / "file", "");
    // A folder cannot be created under a regular file: error 20 (not a directory).
    const auto created = create_autostart_folder(dir / "file" / "autostart");
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().text.ends_with("(os error 20)")) << created.error().text;
}

TEST(AutostartEntries, CreatesTheFolderWithItsParents) {
    TempDir dir;
    const auto folder = dir / "config" / "autostart";
    ASSERT_TRUE(create_autostart_folder(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Creating a folder that already exists succeeds again.
    EXPECT_TRUE(create_autostart_folder(folder));
}

TEST(AutostartEntries, FolderFollowsTheConfigurationBase) {
    // XDG_CONFIG_HOME is used when set; without it the folder is under HOME/.config.
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(autostart_folder(), std::filesystem::path("/cfg/autostart"));
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(autostart_folder(), std::filesystem::path("/home/u/.config/autostart"));
}

// GLib calls this with each launched child's pid; it stores the pid in the GPid that data points
// to.
void remember_pid(GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<GPid*>(data) = pid;
}

// The session starts entries through GLib's desktop-entry launcher: an executable whose path
// holds the characters that are special in a command line must still be started by exactly
// that path, with the switch as its only argument. ('%' is left out: GLib looks for the
// program before it undoes the doubled '%', so it cannot start such a path at all.)
TEST(AutostartEntries, SessionLauncherStartsExactlyTheQuotedExecutable) {
    TempDir dir;
    // The folder name holds a space, $HOME, backquotes, both quote kinds, a backslash and a tilde,
    // any of which a shell or the Exec parser could rewrite.
    const auto program_dir = dir / "a b $HOME `id` \"q\" 'p' \\x ~";
    std::filesystem::create_directories(program_dir);
    const auto program = program_dir / "Orvane";
    const auto out = dir / "out";
    // The script writes its own path and each argument on separate lines to the file named by
    // ORVANE_LAUNCH_OUT.
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$ORVANE_LAUNCH_OUT\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    setenv("ORVANE_LAUNCH_OUT", out.c_str(), 1);

    const std::string command =
        quote_autostart_argument(program.string()) + " --classroom-background";
    ASSERT_TRUE(write_autostart_entry(dir.path(), "Orvane", command));

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((dir / "Orvane.desktop").c_str());
    ASSERT_NE(info, nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for this test to wait for with waitpid.
    const gboolean launched =
        g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                  nullptr, nullptr, remember_pid, &pid, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One line for the exact path and one for the switch show that quoting kept the path intact
    // and passed the switch as a single argument.
    EXPECT_EQ(read_file(out), program.string() + "\n--classroom-background\n");
}

} // namespace
} // namespace orvane::platform

/*
 * Tests build_classroom_tray against a TestShell that records each shell operation as a text such
 * as "tray_create <id>". The first call with true creates the icon with its tooltip and two-item
 * menu, and later calls only show or hide that same icon. A false call before any icon exists does
 * nothing and still succeeds. Failure cases check that the text of a failed shell operation, or of
 * a missing default window icon, comes back unchanged as the error. The last cases fire the
 * installed menu and icon handlers and check which of the events tried have any effect.
 */
#include "app/classroom_tray.h"
#include "testing/test_shell.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;
using testing::TestShell;
using Ops = std::vector<std::string>;

// Kept as a std::string so it can be joined into the expected operation texts below.
const std::string k_id(k_classroom_tray_id);

TEST(ClassroomTray, TurningOffBeforeAnyIconCreatesNothing) {
    TestShell shell;
    // Hiding an icon that was never created counts as success, and no operation is recorded.
    ASSERT_TRUE(build_classroom_tray(shell, false));
    EXPECT_FALSE(shell.has_tray(k_id));
    EXPECT_TRUE(shell.operations().empty());
}

TEST(ClassroomTray, IsCreatedOnceWithItsMenuThenOnlyShownOrHidden) {
    TestShell shell;
    ASSERT_TRUE(build_classroom_tray(shell, true));
    const auto created = shell.tray(k_id);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->visible);
    EXPECT_EQ(created->options.tooltip, "Orvane · 教室端正在后台运行");
    ASSERT_EQ(created->options.menu.size(), 2u);
    EXPECT_EQ(created->options.menu[0].id, "open");
    EXPECT_EQ(created->options.menu[0].text, "打开课件库");
    EXPECT_EQ(created->options.menu[1].id, "quit");
    EXPECT_EQ(created->options.menu[1].text, "退出软件");
    // Left click does not open the menu, which leaves the left release to the icon handler; the
    // later tests show that handler bringing the main window forward.
    EXPECT_FALSE(created->options.menu_on_left_click);

    // On an existing icon, true records a tray_show even when the icon is already visible. The
    // list checked below holds exactly one create, so the icon is never rebuilt.
    ASSERT_TRUE(build_classroom_tray(shell, true));
    ASSERT_TRUE(build_classroom_tray(shell, false));
    EXPECT_FALSE(shell.tray(k_id)->visible);
    ASSERT_TRUE(build_classroom_tray(shell, true));
    EXPECT_TRUE(shell.tray(k_id)->visible);
    EXPECT_EQ(shell.operations(), (Ops{"tray_create " + k_id, "tray_show " + k_id,
                                       "tray_hide " + k_id, "tray_show " + k_id}));
    // The options captured at creation survive the hide and the show, so showing the icon again
    // does not replace its tooltip.
    EXPECT_EQ(shell.tray(k_id)->options.tooltip, created->options.tooltip);
}

TEST(ClassroomTray, FailuresAnswerTheirText) {
    {
        TestShell shell;
        // Without a default window icon the build fails with its own text and no icon is made. A
        // later false still succeeds because there is nothing to hide.
        shell.set_default_window_icon(false);
        EXPECT_EQ(build_classroom_tray(shell, true).error().text, "未找到软件托盘图标。");
        EXPECT_FALSE(shell.has_tray(k_id));
        EXPECT_TRUE(build_classroom_tray(shell, false));
    }
    {
        TestShell shell;
        // fail_operation makes the named operation on this id fail with the given text, and the
        // build answers with that text as its error.
        shell.fail_operation("tray_create", k_id, "no status icon");
        EXPECT_EQ(build_classroom_tray(shell, true).error().text, "no status icon");
        EXPECT_FALSE(shell.has_tray(k_id));
    }
    {
        TestShell shell;
        ASSERT_TRUE(build_classroom_tray(shell, true));
        // Hiding goes through the tray_visible operation. When it fails, the icon stays visible
        // and the shell's text is passed through.
        shell.fail_operation("tray_visible", k_id, "cannot hide");
        EXPECT_EQ(build_classroom_tray(shell, false).error().text, "cannot hide");
        EXPECT_TRUE(shell.tray(k_id)->visible);
    }
}

// The quit item only emits classroom-tray-quit, with a null payload, to the main window. It sets
// no exit code, records no operation and leaves the window visible.
TEST(ClassroomTray, QuitItemOnlyAsksTheMainWindow) {
    TestShell shell;
    shell.add_window("main", true);
    ASSERT_TRUE(build_classroom_tray(shell, true));
    // Cleared here so that the tray_create does not appear in the list checked below.
    shell.clear_operations();
    shell.click_tray_menu(k_id, "quit");
    EXPECT_EQ(shell.emitted(),
              (std::vector<TestShell::Emitted>{{"main", "classroom-tray-quit", "null"}}));
    EXPECT_FALSE(shell.exit_code());
    EXPECT_TRUE(shell.operations().empty());
    EXPECT_TRUE(shell.window("main")->visible);
}

TEST(ClassroomTray, OpenItemAndLeftReleaseBringTheWindowForward) {
    // The order every bring-forward must record: unminimize, then show, then focus.
    const Ops forward = {"unminimize main", "show main", "set_focus main"};
    const struct {
        const char* what;
        std::function<void(TestShell&)> act;
        bool shows;
    } cases[] = {
        {"open item", [](TestShell& s) { s.click_tray_menu(k_id, "open"); }, true},
        {"other item", [](TestShell& s) { s.click_tray_menu(k_id, "other"); }, false},
        {"left release", [](TestShell& s) { s.tray_icon_event(k_id, {}); }, true},
        {"left press",
         [](TestShell& s) {
             // A left press does not count; only the release of the left button brings the window
             // forward.
             s.tray_icon_event(k_id,
                               {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down});
         },
         false},
        {"right release",
         [](TestShell& s) {
             s.tray_icon_event(k_id,
                               {TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up});
         },
         false},
        {"middle release",
         [](TestShell& s) {
             s.tray_icon_event(k_id,
                               {TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up});
         },
         false},
        {"double click",
         [](TestShell& s) {
             // A double click is its own kind of event and is ignored, even with the left button
             // up.
             s.tray_icon_event(
                 k_id, {TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up});
         },
         false},
        {"pointer enters",
         [](TestShell& s) { s.tray_icon_event(k_id, {TrayIconEvent::Kind::Enter}); }, false},
        {"pointer moves",
         [](TestShell& s) { s.tray_icon_event(k_id, {TrayIconEvent::Kind::Move}); }, false},
        {"pointer leaves",
         [](TestShell& s) { s.tray_icon_event(k_id, {TrayIconEvent::Kind::Leave}); }, false},
    };
    // The default TrayIconEvent used for the left-release case is the one icon event here that
    // brings the window forward; every other kind, button or state tried leaves it alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestShell shell;
        shell.add_window("main", false);
        // The main window starts hidden and minimized, so a bring-forward must record all three
        // operations and end visible.
        auto hidden = *shell.window("main");
        hidden.minimized = true;
        shell.set_window("main", hidden);
        ASSERT_TRUE(build_classroom_tray(shell, true));
        shell.clear_operations();
        c.act(shell);
        EXPECT_EQ(shell.operations(), c.shows ? forward : Ops{});
        EXPECT_EQ(shell.window("main")->visible, c.shows);
        // Neither the menu path nor the icon path emits anything to the page.
        EXPECT_TRUE(shell.emitted().empty());
    }
}

TEST(ClassroomTray, HandlersIgnoreFailures) {
    TestShell shell; // no main window: bringing it forward fails
    ASSERT_TRUE(build_classroom_tray(shell, true));
    shell.click_tray_menu(k_id, "open");
    shell.tray_icon_event(k_id, {});
    // Both handlers fail on the missing window, yet neither records a further operation nor
    // changes the icon. Their failures are dropped rather than answered anywhere.
    EXPECT_EQ(shell.operations(), Ops{"tray_create " + k_id});
    EXPECT_TRUE(shell.tray(k_id)->visible);
}

} // namespace
} // namespace orvane::app

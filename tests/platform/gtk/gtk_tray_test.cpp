#include "platform/linux/gtk_tray.h"
#include "testing/test_shell.h"
#include "testing/x11_tray_host.h"
#include "testing/xvfb_display.h"

#include <gtest/gtest.h>
#include <optional>

namespace orvane::platform {
namespace {

using orvane::testing::TestShell;

TEST(GtkTray, ButtonEventsReadAsTrayIconEvents) {
    using Kind = TrayIconEvent::Kind;
    const struct {
        GdkEventType type;
        guint button;
        std::optional<TrayIconEvent> event;
    } cases[] = {
        {GDK_BUTTON_RELEASE, 1, TrayIconEvent{Kind::Click, MouseButton::Left, ButtonState::Up}},
        {GDK_BUTTON_PRESS, 1, TrayIconEvent{Kind::Click, MouseButton::Left, ButtonState::Down}},
        {GDK_BUTTON_RELEASE, 3, TrayIconEvent{Kind::Click, MouseButton::Right, ButtonState::Up}},
        {GDK_BUTTON_RELEASE, 2, TrayIconEvent{Kind::Click, MouseButton::Middle, ButtonState::Up}},
        {GDK_2BUTTON_PRESS, 1,
         TrayIconEvent{Kind::DoubleClick, MouseButton::Left, ButtonState::Down}},
        {GDK_BUTTON_RELEASE, 8, std::nullopt},
        {GDK_ENTER_NOTIFY, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.button);
        const auto event = tray_event_from_button(c.type, c.button);
        ASSERT_EQ(event.has_value(), c.event.has_value());
        if (event) {
            EXPECT_EQ(event->kind, c.event->kind);
            EXPECT_EQ(event->button, c.event->button);
            EXPECT_EQ(event->state, c.event->state);
        }
    }
}

TrayOptions classroom_options(Shell& shell, std::vector<std::string>& chosen,
                              std::vector<TrayIconEvent>& clicks) {
    TrayOptions options;
    options.id = "classroom-background";
    options.tooltip = "Orvane · 教室端正在后台运行";
    options.menu = {{"open", "打开课件库"}, {"quit", "退出软件"}};
    options.menu_on_left_click = false;
    options.on_menu = [&shell, &chosen](Shell& s, std::string_view id) {
        EXPECT_EQ(&s, &shell);
        chosen.emplace_back(id);
    };
    options.on_icon = [&clicks](Shell&, const TrayIconEvent& event) {
        clicks.push_back(event);
    };
    return options;
}

// Classroom computers often run a desktop without a notification area. An icon there would be
// seen by nobody while the window it stands for is hidden behind it: no icon is built, and the
// caller hears so.
TEST(GtkTray, WithoutASystemTrayHostNoIconIsBuilt) {
    orvane::testing::XvfbDisplay display;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    TestShell shell;
    std::vector<std::string> chosen;
    std::vector<TrayIconEvent> clicks;
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(system_tray_host_present());
    auto tray = GtkTrayIcon::create(shell, classroom_options(shell, chosen, clicks), image);
    g_object_unref(image);
    ASSERT_FALSE(tray);
    EXPECT_EQ(tray.error().text, k_no_tray_host_text);
}

TEST(GtkTray, IconWithASystemTrayHost) {
    orvane::testing::XvfbDisplay display;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::optional<orvane::testing::X11TrayHost> host(std::in_place, display.display());
    EXPECT_TRUE(system_tray_host_present());

    TestShell shell;
    std::vector<std::string> chosen;
    std::vector<TrayIconEvent> clicks;
    const TrayOptions options = classroom_options(shell, chosen, clicks);

    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    ASSERT_NE(image, nullptr);
    auto tray = GtkTrayIcon::create(shell, options, image);
    g_object_unref(image);
    ASSERT_TRUE(tray) << tray.error().text;
    GtkStatusIcon* icon = (*tray)->status_icon();

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_TRUE(gtk_status_icon_get_visible(icon));
    EXPECT_FALSE(gtk_status_icon_is_embedded(icon));
    gchar* tooltip = gtk_status_icon_get_tooltip_text(icon);
    EXPECT_STREQ(tooltip, "Orvane · 教室端正在后台运行");
    g_free(tooltip);
    EXPECT_TRUE((*tray)->set_visible(false));
    EXPECT_FALSE(gtk_status_icon_get_visible(icon));
    EXPECT_TRUE((*tray)->set_visible(true));
    EXPECT_TRUE(gtk_status_icon_get_visible(icon));

    // The menu holds the two items in order, as plain labels.
    GList* items = gtk_container_get_children(GTK_CONTAINER((*tray)->menu()));
    ASSERT_EQ(g_list_length(items), 2u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "打开课件库");
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->next->data)), "退出软件");
    gtk_menu_item_activate(GTK_MENU_ITEM(items->next->data));
    gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
    g_list_free(items);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "open"}));

    // A left button release reaches the icon handler as GTK delivers it.
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.button = 1;
    gboolean handled = TRUE;
    g_signal_emit_by_name(icon, "button-release-event", &release->button, &handled);
    gdk_event_free(release);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].button, MouseButton::Left);
    EXPECT_EQ(clicks[0].state, ButtonState::Up);
    EXPECT_FALSE(handled);

    // The host goes (the desktop's panel ended): the icon cannot be shown any more.
    host.reset();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_TRUE((*tray)->set_visible(false));
    const auto shown = (*tray)->set_visible(true);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text, k_no_tray_host_text);
    EXPECT_FALSE(gtk_status_icon_get_visible(icon));
    G_GNUC_END_IGNORE_DEPRECATIONS

    tray->reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace
} // namespace orvane::platform

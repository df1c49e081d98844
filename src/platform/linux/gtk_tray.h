// The window shell's tray icon on GTK: a GtkStatusIcon, which reports left and right clicks
// and shows in the desktop's notification area, the X system tray. Without a tray host on the
// display such an icon would exist and be seen by nobody, so it is neither built nor shown
// then: the caller hears that there is no tray. Used by the GTK shell on its main thread only.
#pragma once

#include "platform/shell.h"
#include "support/result.h"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr char k_no_tray_image_text[] = "no default window icon for the tray icon";
inline constexpr char k_no_tray_host_text[] = "no system tray on this desktop";

// Whether the display's screen has a system tray host: an owner of the selection
// "_NET_SYSTEM_TRAY_S<screen>", which embeds tray icons (a desktop that shows status-notifier
// items shows these through such an owner too).
bool system_tray_host_present();

// How a pointer button event on the icon reads as a tray icon event; nothing for buttons other
// than left, middle and right.
std::optional<TrayIconEvent> tray_event_from_button(GdkEventType type, guint button);

class GtkTrayIcon {
public:
    // Builds the icon with its menu and handlers from `options`, shown, its image a copy of
    // `image`. The handlers are called with `shell`, which must outlive the icon.
    [[nodiscard]] static Result<std::unique_ptr<GtkTrayIcon>>
    create(Shell& shell, TrayOptions options, GdkPixbuf* image);
    ~GtkTrayIcon();
    GtkTrayIcon(const GtkTrayIcon&) = delete;
    GtkTrayIcon& operator=(const GtkTrayIcon&) = delete;

    const std::string& id() const { return m_spec.id; }
    // Showing needs a tray host, hiding does not.
    [[nodiscard]] Result<void> set_visible(bool visible);

    // For tests that drive the icon as GTK would.
    GtkStatusIcon* status_icon() const { return m_icon; }
    GtkMenu* menu() const { return m_menu; }

private:
    struct MenuItem {
        GtkTrayIcon* owner;
        std::string id;
    };

    GtkTrayIcon(Shell& shell, TrayOptions options) : m_shell(shell), m_spec(std::move(options)) {}

    static void on_activate(GtkStatusIcon*, gpointer self);
    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_menu_item(GtkMenuItem*, gpointer item);
    void pop_up_menu(guint button, guint32 time);

    Shell& m_shell;
    TrayOptions m_spec;
    GtkStatusIcon* m_icon = nullptr;
    GtkMenu* m_menu = nullptr;
    std::vector<std::unique_ptr<MenuItem>> m_items;
};

} // namespace orvane::platform

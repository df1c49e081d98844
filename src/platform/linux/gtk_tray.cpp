// GtkStatusIcon is deprecated in GTK 3 (GTK 4 dropped it) but is the only tray icon of the
// toolkit that reports both mouse buttons, so this file alone opts out of the warnings.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/linux/gtk_tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <string>

namespace orvane::platform {
namespace {

// The handlers run inside GTK's signal emission: nothing may escape into C.
template <class Call>
void report_nothing(Call&& call) {
    // Runs the handler's call and drops any exception it throws, so nothing unwinds through GTK's
    // C frames; the event itself goes on as if the handler had returned.
    try {
        call();
    } catch (...) {
    }
}

} // namespace

// The button is checked first, so an unknown button gives nothing whatever the event type. A
// double or triple press gives a DoubleClick with state Down; the presses and releases around it
// come as ordinary Down and Up events with the default kind.
std::optional<TrayIconEvent> tray_event_from_button(GdkEventType type, guint button) {
    TrayIconEvent event;
    switch (button) {
    case GDK_BUTTON_PRIMARY:
        event.button = MouseButton::Left;
        break;
    case GDK_BUTTON_MIDDLE:
        event.button = MouseButton::Middle;
        break;
    case GDK_BUTTON_SECONDARY:
        event.button = MouseButton::Right;
        break;
    default:
        return std::nullopt;
    }
    switch (type) {
    case GDK_BUTTON_PRESS:
        event.state = ButtonState::Down;
        return event;
    case GDK_BUTTON_RELEASE:
        event.state = ButtonState::Up;
        return event;
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
        event.kind = TrayIconEvent::Kind::DoubleClick;
        event.state = ButtonState::Down;
        return event;
    default:
        return std::nullopt;
    }
}

// Only an X11 display can have a tray host here; on any other display, or with no display, the
// answer is false.
bool system_tray_host_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    // For screen 0 the selection is "_NET_SYSTEM_TRAY_S0".
    const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // With only_if_exists False the atom is created when missing, and an owner of None means
    // nobody embeds icons.
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

Result<std::unique_ptr<GtkTrayIcon>> GtkTrayIcon::create(Shell& shell, TrayOptions options,
                                                         GdkPixbuf* image) {
    // Each failure returns before any GTK object exists, so nothing needs undoing.
    if (image == nullptr) {
        return fail(k_no_tray_image_text);
    }
    if (!system_tray_host_present()) {
        return fail(k_no_tray_host_text);
    }
    // The icon gets its own copy; gtk_status_icon_new_from_pixbuf takes its own reference, so ours
    // is dropped right after.
    GdkPixbuf* copy = gdk_pixbuf_copy(image);
    if (copy == nullptr) {
        return fail(k_no_tray_image_text);
    }
    std::unique_ptr<GtkTrayIcon> tray(new GtkTrayIcon(shell, std::move(options)));
    tray->m_icon = gtk_status_icon_new_from_pixbuf(copy);
    g_object_unref(copy);
    gtk_status_icon_set_tooltip_text(tray->m_icon, tray->m_spec.tooltip.c_str());
    gtk_status_icon_set_title(tray->m_icon, tray->m_spec.tooltip.c_str());
    gtk_status_icon_set_name(tray->m_icon, tray->m_spec.id.c_str());

    // The menu has no parent, so ref_sink makes the tray the owner of its one reference until the
    // destructor.
    tray->m_menu = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    for (const auto& entry : tray->m_spec.menu) {
        // Plain labels: no mnemonic, no accelerator.
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        // Each item's data lives on the heap in m_items, so its address stays fixed as the vector
        // grows and lives as long as the tray.
        auto& data = tray->m_items.emplace_back(new MenuItem{tray.get(), entry.id});
        g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), data.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->m_menu), item);
    }
    // Without show_all the items would stay hidden when the menu pops up.
    gtk_widget_show_all(GTK_WIDGET(tray->m_menu));

    // The handlers get the object's address, which does not change when the unique_ptr is
    // returned; the destructor disconnects them by that same pointer.
    g_signal_connect(tray->m_icon, "activate", G_CALLBACK(on_activate), tray.get());
    g_signal_connect(tray->m_icon, "popup-menu", G_CALLBACK(on_popup_menu), tray.get());
    // One handler serves press and release; tray_event_from_button tells them apart.
    g_signal_connect(tray->m_icon, "button-press-event", G_CALLBACK(on_button), tray.get());
    g_signal_connect(tray->m_icon, "button-release-event", G_CALLBACK(on_button), tray.get());
    gtk_status_icon_set_visible(tray->m_icon, TRUE);
    return tray;
}

// Handlers are disconnected before the icon is hidden and released, so none runs on a
// half-destroyed tray. The menu is destroyed, which also destroys its items and their handlers,
// then the sunk reference is dropped.
GtkTrayIcon::~GtkTrayIcon() {
    if (m_icon != nullptr) {
        g_signal_handlers_disconnect_by_data(m_icon, this);
        gtk_status_icon_set_visible(m_icon, FALSE);
        g_object_unref(m_icon);
    }
    if (m_menu != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(m_menu));
        g_object_unref(m_menu);
    }
}

// Hiding always succeeds; showing first checks again that a host exists, and hides the icon when
// none does.
Result<void> GtkTrayIcon::set_visible(bool visible) {
    // The host may have gone since the icon was built (the desktop's panel ended).
    if (visible && !system_tray_host_present()) {
        gtk_status_icon_set_visible(m_icon, FALSE);
        return fail(k_no_tray_host_text);
    }
    gtk_status_icon_set_visible(m_icon, visible ? TRUE : FALSE);
    return {};
}

void GtkTrayIcon::pop_up_menu(guint button, guint32 time) {
    // gtk_status_icon_position_menu places the menu beside the icon, given m_icon as its data.
    gtk_menu_popup(m_menu, nullptr, nullptr, gtk_status_icon_position_menu, m_icon, button, time);
}

void GtkTrayIcon::on_activate(GtkStatusIcon*, gpointer self) {
    auto* tray = static_cast<GtkTrayIcon*>(self);
    // "activate" comes from a left click; the menu opens there only when the options ask for it,
    // stamped with the event now being handled.
    if (tray->m_spec.menu_on_left_click) {
        tray->pop_up_menu(GDK_BUTTON_PRIMARY, gtk_get_current_event_time());
    }
}

// "popup-menu" comes from the right click, with its own button and time.
void GtkTrayIcon::on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self) {
    static_cast<GtkTrayIcon*>(self)->pop_up_menu(button, time);
}

gboolean GtkTrayIcon::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<GtkTrayIcon*>(self);
    // Buttons that translate to nothing, or a tray without an on_icon handler, produce no call.
    if (const auto translated = tray_event_from_button(event->type, event->button);
        translated && tray->m_spec.on_icon) {
        report_nothing([&] { tray->m_spec.on_icon(tray->m_shell, *translated); });
    }
    // Not handled: GTK goes on to its own reaction (the menu on the right button).
    return FALSE;
}

void GtkTrayIcon::on_menu_item(GtkMenuItem*, gpointer item) {
    // owner stays valid while the item exists, since the tray's destructor destroys the menu and
    // its items.
    const auto* data = static_cast<MenuItem*>(item);
    GtkTrayIcon* tray = data->owner;
    if (tray->m_spec.on_menu) {
        report_nothing([&] { tray->m_spec.on_menu(tray->m_shell, data->id); });
    }
}

} // namespace orvane::platform

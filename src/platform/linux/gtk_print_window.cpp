#include "platform/linux/gtk_shell.h"

namespace orvane::platform {
namespace {

constexpr int k_print_window_size = 700;

// The window only ever shows the empty page its opener writes into: it goes nowhere else.
gboolean keep_blank(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                    gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        is_blank_page(uri != nullptr ? uri : "")) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

void follow_title(WebKitWebView* view, GParamSpec*, gpointer window) {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title != nullptr ? title : "");
}

void show_in_window(WebKitWebView* view, gpointer) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), k_print_window_size, k_print_window_size);
    follow_title(view, nullptr, window);
    g_signal_connect(view, "notify::title", G_CALLBACK(follow_title), window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
}

void close_window(WebKitWebView* view, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_widget_destroy(gtk_widget_is_toplevel(top) ? top : GTK_WIDGET(view));
}

} // namespace

bool is_blank_page(std::string_view uri) {
    return uri.empty() || uri == "about:blank";
}

GtkWidget* open_print_window(WebKitWebView* opener) {
    // Related to the opener, so the page gets a window it can write into and print. WebKit
    // gives a related view the opener's user content whatever manager it is handed: the bridge
    // script keeps out by its own rule (embedded pages only; this window shows nothing but the
    // blank page), and what this window posts to the opener's message handler lacks the run's
    // key and is refused. Its own manager keeps it that way should WebKit honour it.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(keep_blank), nullptr);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(show_in_window), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(close_window), nullptr);
    return view;
}

} // namespace orvane::platform

#include "shell/window.h"

#include <string_view>

#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/plugins.h"

#include "base/log.h"
#include "services/open_url.h"

namespace tavrin::shell {

namespace {

Json position_of(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// From the window's own signals: the event queue refuses only once the window is destroyed, when no page is left
// to tell, so the result is dropped.
void emit_window_event(Shell& shell, const char* name, const Json& payload) {
    (void)emit_framework_event(shell, name, payload);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    request_close(*static_cast<Shell*>(data));
    return TRUE;  // request_close destroys the window itself when the page does not hold the close
}

void on_view_close(WebKitWebView*, gpointer data) { request_close(*static_cast<Shell*>(data)); }

void on_destroy(GtkWidget*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    shell.events->close();
    shell.window = nullptr;
    shell.view = nullptr;
    gtk_main_quit();
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<Shell*>(data)->last_press = {event->button, static_cast<int>(event->x_root),
                                             static_cast<int>(event->y_root), event->time};
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) reset_bridge(*static_cast<Shell*>(data));
}

// A page's request for a new window (window.open, a link with a target) goes to the system browser.
void open_in_browser(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !*uri) return;
    if (auto opened = open_link(uri); !opened) log_line("Not opening " + std::string(uri) + ": " + opened.error());
}

// The view only ever shows the packed page; other navigations (a dropped file, a link) go nowhere, and new
// windows open in the browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        open_in_browser(action);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && g_str_has_prefix(uri, app_origin) &&
        (uri[strlen(app_origin)] == '/' || uri[strlen(app_origin)] == '\0'))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// No second web view is ever made: a new window that got past the policy opens in the browser instead.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    open_in_browser(action);
    return nullptr;
}

// Dropped files: WebKit asks for the drag data while the pointer moves; the URIs come here.
void on_drag_data_received(GtkWidget*, GdkDragContext*, int x, int y, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    Shell& shell = *static_cast<Shell*>(user);
    if (!shell.drag.active || shell.drag.entered) return;
    shell.drag.paths.clear();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                shell.drag.paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    shell.drag.entered = true;
    emit_window_event(shell, drag_enter_event, Json{{"paths", shell.drag.paths}, {"position", position_of(x, y)}});
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, int x, int y, guint, gpointer user) {
    Shell& shell = *static_cast<Shell*>(user);
    if (shell.drag.leave_source) {  // left and came back within one turn
        g_source_remove(shell.drag.leave_source);
        shell.drag.leave_source = 0;
    }
    if (!shell.drag.active) {
        shell.drag = DragState{};
        shell.drag.active = true;
    } else if (shell.drag.entered) {
        emit_window_event(shell, drag_over_event, Json{{"position", position_of(x, y)}});
    }
    return FALSE;
}

// GTK sends drag-leave just before drag-drop, so a leave is only reported when no drop follows in the same turn.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
    Shell& shell = *static_cast<Shell*>(user);
    if (shell.drag.leave_source) return;
    shell.drag.leave_source = g_idle_add(
        [](gpointer data) -> gboolean {
            Shell& shell = *static_cast<Shell*>(data);
            bool entered = shell.drag.entered;
            shell.drag = DragState{};
            if (entered) emit_window_event(shell, drag_leave_event, nullptr);
            return G_SOURCE_REMOVE;
        },
        &shell);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, int x, int y, guint, gpointer user) {
    Shell& shell = *static_cast<Shell*>(user);
    if (shell.drag.leave_source) {
        g_source_remove(shell.drag.leave_source);
        shell.drag.leave_source = 0;
    }
    std::vector<std::string> paths = std::move(shell.drag.paths);
    shell.drag = DragState{};
    emit_window_event(shell, drag_drop_event, Json{{"paths", paths}, {"position", position_of(x, y)}});
    return FALSE;
}

void set_background(GtkWidget* window, WebKitWebView* view, const std::string& colour) {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    GdkRGBA rgba;
    if (gdk_rgba_parse(&rgba, colour.c_str())) webkit_web_view_set_background_color(view, &rgba);
}

// Composites less, which without a GPU costs more than most frames' own work:
// - only the damaged parts of the window, where by default every frame recomposites all of it;
// - each damaged rectangle apart: united, a change in the sidebar and one in the terminal area recomposited
//   everything between them;
// - scrollable boxes drawn with the page rather than as layers of their own: a space switch hides one sidebar slide
//   and shows another, and each such layer coming or going cost a third of the switch's compositing.
void composite_less(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        std::string_view id = webkit_feature_get_identifier(feature);
        if (id == "UseDamagingInformationForCompositing") webkit_settings_set_feature_enabled(settings, feature, TRUE);
        if (id == "UnifyDamagedRegions" || id == "AsyncOverflowScrolling")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace

bool init_toolkit() {
    int argc = 0;
    return gtk_init_check(&argc, nullptr);
}

void create_window(Shell& shell, WebKitWebContext* web_context, WebKitUserContentManager* content) {
    const WindowConfig& config = shell.context->window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_widget_set_size_request(window, config.min_width, config.min_height);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "is-controlled-by-automation",
                                              shell.registrations.automation ? TRUE : FALSE, nullptr));
    set_background(window, view, config.background);
    composite_less(view);
    // The window draws straight to the screen: double buffered, every frame of the view went through a
    // new window-sized pixmap on the X server, cleared and copied, which cost the server more than the
    // frame itself and held each frame, and the main loop waiting on the server, for tens of milliseconds.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(window, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &shell);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);

    shell.window = window;
    shell.view = view;
}

void show_window(Shell& shell) { gtk_widget_show_all(shell.window); }

void run_toolkit_loop() { gtk_main(); }

void destroy_window(Shell& shell) {
    if (shell.window) gtk_widget_destroy(shell.window);
}

// Moves the window with the pointer press that the page turned into this request.
void start_window_drag(Shell& shell) {
    const PointerPress& press = shell.last_press;
    if (shell.window && press.button)
        gtk_window_begin_move_drag(GTK_WINDOW(shell.window), static_cast<gint>(press.button), press.x_root,
                                   press.y_root, press.time);
}

void toggle_window_maximized(Shell& shell) {
    if (!shell.window) return;
    GtkWindow* window = GTK_WINDOW(shell.window);
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
}

}  // namespace tavrin::shell

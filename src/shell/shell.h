// Our webview framework: one GTK window with a WebKit view serving the packed page, the command bridge,
// events, framework plugins and their permission table.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "api/app_handle.h"
#include "api/app_state.h"
#include "api/command.h"
#include "shell/context.h"
#include "shell/event_queue.h"

namespace tavrin::shell {

// A framework plugin: its operations, named in full ("plugin:<name>|<operation>").
struct Plugin {
    std::string name;
    std::vector<Command> operations;
};

// What app_main registers before the application is built.
struct Registrations {
    std::string invoke_key;
    AppState* state = nullptr;
    std::span<const Command> commands;  // the dispatcher's table
    std::vector<Plugin> plugins;
    bool automation = false;
    std::string extra_script;  // injected after the bridge script (benchmarks only)
};

struct PointerPress {
    guint button = 0;
    int x_root = 0;
    int y_root = 0;
    guint32 time = 0;
};

struct DragState {
    bool active = false;
    bool entered = false;
    std::vector<std::string> paths;
    guint leave_source = 0;
};

// The host of plugin operations: an operation that needs the shell takes Shell& (see api/command.h).
struct Shell : CommandHost {
    Registrations registrations;
    const AppContext* context = nullptr;
    AppHandle app;
    std::shared_ptr<EventQueue> events;
    std::map<std::string, Plugin, std::less<>> plugins;
    std::map<std::string, std::set<uint32_t>, std::less<>> listeners;  // event name -> handler ids of the page
    std::vector<WebKitScriptMessageReply*> refused;                   // requests without the key: never answered
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    PointerPress last_press;
    DragState drag;
    std::vector<std::string> argv;
    int exit_code = 0;
};

// Creates the window and its view and starts loading the page. Fails when the display cannot be opened.
Result<Shell*> build_app(Registrations registrations, const AppContext& context, std::vector<std::string> argv);

// Runs the event loop until the window is gone; returns the exit status.
int run_event_loop(Shell& shell);

// Sends a framework event (any thread).
Result<void> emit_framework_event(Shell& shell, const std::string& name, const Json& payload);

// Tells the page that the window is asked to close, or closes it when the page does not listen.
void request_close(Shell& shell);

// Destroys the window at the next main-loop turn (after the current reply has gone out).
void destroy_window_soon(Shell& shell);

}  // namespace tavrin::shell

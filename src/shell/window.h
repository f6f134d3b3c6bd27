// The toolkit side: the GTK window, its web view and their signals.
#pragma once

#include "shell/shell.h"

namespace tavrin::shell {

bool init_toolkit();

// Creates the window and its view and connects their signals to the shell.
void create_window(Shell& shell, WebKitWebContext* web_context, WebKitUserContentManager* content);
void show_window(Shell& shell);

// Runs until the window is destroyed.
void run_toolkit_loop();

void destroy_window(Shell& shell);
void start_window_drag(Shell& shell);
void toggle_window_maximized(Shell& shell);

}  // namespace tavrin::shell

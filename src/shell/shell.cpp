#include "shell/shell.h"

#include "os/spawn.h"
#include "shell/asset_scheme.h"
#include "shell/automation.h"
#include "shell/bridge.h"
#include "shell/plugins.h"
#include "shell/window.h"

#include <filesystem>

namespace tavrin::shell {

namespace {

// Settings the web process reads from the environment it inherits.
// Without a GPU (no DRM render node) GL is Mesa's software rasteriser, and the layers WebKit paints through it
// hold some 70 MiB more of the web process's memory than layers painted on the CPU, which draws a page of text
// as fast.
// The script engine sizes its heap from the machine's memory: on one of 24 GiB a flood of output grew the web
// process by some 400 MiB of garbage not yet collected, sized as for 1 GiB by some 100 MiB, at the same speed.
// It then collects once its heap is twice what lived after the last collection, and at least 32 MiB: with one
// and a half times, and at least 8 MiB, a flood's highest is some 25 MiB lower, at the same speed.
void configure_web_process() {
    set_for_this_process("JSC_forceRAMSize", std::to_string(1UL << 30));
    set_for_this_process("JSC_smallHeapGrowthFactor", "1.5");
    set_for_this_process("JSC_largeHeapSize", std::to_string(8UL << 20));
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return;
    set_for_this_process("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
}

// Website data (browser storage) under the application data directory, caches under the user's cache.
WebKitWebContext* create_web_context(const Shell& shell) {
    std::string data_dir = (shell.app.data_dir / "webkit").string();
    const char* cache_home = g_get_user_cache_dir();
    std::string cache_dir = std::string(cache_home) + "/" + shell.context->identifier + "/webkit";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace

Result<Shell*> build_app(Registrations registrations, const AppContext& context, std::vector<std::string> argv) {
    // before GTK starts its threads: the environment is not safe to change while another thread reads it
    configure_web_process();
    if (!init_toolkit()) return fail("failed to initialize GTK: cannot open display");

    auto* shell = new Shell;  // lives until the process ends
    shell->registrations = std::move(registrations);
    shell->context = &context;
    shell->argv = std::move(argv);
    shell->events = std::make_shared<EventQueue>();
    shell->app.data_dir = app_data_dir_from_env();
    shell->app.deliver = [events = shell->events](const std::string& name, const Json& payload) {
        return events->push(name, payload);
    };
    for (Plugin& plugin : core_plugins()) shell->plugins.emplace(plugin.name, std::move(plugin));
    for (Plugin& plugin : shell->registrations.plugins) shell->plugins.emplace(plugin.name, std::move(plugin));

    WebKitWebContext* web_context = create_web_context(*shell);
    register_asset_scheme(web_context, context.assets, page_policy(context.csp, context.account_url), *shell->events,
                          shell->registrations.invoke_key);
    if (shell->registrations.automation) enable_automation(*shell, web_context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    install_bridge(*shell, content);
    create_window(*shell, web_context, content);
    g_object_unref(content);
    shell->events->attach();

    std::string url = std::string(app_origin) + "/" + context.window.url;
    webkit_web_view_load_uri(shell->view, url.c_str());
    show_window(*shell);
    return shell;
}

int run_event_loop(Shell& shell) {
    run_toolkit_loop();
    return shell.exit_code;
}

Result<void> emit_framework_event(Shell& shell, const std::string& name, const Json& payload) {
    return shell.events->push(name, payload);
}

void request_close(Shell& shell) {
    if (!shell.window) return;
    if (!shell.listeners.contains(close_requested_event)) {
        destroy_window(shell);
        return;
    }
    // The event queue refuses only once the window is destroyed, and the window is still there.
    (void)emit_framework_event(shell, close_requested_event, nullptr);
}

void destroy_window_soon(Shell& shell) {
    g_idle_add(
        [](gpointer data) -> gboolean {
            destroy_window(*static_cast<Shell*>(data));
            return G_SOURCE_REMOVE;
        },
        &shell);
}

}  // namespace tavrin::shell

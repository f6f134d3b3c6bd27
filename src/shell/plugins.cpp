/*
 * Implements the framework's core plugin operations over the Shell and routes plugin commands to
 * them. core_plugins and process_plugin build tables of operations keyed by full command name.
 * run_plugin_operation splits a command name, finds the plugin in shell.plugins and checks the
 * permission table. It then lets dispatch_command match the name in that plugin's table. The
 * destroy and exit operations defer destruction to the next main-loop turn, so their reply goes
 * out first.
 */
#include "shell/plugins.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "api/dispatcher.h"
#include "shell/acl.h"
#include "shell/window.h"
#include "updater/executable_replacement.h"

namespace tavrin::shell {

namespace {

Result<void> window_start_dragging(Shell& shell) {
    start_window_drag(shell);
    return {};
}

Result<void> window_toggle_maximize(Shell& shell) {
    toggle_window_maximized(shell);
    return {};
}

Result<void> window_destroy(Shell& shell) {
    destroy_window_soon(shell);
    return {};
}

Result<std::string> app_name(Shell& shell) { return shell.context->product_name; }
Result<std::string> app_version(Shell& shell) { return shell.context->version; }
Result<std::string> app_identifier(Shell& shell) { return shell.context->identifier; }

Result<uint32_t> event_listen(Shell& shell, std::string event, uint32_t handler) {
    if (!is_valid_event_name(event))
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    // The page's handler id is stored and returned; a repeated listen with the same id adds
    // nothing, since the set holds each id once.
    shell.listeners[event].insert(handler);
    return handler;
}

Result<void> event_unlisten(Shell& shell, std::string event, uint32_t event_id) {
    auto& listeners = shell.listeners;
    auto it = listeners.find(event);
    if (it != listeners.end()) {
        it->second.erase(event_id);
        // An event with no handlers left is removed, so request_close's contains check treats it
        // as unheard and closes the window at once.
        if (it->second.empty()) listeners.erase(it);
    }
    return {};
}

// The page has read `bytes` more of its event stream.
Result<void> event_taken(Shell& shell, uint64_t bytes) {
    shell.events->taken(bytes);
    return {};
}

Result<void> process_exit(Shell& shell, std::optional<uint32_t> code) {
    // Only the low eight bits are kept: code 257 gives 1, and a missing code gives 0.
    shell.exit_code = static_cast<int>(code.value_or(0) & 0xff);
    destroy_window_soon(shell);
    return {};
}

// Replaces this process with a fresh start of the installed executable (an update may have replaced the
// file this process runs from) and the same arguments.
Result<void> process_restart(Shell& shell) {
    // Buffered stdio output is flushed first, since execv drops the process's buffers.
    std::fflush(nullptr);
    // Descriptors 3 up to 65535, bounded by the process limit, are marked close-on-exec so they do
    // not pass into the new image; stdin, stdout and stderr stay open.
    for (int fd = 3, top = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < top && fd < 65536; ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::vector<char*> argv;
    for (std::string& arg : shell.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(installed_executable().c_str(), argv.data());
    // Reached only when execv fails; on success the call never returns.
    return fail(os_error_text(errno));
}

}  // namespace

std::vector<Plugin> core_plugins() {
    return {
        {"window",
         {command("plugin:window|start_dragging", window_start_dragging),
          command("plugin:window|toggle_maximize", window_toggle_maximize),
          command("plugin:window|destroy", window_destroy)}},
        {"app",
         {command("plugin:app|name", app_name), command("plugin:app|version", app_version),
          command("plugin:app|identifier", app_identifier)}},
        {"event",
         {command("plugin:event|listen", event_listen, keys<"event", "handler">),
          command("plugin:event|unlisten", event_unlisten, keys<"event", "eventId">),
          command("plugin:event|taken", event_taken, keys<"bytes">)}},
    };
}

Plugin process_plugin() {
    installed_executable();  // resolved now, before an update can replace the file
    return {"process",
            {command("plugin:process|exit", process_exit, keys<"code">),
             command("plugin:process|restart", process_restart)}};
}

void run_plugin_operation(Shell& shell, CommandCall& call) {
    // substr(7) skips "plugin:". "plugin:window|destroy" gives plugin "window" and operation
    // "destroy"; a name without a bar gives an empty operation.
    std::string_view rest = call.name.substr(7);  // after "plugin:"
    auto bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view operation = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    auto found = shell.plugins.find(plugin);
    if (found == shell.plugins.end()) {
        call.respond(fail("plugin " + std::string(plugin) + " not found"));
        return;
    }
    std::string name(call.name);
    // The permission check follows the lookup, so an unknown plugin gets "not found" rather than
    // an ACL refusal.
    if (!acl_allows(shell.context->acl, plugin, operation)) {
        call.respond(fail("Command " + name + " not allowed by ACL"));
        return;
    }
    // dispatch_command matches the full call name against the plugin's operations; false means
    // none matched.
    if (!dispatch_command(call, found->second.operations)) call.respond(fail(command_not_found_text(name)));
}

}  // namespace tavrin::shell

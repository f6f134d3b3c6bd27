/*
 * Starts the application: it refuses --automation outside the test build, makes the invoke key,
 * and registers state, commands and plugins. It then builds the shell context on a helper thread
 * and runs the event loop. Finally it flushes the store queue and output and leaves with the
 * loop's status.
 */
#include "app/app_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "app/startup.h"
#include "services/store.h"
#include "shell/context.h"
#include "shell/plugins.h"
#include "shell/shell.h"
#include "shell/updater_plugin.h"

namespace tavrin {

namespace {

// The context is empty until the helper thread fills it.
struct ContextJob {
    std::optional<shell::AppContext> context;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = shell::build_context();
    } catch (const std::exception& e) {
        startup_panic(std::string("generated context panicked during creation: ") + e.what());
    }
    return nullptr;
}

// Builds the context on a helper thread with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_helper_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8,388,608 bytes, the 8 MiB the panic text names.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) startup_panic("unable to create thread with 8MiB stack");
    // The join keeps `job` on this stack alive until the thread is done with it.
    pthread_join(thread, nullptr);
    // Holds a value here, because a throw in build_context ends the process in startup_panic.
    return std::move(*job.context);
}

}  // namespace

void app_main(int argc, char** argv, std::span<const Command> commands, std::string extra_script) {
    shell::Registrations registrations;
    std::vector<std::string> args(argv, argv + argc);
    // Starts at 1 to skip the program name, which `args` still keeps.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") registrations.automation = true;
    if (registrations.automation && !shell::is_test_variant()) {
        std::fputs("Tavrin: --automation is accepted only by the test build; not starting\n", stderr);
        // Exits with status 2 before any key, state or window exists.
        std::_Exit(2);
    }

    auto key = make_invoke_key();
    if (!key) startup_panic("failed to generate the invoke key: " + key.error());
    registrations.invoke_key = std::move(*key);
    registrations.extra_script = std::move(extra_script);

    // Static so the pointer handed to the registrations stays valid for the whole run.
    static AppState state;  // lives until the process ends
    registrations.state = &state;
    registrations.commands = commands;
    registrations.plugins.push_back(shell::updater_plugin());
    registrations.plugins.push_back(shell::process_plugin());

    static const shell::AppContext context = build_context_on_helper_thread();

    auto app = shell::build_app(std::move(registrations), context, std::move(args));
    if (!app) startup_panic("error while running Tavrin: " + app.error());
    int status = shell::run_event_loop(**app);
    flush_store_queue();  // the writes asked for before the close
    // std::_Exit does not flush stdio buffers, so they are flushed here first.
    std::fflush(nullptr);
    // Reader and worker threads may still run; leave without running destructors under them.
    std::_Exit(status);
}

}  // namespace tavrin

// The application's main function: registers state, dispatcher and plugins, builds the context and the
// window, and runs the event loop.
#pragma once

#include <span>
#include <string>

#include "api/command.h"

namespace tavrin {

// `commands` is the dispatcher's table; benchmarks pass their own and a script to inject after the bridge.
[[noreturn]] void app_main(int argc, char** argv, std::span<const Command> commands, std::string extra_script = {});

}  // namespace tavrin

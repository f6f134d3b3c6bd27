// Commands that only the benchmark and test build of the shell has.
#pragma once

#include <vector>

#include "api/command.h"

namespace tavrin::bench {

// The shipped table followed by the bench_* commands.
std::vector<Command> bench_command_table();

// Calls bench_startup_mark once the page's module scripts have run.
extern const char* startup_mark_script;

// Times 1000 invoke round trips once the page has loaded and reports them as "round-trips [µs, ...]".
extern const char* round_trip_script;

}  // namespace tavrin::bench

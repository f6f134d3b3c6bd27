// The shell with the benchmark commands added: used by bench/ and by the end-to-end event tests.
#include "app/app_main.h"
#include "app/startup.h"
#include "bench_commands.h"

#include <string_view>

// --round-trips: the page times invoke round trips by itself at load, with no driver attached.
int main(int argc, char** argv) {
    tavrin::prepare_process();
    static const std::vector<tavrin::Command> table = tavrin::bench::bench_command_table();
    bool round_trips = argc > 1 && std::string_view(argv[1]) == "--round-trips";
    tavrin::app_main(argc, argv, table,
                     round_trips ? tavrin::bench::round_trip_script : tavrin::bench::startup_mark_script);
}

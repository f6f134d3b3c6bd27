// Process entry.
#include "app_main.h"
#include "dispatcher.h"
#include "startup.h"

int main(int argc, char** argv) {
    // Preparation runs before app_main receives the arguments and the command table.
    tavrin::prepare_process();
    tavrin::app_main(argc, argv, tavrin::command_table());
}

// Process entry.
#include "api/dispatcher.h"
#include "app/app_main.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    // Runs before app_main so descriptors 0–2 exist and SIGPIPE is ignored.
    tavrin::prepare_process();
    tavrin::app_main(argc, argv, tavrin::command_table());
}

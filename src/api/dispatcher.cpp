/*
 * Builds the texts for bad arguments, lists the keys whose values name paths, and runs the first
 * row of a command table whose name matches the call, turning a thrown std::exception into a
 * failed answer.
 */
#include "api/dispatcher.h"

#include <exception>

namespace tavrin {

std::string detail::invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

bool detail::is_path_key(std::string_view key) {
    return key == "cwd" || key == "partial" || key == "filePath" || key == "oldFilePath" || key == "pipelineFile" || key == "path";
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch_command(CommandCall& call, std::span<const Command> table) {
    // Rows are tried in table order, so a later row with the same name is never run.
    for (const Command& command : table) {
        if (command.name != call.name) continue;
        try {
            command.run(call);
        } catch (const std::exception& e) {
            // A body that throws has not answered; locks it held are now poisoned.
            call.respond(fail(std::string("command ") + std::string(call.name) + " failed: " + e.what()));
        }
        // True even when the body threw, because the catch has already answered for it.
        return true;
    }
    return false;
}

}  // namespace tavrin

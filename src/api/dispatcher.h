// The one handler of application commands.
#pragma once

#include <span>

#include "api/command.h"

namespace tavrin {

// Every application command, in the order of the bridge's table.
std::span<const Command> command_table();

// Runs the named command of the table and answers through call.respond exactly once.
// Returns false, without answering, when no command has that name.
bool dispatch_command(CommandCall& call, std::span<const Command> table = command_table());

std::string command_not_found_text(std::string_view name);

}  // namespace tavrin

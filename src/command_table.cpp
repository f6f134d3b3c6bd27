// The bridge's command table: one declaration per command, its argument keys in decoding order.
#include "dispatcher.h"

namespace tavrin {

std::span<const Command> command_table() {
    static const std::vector<Command> table = {
    };
    return table;
}

}  // namespace tavrin

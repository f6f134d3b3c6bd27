// Starting a program on a pseudo-terminal as the leader of a new session.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "os/spawn.h"

namespace tavrin {

struct PasswdEntry {
    std::string home;
    std::string shell;
};

// The user database's entry of the current user.
std::optional<PasswdEntry> current_user_entry();

// Starts the program with the slave as controlling terminal and standard streams, default signal handling, an
// empty signal mask and no other descriptor, as the leader of a new session (the streams, terminal and leader
// fields of `SpawnSpec` are ignored: this function sets them itself). It runs in `cwd` when that is a directory,
// else in the child's home (HOME of its environment, else the user database's home, else "/"). A relative `path` is looked up in that directory,
// then (a bare name) along the child's PATH. Exec failures are reported here; the child is reaped once it has
// ended.
Result<pid_t> spawn_on_terminal(const SpawnSpec& spec, const UniqueFd& slave);

}  // namespace tavrin

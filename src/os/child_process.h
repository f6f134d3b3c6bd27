// Child processes with piped standard streams, each started as the leader of its own process group.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/result.h"
#include "os/files.h"
#include "os/spawn.h"

namespace tavrin {

// Starts the child on three pipes (the parent's standard input end non-blocking) with default signal
// dispositions, an empty signal mask and no inherited descriptors beyond its three streams. A bare name in
// `path` is looked up along the PATH of `env`; the streams, terminal and leader fields of `SpawnSpec` are ignored:
// this function sets them itself.
// Fails with the system's text when the program cannot be executed or the working directory cannot be entered.
Result<Spawned> spawn_child(const SpawnSpec& spec);

// The raw wait status, once the child has ended (it is then reaped).
Result<int> wait_child(pid_t pid);
// Whether the child has ended, leaving it to be waited for: until then its pid, and so its process group, stay its.
Result<bool> child_has_ended(pid_t pid);

// SIGKILL to the child's whole process group, so helpers it started go too.
void kill_child_group(pid_t pid);

struct CapturedRun {
    int wait_status = 0;
    std::string out;
};

// Runs a child with empty standard input, collects its standard output (standard error is read and
// dropped) and waits for it. When its streams cannot be watched, the child's group is killed and the run fails.
Result<CapturedRun> run_captured(const SpawnSpec& spec);

// Reads into `buffer` when `fd` is readable within `timeout_ms`: the byte count, 0 at end of stream,
// nullopt when the time ran out.
Result<std::optional<size_t>> read_within(const Fd& fd, char* buffer, size_t size, int timeout_ms);

}  // namespace tavrin

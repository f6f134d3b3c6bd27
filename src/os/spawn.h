// Starting programs: one spawner over posix_spawn with a choice of standard streams, and the lookup of a program
// along PATH.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/string_map.h"
#include "base/unique_fd.h"

namespace tavrin {

using EnvMap = StringMap;

enum class Streams {
    inherit,   // the application's own
    pipes,     // three new pipes, whose other ends come back in Spawned
    terminal,  // the terminal device at `terminal`, opened in the new session so that it is its controlling terminal
};

enum class Leader {
    process_group,  // of a new process group in the application's session
    session,        // of a new session
};

struct SpawnSpec {
    // The file executed: absolute, or relative to the child's directory (the wrappers spawn_child and
    // spawn_on_terminal look a program name up first).
    std::string path;
    std::vector<std::string> argv;     // argv[0] is the program's own name for itself
    EnvMap env;                        // the child's whole environment
    std::optional<std::string> cwd{};  // absent: the application's own
    Streams streams = Streams::inherit;
    std::string terminal{};  // for Streams::terminal
    Leader leader = Leader::process_group;
};

struct Spawned {
    pid_t pid = -1;
    // The parent's ends with Streams::pipes, close-on-exec.
    UniqueFd stdin_fd;
    UniqueFd stdout_fd;
    UniqueFd stderr_fd;
};

// Starts the program with default signal handling, an empty signal mask and no descriptor beyond its three
// streams. A failed exec, opening of the terminal or change of directory comes back as the system's text, as does
// a NUL byte in any text or a '=' in a variable's name (EINVAL). The caller waits for the child or hands it to the
// reaper.
Result<Spawned> spawn(const SpawnSpec& spec);

// The calling process's environment, without the variables it set for itself alone.
EnvMap base_environment();

// Sets a variable that this process and the helpers it starts through libraries read, unless the user has set it
// (theirs is kept, and passed on); the children started with base_environment() do not get it. Only before any
// other thread runs: the environment is not safe to change while another thread reads it.
void set_for_this_process(const std::string& name, const std::string& value);

// The file a program name stands for: a name with a slash as it is, else the first executable file of that name
// along the PATH of `env` (empty entries, which would mean the application's own directory, are skipped); the
// system's text of ENOENT when there is none.
Result<std::string> find_on_path(const std::string& program, const EnvMap& env);

}  // namespace tavrin

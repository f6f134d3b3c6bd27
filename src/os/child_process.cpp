/*
 * Starts children through `spawn` in their own process group, with all three streams piped, and
 * provides reaping, killing and a bounded read. `run_captured` chains the others: `spawn_child`,
 * then polling both output pipes until each ends, then `wait_child`. Any failure after the spawn
 * kills the group and reaps the child before returning the error.
 */
#include "os/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace tavrin {

Result<Spawned> spawn_child(const SpawnSpec& spec) {
    // The program is resolved along the PATH in `spec.env`, not the parent's environment.
    auto path = TRY(find_on_path(spec.path, spec.env));
    auto child = TRY(spawn({.path = std::move(path),
                            .argv = spec.argv,
                            .env = spec.env,
                            .cwd = spec.cwd,
                            .streams = Streams::pipes,
                            .terminal = {},
                            .leader = Leader::process_group}));
    // If the stdin end cannot be made non-blocking, the already running child is killed and
    // reaped, so no process is left behind.
    if (auto made = set_nonblocking(child.stdin_fd); !made) {
        kill_child_group(child.pid);
        (void)wait_child(child.pid);
        return fail(made.error());
    }
    return child;
}

Result<int> wait_child(pid_t pid) {
    int status = 0;
    pid_t got = retry_interrupted([&] { return ::waitpid(pid, &status, 0); });
    if (got < 0) return fail(os_error_text(errno));
    return status;
}

Result<bool> child_has_ended(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so its pid cannot be reused yet. With WNOHANG,
    // `si_pid` stays 0 while it still runs.
    if (retry_interrupted([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); }) < 0)
        return fail(os_error_text(errno));
    return info.si_pid != 0;
}

void kill_child_group(pid_t pid) {
    // A negative pid signals the whole group. If that fails, the child's pid alone is tried.
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

Result<std::optional<size_t>> read_within(const Fd& fd, char* buffer, size_t size, int timeout_ms) {
    pollfd item{fd.get(), POLLIN, 0};
    // A timeout gives nullopt without reading.
    if (TRY(poll_fds({&item, 1}, timeout_ms)) == 0) return std::optional<size_t>();
    return read_available(fd, buffer, size);
}

Result<CapturedRun> run_captured(const SpawnSpec& spec) {
    auto child = TRY(spawn_child(spec));
    // Closing the parent's stdin end gives the child end of file at once.
    child.stdin_fd = Fd();

    // What was read so far is not the output: the child is ended and the failure given instead.
    auto abandon = [&](std::string error) -> Result<CapturedRun> {
        kill_child_group(child.pid);
        (void)wait_child(child.pid);
        return fail(std::move(error));
    };
    CapturedRun run;
    pollfd items[2] = {{child.stdout_fd.get(), POLLIN, 0}, {child.stderr_fd.get(), POLLIN, 0}};
    char buffer[8192];
    int open_streams = 2;
    while (open_streams > 0) {
        // An interrupted poll gives 0 and simply loops.
        auto ready = poll_fds(items, -1);
        if (!ready) return abandon(std::move(ready).error());
        if (*ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Entries at end of stream are set to -1, which poll ignores.
            if (items[i].fd < 0 || items[i].revents == 0) continue;
            auto n = read_available(i == 0 ? child.stdout_fd : child.stderr_fd, buffer, sizeof buffer);
            if (!n) return abandon(std::move(n).error());
            // Nothing was readable after all, so wait again.
            if (!*n) continue;
            if (**n == 0) {
                // A read of 0 bytes is end of stream. The loop ends only when both pipes reach it.
                items[i].fd = -1;
                --open_streams;
            } else if (i == 0) {
                // Standard error is still drained, so a child writing much of it does not block on
                // a full pipe.
                run.out.append(buffer, **n);
            }
        }
    }
    // Both pipes are closed before the blocking wait.
    child.stdout_fd = Fd();
    child.stderr_fd = Fd();
    run.wait_status = TRY(wait_child(child.pid));
    return run;
}

}  // namespace tavrin

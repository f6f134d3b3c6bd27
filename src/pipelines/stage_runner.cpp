#include "pipelines/stage_runner.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "os/cancel_flag.h"
#include "os/child_process.h"
#include "os/fd_io.h"
#include "os/files.h"
#include "os/reaper.h"
#include "text/paths.h"
#include "text/strings.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the end of output is waited for once the agent has ended: a process it left behind may hold its pipes
// open. After that only what the pipes already hold is taken.
constexpr auto exit_grace = 2s;
// How long a killed stage is watched before the reaper is left to collect it.
constexpr auto kill_wait = 10s;
// At most this much is taken from a pipe after the grace, so a writer that never stops cannot hold the stage.
constexpr size_t final_drain_cap = 1 << 20;

uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::string find_program(const std::string& program) {
    if (program.starts_with('/')) return program;
    std::string home = home_dir();
    for (const std::string& candidate : {home + "/.local/bin/" + program, "/usr/local/bin/" + program,
                                         "/opt/homebrew/bin/" + program, home + "/.cargo/bin/" + program,
                                         "/usr/bin/" + program}) {
        if (path_exists(candidate)) return candidate;
    }
    const std::string shell = shell_from_env();
    auto found = run_captured(
        {.path = shell, .argv = {shell, "-lc", "command -v " + shell_quote(program)}, .env = base_environment()});
    if (found && WIFEXITED(found->wait_status) && WEXITSTATUS(found->wait_status) == 0) {
        std::string path(trim(lossy_utf8(found->out)));
        if (!path.empty()) return path;
    }
    return program;
}

// The standard-error thread: lines until the end of the stream or a read error, decoded lossily; once `stop` is
// set, only what the pipe already holds. Sets `ended` once the text is ready.
void collect_errors(Fd fd, std::promise<ErrorText> done, const CancelFlag& stop, CancelFlag& ended) {
    ErrorText out;
    LineBuffer lines;
    auto keep = [&](const LinePiece& piece) {
        if (out.text.size() < stage_output_cap) {
            out.text += lossy_utf8(piece.text);
            if (piece.ends_line) out.text += '\n';
        } else {
            out.overflow = true;
        }
    };
    char buffer[8192];
    size_t drained = 0;
    for (;;) {
        bool stopping = stop.is_set();
        pollfd items[2] = {{fd.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        if (!poll_fds(items, stopping ? 0 : -1)) break;
        if (items[0].revents == 0) {
            if (stopping) break;
            continue;  // stopped just now, or a signal: look again
        }
        auto n = read_some(fd, buffer, sizeof buffer);
        if (!n || *n == 0) break;
        lines.append(buffer, *n);
        while (auto piece = lines.next()) keep(*piece);
        if (stopping && (drained += *n) >= final_drain_cap) break;
    }
    if (auto piece = lines.rest()) keep(*piece);
    fd = Fd();
    done.set_value(std::move(out));
    ended.set();
}

// The prompt writer: writes until done, the child stops reading, or `stop` is set; closes the input.
void write_prompt(Fd input, std::string prompt, const CancelFlag& stop) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a closed reader gives EPIPE, not a signal

    size_t written = 0;
    while (written < prompt.size() && !stop.is_set()) {
        pollfd items[2] = {{input.get(), POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        if (!poll_fds(items, -1)) break;
        if (items[0].revents == 0) continue;
        if (items[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        auto n = write_some(input, std::string_view(prompt).substr(written));
        if (!n) break;
        written += *n;
    }
}

// A started stage process with its helper threads; leaving it stops them and releases everything. Every wait
// is one poll on the descriptors it waits for: the output, the process's pidfd, and the cancel flag's eventfd.
class StageProcess {
public:
    // Fails, with the child killed and collected, when the descriptors to watch it with cannot be had.
    static Result<std::unique_ptr<StageProcess>> watch(Spawned child) {
        auto pidfd = open_pidfd(child.pid);
        auto stop = pidfd ? CancelFlag::make() : fail(pidfd.error());
        auto errors_ended = stop ? CancelFlag::make() : fail(stop.error());
        if (!errors_ended) {
            kill_child_group(child.pid);
            (void)wait_child(child.pid);  // the failure to report is the one above
            return fail(errors_ended.error());
        }
        return std::unique_ptr<StageProcess>(
            new StageProcess(std::move(child), std::move(*pidfd), std::move(*stop), std::move(*errors_ended)));
    }
    StageProcess(const StageProcess&) = delete;
    StageProcess& operator=(const StageProcess&) = delete;
    ~StageProcess() {
        stop_->set();
        if (writer_.joinable()) writer_.join();
        if (error_thread_.joinable()) error_thread_.join();
    }

    void start_threads(std::string prompt) {
        std::promise<ErrorText> done;
        errors_ = done.get_future();
        error_thread_ = std::thread(collect_errors, std::move(child_.stderr_fd), std::move(done), std::cref(*stop_),
                                    std::ref(*errors_ended_));
        writer_ = std::thread(write_prompt, std::move(child_.stdin_fd), std::move(prompt), std::cref(*stop_));
    }

    const Fd& output() const { return child_.stdout_fd; }
    void close_output() { child_.stdout_fd = Fd(); }

    // True once the process has ended and exit_grace has passed since: what it left behind is not waited for.
    bool grace_over() const { return ended_ && Clock::now() - ended_at_ >= exit_grace; }

    // Waits until `fd` is readable, `cancel` is set, or the grace after the end has passed (at once when it has):
    // whether `fd` is readable.
    Result<bool> wait_readable(const Fd& fd, const CancelFlag& cancel) {
        for (;;) {
            pollfd items[3] = {{fd.get(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}, {ended_ ? -1 : pidfd_.get(), POLLIN, 0}};
            TRY(poll_fds(items, grace_left_ms()));
            if (items[2].revents) TRY(note_end());
            if (items[0].revents) return true;
            if (cancel.is_set() || grace_over()) return false;
        }
    }

    // The standard-error text, or nullopt when `cancel` was set first. Once the grace is over, only what the pipe
    // already holds is taken.
    Result<std::optional<ErrorText>> wait_errors(const CancelFlag& cancel) {
        while (!errors_ended_->is_set()) {
            if (cancel.is_set()) return std::optional<ErrorText>();
            if (grace_over()) stop_->set();
            pollfd items[3] = {{errors_ended_->fd(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}, {ended_ ? -1 : pidfd_.get(), POLLIN, 0}};
            TRY(poll_fds(items, stop_->is_set() ? -1 : grace_left_ms()));
            if (items[2].revents) TRY(note_end());
        }
        error_thread_.join();
        return std::optional<ErrorText>(errors_.get());
    }

    // The wait status, nullopt when `cancel` was set first. What the process left in its group ends with it.
    Result<std::optional<int>> wait_exit(const CancelFlag& cancel) {
        while (!ended_) {
            pollfd items[2] = {{pidfd_.get(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
            TRY(poll_fds(items, -1));
            if (items[0].revents) TRY(note_end());
            else if (cancel.is_set()) return std::optional<int>();
        }
        return std::optional<int>(TRY(collect()));
    }

    // Kills the process group and watches for the end for up to 10 s.
    void kill(std::string_view stage_name) {
        if (collected_) return;
        kill_child_group(child_.pid);
        auto deadline = Clock::now() + kill_wait;
        bool watched = true;  // false once the process could not be watched or its status not read
        while (!ended_ && watched) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd item{pidfd_.get(), POLLIN, 0};
            auto ready = poll_fds({&item, 1}, static_cast<int>(left.count()));
            watched = ready && (item.revents == 0 || note_end());
        }
        if (ended_) {
            (void)collect();
            return;
        }
        log_line("process for stage '" + std::string(stage_name) + "' did not exit within 10s after kill");
        if (watched) (void)reap_when_ended(child_.pid);
    }

private:
    StageProcess(Spawned child, UniqueFd pidfd, std::shared_ptr<CancelFlag> stop, std::shared_ptr<CancelFlag> errors_ended)
        : child_(std::move(child)), pidfd_(std::move(pidfd)), stop_(std::move(stop)), errors_ended_(std::move(errors_ended)) {}

    // Notes the end once the pidfd has turned readable. The process is left unwaited for, so that its pid still
    // names its process group when the group is killed.
    Result<void> note_end() {
        if (!ended_ && TRY(child_has_ended(child_.pid))) {
            ended_ = true;
            ended_at_ = Clock::now();
        }
        return {};
    }
    // Ends what the ended process left in its group, then takes its status.
    Result<int> collect() {
        kill_child_group(child_.pid);
        auto status = wait_child(child_.pid);
        collected_ = true;
        return status;
    }
    // How long a wait may block: until the grace is over once the process has ended, else without limit.
    int grace_left_ms() const {
        if (!ended_) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(ended_at_ + exit_grace - Clock::now());
        return static_cast<int>(std::max<int64_t>(left.count(), 0));
    }

    Spawned child_;
    UniqueFd pidfd_;
    std::shared_ptr<CancelFlag> stop_;          // the helper threads' stop
    std::shared_ptr<CancelFlag> errors_ended_;  // set by the standard-error thread once its text is ready
    std::thread writer_;
    std::thread error_thread_;
    std::future<ErrorText> errors_;
    bool ended_ = false;      // the process has ended; until collected it still holds its pid and group
    bool collected_ = false;  // waited for
    Clock::time_point ended_at_;
};

}  // namespace

StageOutcome run_stage(const StageRequest& request, const AgentTable& agents, const StringMap& run_variables,
                       const CancelFlag& cancel, const AppHandle& app) {
    auto found = agents.find(request.agent_name);
    if (found == agents.end())
        return StageOutcome::failed(-1, "Agent '" + request.agent_name + "' not found in ~/.tavrin/agents/", 0);
    const TavrinAgent& agent = found->second;

    std::string prompt = build_prompt(agent, request);
    StageCommand command = stage_command(agent, prompt);
    if (!is_allowed_program(command.program))
        return StageOutcome::failed(
            -1, "Untrusted binary '" + command.program + "'. Only claude, codex, aider, gemini are allowed.", 0);
    std::string program = find_program(command.program);

    EnvMap env = base_environment();
    for (auto& [name, value] : stage_environment(agent, run_variables)) env[name] = std::move(value);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    auto started = Clock::now();
    auto child = spawn_child({.path = program, .argv = std::move(argv), .env = std::move(env), .cwd = request.cwd});
    if (!child) return StageOutcome::failed(-1, "Failed to spawn '" + command.program + "': " + child.error(), 0);
    auto watched = StageProcess::watch(std::move(*child));
    if (!watched)
        return StageOutcome::failed(-1, "Failed to watch the process of stage '" + request.stage_name + "': " +
                                            watched.error(), elapsed_ms(started));
    StageProcess& process = **watched;
    auto cancelled = [&] {
        process.kill(request.stage_name);
        return StageOutcome::failed(-2, "Cancelled", elapsed_ms(started));
    };
    try {
        process.start_threads(std::move(prompt));
    } catch (const std::system_error& error) {
        process.kill(request.stage_name);
        return StageOutcome::failed(-1, "Failed to start a thread for stage '" + request.stage_name +
                                            "': " + os_error_text(error.code().value()), elapsed_ms(started));
    }

    StageOutput output;
    // False when the cancel flag was set: the piece is dropped.
    auto take = [&](const LinePiece& piece) {
        if (cancel.is_set()) return false;
        std::string chunk = lossy_utf8(piece.text);
        output.add_piece(chunk, piece.ends_line);
        if (piece.ends_line) chunk += '\n';
        (void)emit(app, "pipeline-stage-output",
                   Json{{"run_id", request.run_id}, {"stage_name", request.stage_name}, {"chunk", std::move(chunk)}});
        return true;
    };

    LineBuffer lines;
    char buffer[8192];
    size_t drained = 0;  // read after the grace: only what the pipe already holds, and at most final_drain_cap
    for (;;) {
        if (cancel.is_set()) return cancelled();
        bool draining = process.grace_over();
        if (draining && drained >= final_drain_cap) break;
        auto readable = process.wait_readable(process.output(), cancel);
        auto got = readable && *readable ? read_some(process.output(), buffer, sizeof buffer) : Result<size_t>(0);
        if (!readable || !got) {
            // What was read is not the whole output, so the stage cannot have completed.
            std::string reason = readable ? got.error() : readable.error();
            process.kill(request.stage_name);
            return StageOutcome::failed(-1, "Failed to read the output of stage '" + request.stage_name + "': " + reason,
                                        elapsed_ms(started));
        }
        if (*got == 0) {
            if (cancel.is_set()) return cancelled();
            break;  // the end of the output, or the grace over with nothing left in the pipe
        }
        if (draining) drained += *got;
        lines.append(buffer, *got);
        while (auto piece = lines.next())
            if (!take(*piece)) return cancelled();
    }
    if (auto piece = lines.rest(); piece && !take(*piece)) return cancelled();
    process.close_output();

    auto wait_failed = [&](const std::string& error) {
        process.kill(request.stage_name);
        return StageOutcome::failed(-1, "Failed to wait for process: " + error, elapsed_ms(started));
    };
    auto errors = process.wait_errors(cancel);
    if (!errors) return wait_failed(errors.error());
    if (!*errors) return cancelled();
    output.add_errors(**errors);

    auto status = process.wait_exit(cancel);
    if (!status) return wait_failed(status.error());
    if (!*status) return cancelled();
    int raw = **status;
    uint64_t duration = elapsed_ms(started);
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return StageOutcome::succeeded(output.take(), duration);
    if (WIFEXITED(raw)) return StageOutcome::failed(WEXITSTATUS(raw), output.take(), duration);
    return StageOutcome::failed(-1, output.take(), duration);
}

}  // namespace tavrin

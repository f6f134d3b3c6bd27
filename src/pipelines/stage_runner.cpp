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

#include "os/child_process.h"
#include "os/definition_files.h"
#include "os/reaper.h"
#include "text/paths.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::array<std::string_view, 6> allowed_programs = {"claude", "gemini", "opencode", "codex", "aider", "crush"};
constexpr std::array<std::string_view, 6> protected_variables = {"PATH",       "HOME",           "SHELL",
                                                                 "LD_PRELOAD", "LD_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES"};
constexpr int output_poll_ms = 100;
constexpr size_t stage_output_cap = 10'000'000;
// The longest piece of a line handed on at once: a line without an end comes in pieces of this size.
constexpr size_t line_piece_cap = 64 * 1024;
// How long the end of output is waited for once the agent has ended: a process it left behind may hold its pipes
// open. After that only what the pipes already hold is taken.
constexpr auto exit_grace = 2s;
// At most this much is taken from a pipe after the grace, so a writer that never stops cannot hold the stage.
constexpr size_t final_drain_cap = 1 << 20;
constexpr std::string_view stage_output_cap_marker = "\n...(output truncated at 10MB)...";

uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::string build_prompt(const TavrinAgent& agent, const StageRequest& request) {
    std::string prompt;
    if (!agent.prompt.empty()) prompt += agent.prompt + "\n\n";
    if (!request.context.empty()) {
        prompt += "## Context from previous stages\n\n";
        prompt += request.context;
        prompt += "\n\n";
    }
    prompt += "## Task\n\n";
    prompt += request.task;
    prompt += "\n\n";
    if (!request.role.empty()) {
        prompt += "## Your Role in This Stage\n\n";
        prompt += request.role;
    }
    return prompt;
}

std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
        out.append(text, from, at - from);
        out.append(value);
    }
    out.append(text, from);
    return out;
}

struct StageCommand {
    std::string program;
    std::vector<std::string> args;
};

StageCommand stage_command(const TavrinAgent& agent, const std::string& prompt) {
    if (agent.one_shot) {
        std::vector<std::string> words = split_template_words(*agent.one_shot);
        if (!words.empty()) {
            for (auto& word : words) word = replace_all(replace_all(word, "{prompt}", prompt), "{model}", agent.model.value_or(""));
            return {words.front(), std::vector<std::string>(words.begin() + 1, words.end())};
        }
    }
    StageCommand command{agent.binary, {}};
    if (agent.binary == "claude") command.args = {"-p"};
    else if (agent.binary == "codex") command.args = {"--quiet"};
    else if (agent.binary == "aider") command.args = {"--message", prompt, "--yes"};
    else return command;
    if (agent.model) {
        command.args.push_back("--model");
        command.args.push_back(*agent.model);
    }
    return command;
}

// The last normal path component; the whole text when there is none or it is not valid UTF-8.
std::string_view allow_list_name(std::string_view program) {
    std::string_view last;
    size_t start = 0;
    while (start <= program.size()) {
        size_t end = program.find('/', start);
        if (end == std::string_view::npos) end = program.size();
        std::string_view part = program.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == ".." || !is_valid_utf8(last)) return program;
    return last;
}

bool is_allowed_program(std::string_view program) {
    std::string_view name = allow_list_name(program);
    for (auto allowed : allowed_programs)
        if (name == allowed) return true;
    return false;
}

// One word for a POSIX shell: single quotes, each inner quote written as '\''.
std::string shell_quote(std::string_view text) { return "'" + replace_all(std::string(text), "'", "'\\''") + "'"; }

std::string login_shell() {
    const char* shell = std::getenv("SHELL");
    if (shell == nullptr || !is_valid_utf8(shell)) return "/bin/zsh";
    return shell;
}

std::string find_program(const std::string& program) {
    if (program.starts_with('/')) return program;
    std::string home = home_dir();
    for (const std::string& candidate : {home + "/.local/bin/" + program, "/usr/local/bin/" + program,
                                         "/opt/homebrew/bin/" + program, home + "/.cargo/bin/" + program,
                                         "/usr/bin/" + program}) {
        if (path_exists(candidate)) return candidate;
    }
    auto found = run_captured({login_shell(), {"-lc", "command -v " + shell_quote(program)}, std::nullopt, {}});
    if (found && WIFEXITED(found->wait_status) && WEXITSTATUS(found->wait_status) == 0) {
        std::string path(trim(lossy_utf8(found->out)));
        if (!path.empty()) return path;
    }
    return program;
}

StringMap stage_environment(const TavrinAgent& agent, const StringMap& run_variables) {
    StringMap env = run_variables;
    for (const auto& [name, value] : agent.env) {
        bool is_protected = false;
        for (auto blocked : protected_variables) is_protected = is_protected || name == blocked;
        if (!is_protected) env[name] = value;
    }
    return env;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A line, or a piece of one that is longer than line_piece_cap.
struct LinePiece {
    std::string_view text;
    bool ends_line = true;
};

// Splits a stream into lines at "\n", dropping a final "\r". A line longer than line_piece_cap comes in pieces,
// cut between characters and never between a "\r" and its "\n", so no more than that is ever held.
class LineBuffer {
public:
    void append(const char* data, size_t size) {
        if (start_ > 0) {
            pending_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
        pending_.append(data, size);
    }
    std::optional<LinePiece> next() {
        size_t limit = std::min(pending_.size(), start_ + line_piece_cap + 1);
        if (scanned_ < limit) {
            if (const void* nl = std::memchr(pending_.data() + scanned_, '\n', limit - scanned_)) {
                size_t end = static_cast<size_t>(static_cast<const char*>(nl) - pending_.data());
                std::string_view line(pending_.data() + start_, end - start_);
                start_ = scanned_ = end + 1;
                return LinePiece{strip_cr(line), true};
            }
            scanned_ = limit;
        }
        if (pending_.size() - start_ <= line_piece_cap) return std::nullopt;
        const char* p = pending_.data() + start_;
        size_t cut = line_piece_cap;
        while (cut > line_piece_cap - 3 && is_continuation_byte(p[cut])) --cut;
        if (p[cut - 1] == '\r') --cut;
        start_ += cut;
        return LinePiece{std::string_view(p, cut), false};
    }
    // The unterminated last line at the end of the stream.
    std::optional<LinePiece> rest() {
        if (start_ >= pending_.size()) return std::nullopt;
        std::string_view line(pending_.data() + start_, pending_.size() - start_);
        start_ = scanned_ = pending_.size();
        return LinePiece{strip_cr(line), true};
    }

private:
    static std::string_view strip_cr(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    std::string pending_;
    size_t start_ = 0;
    size_t scanned_ = 0;
};

struct ErrorText {
    std::string text;
    bool overflow = false;  // more followed than was kept; only the first stage_output_cap bytes can ever be used
};

// The standard-error thread: lines until the end of the stream or a read error, decoded lossily; once `stop` is
// set, only what the pipe already holds.
void collect_errors(Fd fd, std::promise<ErrorText> done, const std::atomic<bool>& stop) {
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
        bool stopping = stop.load();
        pollfd item{fd.get(), POLLIN, 0};
        int ready = ::poll(&item, 1, stopping ? 0 : output_poll_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (ready == 0 && stopping)) break;
        if (ready == 0) continue;
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.append(buffer, static_cast<size_t>(n));
        while (auto piece = lines.next()) keep(*piece);
        if (stopping && (drained += static_cast<size_t>(n)) >= final_drain_cap) break;
    }
    if (auto piece = lines.rest()) keep(*piece);
    fd = Fd();
    done.set_value(std::move(out));
}

// The prompt writer: writes until done, the child stops reading, or `stop` is set; closes the input.
void write_prompt(Fd input, std::string prompt, const std::atomic<bool>& stop) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a closed reader gives EPIPE, not a signal

    size_t written = 0;
    while (written < prompt.size() && !stop.load()) {
        pollfd item{input.get(), POLLOUT, 0};
        int ready = ::poll(&item, 1, output_poll_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (item.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        ssize_t n = ::write(input.get(), prompt.data() + written, prompt.size() - written);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) break;
        written += static_cast<size_t>(n);
    }
}

// The output of a stage: standard-output lines, then standard error, capped with one marker. Kept in
// blocks and joined once, since growing one large text by doubling maps and unmaps memory over and over.
class StageOutput {
public:
    void add_piece(std::string_view text, bool ends_line) {
        if (capped_) return;
        if (size_ + text.size() < stage_output_cap) {
            append(text);
            if (ends_line) append("\n");
        } else {
            append(stage_output_cap_marker);
            capped_ = true;
        }
    }
    void add_errors(const ErrorText& errors) {
        if (errors.text.empty() || capped_) return;
        size_t room = size_ < stage_output_cap ? stage_output_cap - size_ : 0;
        if (!errors.overflow && errors.text.size() <= room) {
            append(errors.text);
        } else if (room > 0) {
            size_t cut = room;
            while (cut > 0 && is_continuation_byte(errors.text[cut])) --cut;
            append(std::string_view(errors.text).substr(0, cut));
            append(stage_output_cap_marker);
            capped_ = true;
        }
    }
    std::string take() {
        std::string text;
        text.reserve(size_);
        for (const auto& block : blocks_) text += block;
        return text;
    }

private:
    static constexpr size_t block_size = 64 * 1024;
    void append(std::string_view piece) {
        size_ += piece.size();
        while (!piece.empty()) {
            if (blocks_.empty() || blocks_.back().size() == block_size) {
                blocks_.emplace_back();
                blocks_.back().reserve(block_size);
            }
            size_t n = std::min(piece.size(), block_size - blocks_.back().size());
            blocks_.back().append(piece.substr(0, n));
            piece.remove_prefix(n);
        }
    }
    std::vector<std::string> blocks_;
    size_t size_ = 0;
    bool capped_ = false;
};

// A started stage process with its helper threads; leaving it stops them and releases everything.
class StageProcess {
public:
    explicit StageProcess(Child child) : child_(std::move(child)) {}
    StageProcess(const StageProcess&) = delete;
    StageProcess& operator=(const StageProcess&) = delete;
    ~StageProcess() {
        stop_writer_ = true;
        stop_errors_ = true;
        if (writer_.joinable()) writer_.join();
        if (error_thread_.joinable()) error_thread_.join();
    }

    void start_threads(std::string prompt) {
        std::promise<ErrorText> done;
        errors_ = done.get_future();
        error_thread_ = std::thread(collect_errors, std::move(child_.stderr_fd), std::move(done), std::cref(stop_errors_));
        writer_ = std::thread(write_prompt, std::move(child_.stdin_fd), std::move(prompt), std::cref(stop_writer_));
    }

    Child& child() { return child_; }
    void close_output() { child_.stdout_fd = Fd(); }

    // True once the process has ended and exit_grace has passed since: what it left behind is not waited for.
    // Looks at the process at most every output_poll_ms; its status is kept for wait_exit.
    bool grace_over() {
        auto now = Clock::now();
        if (!status_ && now >= next_look_) {
            next_look_ = now + std::chrono::milliseconds(output_poll_ms);
            auto status = try_wait_child(child_.pid);
            if (status && *status) {
                status_ = **status;
                ended_at_ = now;
            }
        }
        return status_ && now - ended_at_ >= exit_grace;
    }

    // The standard-error text, or nullopt when `cancel` was set first.
    std::optional<ErrorText> wait_errors(const std::atomic<bool>& cancel) {
        while (errors_.wait_for(std::chrono::milliseconds(output_poll_ms)) != std::future_status::ready) {
            if (cancel.load()) return std::nullopt;
            if (grace_over()) stop_errors_ = true;
        }
        error_thread_.join();
        return errors_.get();
    }

    // The wait status, nullopt when `cancel` was set first.
    Result<std::optional<int>> wait_exit(const std::atomic<bool>& cancel) {
        if (status_) return std::optional<int>(*status_);
        auto pause = 1ms;
        for (;;) {
            auto status = try_wait_child(child_.pid);
            if (!status || *status) return status;
            if (cancel.load()) return std::optional<int>();
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(output_poll_ms));
        }
    }

    // Kills the process group and watches for the end for up to 10 s. A process already waited for is not
    // signalled: its group now holds only what it left behind.
    void kill(std::string_view stage_name) {
        if (status_) return;
        kill_child_group(child_.pid);
        auto killed_at = Clock::now();
        Result<std::optional<int>> status;
        for (;;) {
            status = try_wait_child(child_.pid);
            if (status && *status) return;
            if (!status || Clock::now() - killed_at >= 10s) break;
            std::this_thread::sleep_for(100ms);
        }
        std::fprintf(stderr, "[tavrin] process for stage '%.*s' did not exit within 10s after kill\n",
                     static_cast<int>(stage_name.size()), stage_name.data());
        std::fflush(stderr);
        if (status) (void)reap_when_ended(child_.pid);
    }

private:
    Child child_;
    std::atomic<bool> stop_writer_{false};
    std::atomic<bool> stop_errors_{false};
    std::thread writer_;
    std::thread error_thread_;
    std::future<ErrorText> errors_;
    std::optional<int> status_;
    Clock::time_point ended_at_;
    Clock::time_point next_look_;
};

}  // namespace

std::vector<std::string> split_template_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    char quote = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t at = pos;
        char32_t c = next_code_point(text, pos);
        if (quote) {
            if (c == static_cast<char32_t>(quote)) quote = 0;
            else word.append(text.substr(at, pos - at));
        } else if (c == '\'' || c == '"') {
            quote = static_cast<char>(c);
        } else if (is_white_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(at, pos - at));
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

StageOutcome run_stage(const StageRequest& request, const AgentTable& agents, const StringMap& run_variables,
                       const std::atomic<bool>& cancel, const AppHandle& app) {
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

    StringMap env = stage_environment(agent, run_variables);
    auto started = Clock::now();
    auto child = spawn_child({program, command.args, request.cwd, env});
    if (!child) return StageOutcome::failed(-1, "Failed to spawn '" + command.program + "': " + child.error(), 0);

    StageProcess process(std::move(*child));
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
        if (cancel.load()) return false;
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
        if (cancel.load()) return cancelled();
        bool draining = process.grace_over();
        if (draining && drained >= final_drain_cap) break;
        auto got = read_within(process.child().stdout_fd, buffer, sizeof buffer, draining ? 0 : output_poll_ms);
        if (!got) {
            if (cancel.load()) return cancelled();
            break;
        }
        if (!*got && draining) break;
        if (!*got) continue;
        if (**got == 0) break;
        if (draining) drained += **got;
        lines.append(buffer, **got);
        while (auto piece = lines.next())
            if (!take(*piece)) return cancelled();
    }
    if (auto piece = lines.rest(); piece && !take(*piece)) return cancelled();
    process.close_output();

    auto errors = process.wait_errors(cancel);
    if (!errors) return cancelled();
    output.add_errors(*errors);

    auto status = process.wait_exit(cancel);
    if (!status) return StageOutcome::failed(-1, "Failed to wait for process: " + status.error(), elapsed_ms(started));
    if (!*status) return cancelled();
    int raw = **status;
    uint64_t duration = elapsed_ms(started);
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return StageOutcome::succeeded(output.take(), duration);
    if (WIFEXITED(raw)) return StageOutcome::failed(WEXITSTATUS(raw), output.take(), duration);
    return StageOutcome::failed(-1, output.take(), duration);
}

}  // namespace tavrin

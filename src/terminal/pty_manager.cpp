#include "terminal/pty_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "os/pty_spawn.h"
#include "text/base64.h"
#include "text/paths.h"
#include "text/strings.h"

namespace tavrin {

namespace {

constexpr size_t read_chunk = 8192;

// The user database's login shell when it names an executable file, else "/bin/sh".
std::string login_shell() {
    auto entry = current_user_entry();
    if (entry && is_valid_utf8(entry->shell) && !entry->shell.empty() && access(entry->shell.c_str(), X_OK) == 0) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(entry->shell, ec)) return entry->shell;
    }
    return "/bin/sh";
}

std::string cd_line(const std::string& dir) { return "cd " + shell_quote(dir) + "\n"; }

// Waits for output the page has room for, or for the stop pipe's write end to close; false once stopped or on an
// error. While the credit is spent the terminal is not watched, so its program blocks once the terminal is full.
bool wait_for_output(const UniqueFd& reader, const UniqueFd& stop, OutputCredit& credit) {
    for (;;) {
        // a negative descriptor is left out of the poll
        pollfd fds[3] = {{credit.has_room() ? reader.get() : -1, POLLIN, 0}, {stop.get(), POLLIN, 0},
                         {credit.wake().get(), POLLIN, 0}};
        auto n = poll_fds(fds, -1);
        if (!n || fds[1].revents) return false;
        if (fds[2].revents) credit.clear_wake();
        if (fds[0].revents) return true;
    }
}

}  // namespace

std::string session_not_found() { return "Session not found"; }

Result<std::shared_ptr<OutputCredit>> OutputCredit::create() {
    auto wake = TRY(make_pipe());
    TRY(set_nonblocking(wake.read));
    TRY(set_nonblocking(wake.write));
    return std::shared_ptr<OutputCredit>(new OutputCredit(std::move(wake)));
}

void OutputCredit::spend(size_t bytes) { unacknowledged_ += bytes; }

void OutputCredit::acknowledge(uint64_t bytes) {
    uint64_t before = unacknowledged_.load();
    while (!unacknowledged_.compare_exchange_weak(before, before - std::min(before, bytes))) {
    }
    // A full pipe already wakes the reader.
    if (before >= output_budget && before - std::min(before, bytes) < output_budget) (void)write_some(wake_.write, "+");
}

bool OutputCredit::has_room() const { return unacknowledged_.load() < output_budget; }

void OutputCredit::clear_wake() {
    char drained[64];
    for (;;) {
        auto n = read_available(wake_.read, drained, sizeof drained);
        if (!n || !*n || **n < sizeof drained) return;
    }
}

void pty_reader_loop(UniqueFd reader, UniqueFd stop, AppHandle app, std::string event,
                     std::shared_ptr<std::atomic<bool>> alive, std::shared_ptr<OutputCredit> credit) {
    char buffer[read_chunk];
    while (alive->load()) {
        if (!wait_for_output(reader, stop, *credit)) return;
        auto n = read_some(reader, buffer, sizeof buffer);
        if (!n || *n == 0) return;
        // counted before the page can acknowledge it
        credit->spend(*n);
        if (!emit(app, event, Json(base64_encode(buffer, *n)))) return;
    }
}

Result<void> create_pty(AppState& state, const AppHandle& app, uint32_t session_id, uint16_t cols,
                        Named<"rows", uint16_t> rows, Named<"command", std::optional<std::string>> command,
                        std::optional<std::string> cwd, std::optional<StringMap> env_vars) {
    auto sessions = TRY(state.sessions.lock());

    auto pair = TRY(open_pty(PtySize{*rows, cols}));

    std::string program = shell_from_env();
    SpawnSpec spec{.path = program, .argv = {program, "-l"}, .env = base_environment()};
    spec.env["SHELL"] = login_shell();
    spec.env["TERM"] = "xterm-256color";
    spec.env["COLORTERM"] = "truecolor";
    if (env_vars)
        for (auto& [key, value] : *env_vars) spec.env[key] = value;
    // No directory means the home.
    std::string dir = cwd ? expand_tilde(*cwd) : home_dir();
    spec.cwd = dir;

    pid_t shell = TRY(spawn_on_terminal(spec, pair.slave));
    pair.slave.reset();

    auto writer = TRY(pair.master.take_writer());
    TRY(writer.write_all(cd_line(dir)));
    if (const auto& text = *command; text && !text->empty()) TRY(writer.write_all(*text + "\n"));

    auto reader = TRY(pair.master.clone_reader());
    std::string event = "pty-output-" + std::to_string(session_id);
    auto alive = std::make_shared<std::atomic<bool>>(true);
    // The reader watches the read end; the session holds the write end, and dropping it stops the reader.
    auto stop = TRY(make_pipe());
    auto credit = TRY(OutputCredit::create());
    try {
        std::thread(pty_reader_loop, std::move(reader), std::move(stop.read), app, std::move(event), alive, credit)
            .detach();
    } catch (const std::system_error& e) {
        return fail(std::string("failed to start the reader thread: ") + e.what());
    }

    auto session = std::make_shared<PtySession>(std::move(writer), std::move(pair.master), std::move(alive),
                                                std::move(stop.write), shell, std::move(credit));
    auto& slot = (*sessions)[session_id];
    if (slot) slot->alive->store(false);
    slot = std::move(session);  // the replaced session, if any, is dropped here
    return {};
}

Result<void> write_pty(AppState& state, uint32_t session_id, std::string data) {
    auto sessions = TRY(state.sessions.lock());
    auto it = sessions->find(session_id);
    if (it == sessions->end()) return fail(session_not_found());
    return it->second->writer.write_all(data);
}

Result<void> resize_pty(AppState& state, uint32_t session_id, uint16_t cols, Named<"rows", uint16_t> rows) {
    auto sessions = TRY(state.sessions.lock());
    auto it = sessions->find(session_id);
    if (it == sessions->end()) return fail(session_not_found());
    return it->second->master.resize(PtySize{*rows, cols});
}

Result<void> kill_pty(AppState& state, uint32_t session_id) {
    auto sessions = TRY(state.sessions.lock());
    auto node = sessions->extract(session_id);
    if (node.empty()) return fail(session_not_found());
    node.mapped()->alive->store(false);
    node.mapped().reset();
    return {};
}

Result<std::optional<std::string>> get_pty_foreground(AppState& state, uint32_t session_id) {
    auto sessions = TRY(state.sessions.lock());
    auto it = sessions->find(session_id);
    if (it == sessions->end()) return fail(session_not_found());
    auto group = it->second->master.foreground_group();
    if (!group) return std::optional<std::string>();
    // the shell leads its own group and gives each job it starts a group of its own
    return std::optional<std::string>(*group == it->second->shell ? "shell" : "program");
}

Result<void> ack_pty(AppState& state, uint32_t session_id, Named<"bytes", uint32_t> bytes) {
    auto sessions = TRY(state.sessions.lock());
    auto it = sessions->find(session_id);
    if (it == sessions->end()) return fail(session_not_found());
    it->second->credit->acknowledge(*bytes);
    return {};
}

}  // namespace tavrin

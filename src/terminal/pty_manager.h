// Terminal sessions: a login shell on a pseudo-terminal per page session, its output streamed as events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/app_handle.h"
#include "api/app_state.h"
#include "api/named.h"
#include "base/string_map.h"
#include "os/pty.h"

namespace tavrin {

struct PtySession {
    PtyWriter writer;
    PtyMaster master;
    std::shared_ptr<std::atomic<bool>> alive;
    // The write end of a pipe the reader watches: dropping the session wakes a reader blocked on a silent terminal,
    // so the terminal is fully closed even when the program ignores the end of file.
    UniqueFd stop;
    pid_t shell = 0;
};

Result<void> create_pty(AppState& state, const AppHandle& app, uint32_t session_id, uint16_t cols,
                        Named<"rows", uint16_t> rows, Named<"command", std::optional<std::string>> command,
                        std::optional<std::string> cwd, std::optional<StringMap> env_vars);
Result<void> write_pty(AppState& state, uint32_t session_id, std::string data);
Result<void> resize_pty(AppState& state, uint32_t session_id, uint16_t cols, Named<"rows", uint16_t> rows);
Result<void> kill_pty(AppState& state, uint32_t session_id);
// "program" while a program started from the session's shell holds its terminal, "shell" while the shell does,
// null once neither can be told (the shell has ended).
Result<std::optional<std::string>> get_pty_foreground(AppState& state, uint32_t session_id);

// Emits every read (at most 8192 bytes) as `event` with its Base64 text, until end of file, a read error, a
// failed emit, `alive` found cleared or the write end of `stop` closed.
void pty_reader_loop(UniqueFd reader, UniqueFd stop, AppHandle app, std::string event,
                     std::shared_ptr<std::atomic<bool>> alive);

std::string session_not_found();

}  // namespace tavrin

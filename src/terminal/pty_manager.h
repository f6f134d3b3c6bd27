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

// A session's output sent to the page and not yet acknowledged by it. Its reader reads the terminal only while
// fewer than `output_budget` bytes are unacknowledged: output nobody takes then blocks the program on its writes,
// and nothing is dropped or piles up in memory.
class OutputCredit {
public:
    static constexpr uint64_t output_budget = 1 << 20;

    static Result<std::shared_ptr<OutputCredit>> create();
    // The reader sent `bytes` more.
    void spend(size_t bytes);
    // The page has taken `bytes` more; wakes the reader when that makes room. More than was sent counts as all.
    void acknowledge(uint64_t bytes);
    bool has_room() const;
    // Readable once an acknowledgement made room; the reader clears it with `clear_wake`.
    const UniqueFd& wake() const { return wake_.read; }
    void clear_wake();

private:
    explicit OutputCredit(Pipe wake) : wake_(std::move(wake)) {}

    std::atomic<uint64_t> unacknowledged_{0};
    Pipe wake_;
};

struct PtySession {
    PtyWriter writer;
    PtyMaster master;
    std::shared_ptr<std::atomic<bool>> alive;
    // The write end of a pipe the reader watches: dropping the session wakes a reader blocked on a silent terminal,
    // or waiting for the page, so the terminal is fully closed even when the program ignores the end of file.
    UniqueFd stop;
    pid_t shell = 0;
    std::shared_ptr<OutputCredit> credit;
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
// The page has written `bytes` more of the session's output into its terminal.
Result<void> ack_pty(AppState& state, uint32_t session_id, Named<"bytes", uint32_t> bytes);

// Emits every read (at most 8192 bytes) as `event` with its Base64 text, while `credit` has room, until end of
// file, a read error, a failed emit, `alive` found cleared or the write end of `stop` closed.
void pty_reader_loop(UniqueFd reader, UniqueFd stop, AppHandle app, std::string event,
                     std::shared_ptr<std::atomic<bool>> alive, std::shared_ptr<OutputCredit> credit);

std::string session_not_found();

}  // namespace tavrin

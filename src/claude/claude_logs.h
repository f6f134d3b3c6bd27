// Reading the Claude command-line tool's session logs: which session a terminal runs, whether Claude is
// working, and the tokens used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/named.h"
#include "base/json.h"
#include "base/result.h"

namespace tavrin {

struct ClaudeUsage {
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t cache_read_tokens = 0;
    uint64_t cache_write_tokens = 0;
    std::optional<std::string> model;
    uint32_t turns = 0;

    bool operator==(const ClaudeUsage&) const = default;
};
void to_json(Json& j, const ClaudeUsage& u);

// home + "/.claude/projects/" + the expanded cwd with every "/" replaced by "-".
std::string claude_project_dir(std::string_view cwd);

// The log file of a session; none for a session id that would name a file outside the project directory.
std::optional<std::string> claude_session_log(std::string_view cwd, std::string_view session_id);

// What the commands answer for one log file; every failure to read answers nothing.
std::optional<std::string> claude_state_of_log(const std::string& path);
std::optional<ClaudeUsage> claude_usage_of_log(const std::string& path);

// The newest log modified after the time, leaving out the sessions named in `exclude`.
Result<std::optional<std::string>> get_new_claude_session(const std::string& cwd, uint64_t after_epoch_ms,
                                                          std::optional<std::vector<std::string>> exclude = {});
Result<std::optional<std::string>> get_claude_state(const std::string& cwd, Named<"sessionId", std::string> session_id);
Result<std::optional<ClaudeUsage>> get_claude_usage(const std::string& cwd, Named<"sessionId", std::string> session_id);

}  // namespace tavrin

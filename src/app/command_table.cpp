// The bridge's command table: one declaration per command, its argument keys in decoding order.
#include "api/dispatcher.h"
#include "claude/claude_agents.h"
#include "claude/claude_logs.h"
#include "claude/profiles.h"
#include "claude/project_config.h"
#include "claude/skills.h"
#include "pipelines/pipeline_defs.h"
#include "pipelines/pipeline_engine.h"
#include "pipelines/pipeline_instructions.h"
#include "pipelines/tavrin_agents.h"
#include "services/dir_completion.h"
#include "services/keychain.h"
#include "services/oauth_server.h"
#include "services/open_url.h"
#include "services/store.h"
#include "terminal/pty_manager.h"

namespace tavrin {

std::span<const Command> command_table() {
    // A function-local static, built once on the first call; each row's keys give the decoded
    // parameters their keys in order, and framework parameters take none. For example,
    // resize_pty's first decoded parameter reads "sessionId", its second "cols" and its third
    // "rows". command() checks at compile time that each row names one key per decoded parameter
    // and that every Named parameter matches the key in its place. Rows without keys take no
    // arguments. String values under "cwd", "partial", "path", "filePath", "oldFilePath" or
    // "pipelineFile" are refused when they hold a NUL byte. The first string of a row is the name
    // calls use, which may differ from the function's name, as with load_store and
    // queue_load_store.
    static const std::vector<Command> table = {
        command("create_pty", create_pty, keys<"sessionId", "cols", "rows", "command", "cwd", "envVars">),
        command("write_pty", write_pty, keys<"sessionId", "data">),
        command("resize_pty", resize_pty, keys<"sessionId", "cols", "rows">),
        command("kill_pty", kill_pty, keys<"sessionId">),
        command("get_pty_foreground", get_pty_foreground, keys<"sessionId">),
        // {sessionId, bytes}: the page has written `bytes` more of the session's output (the reader's credit)
        command("ack_pty", ack_pty, keys<"sessionId", "bytes">),
        command("get_claude_state", get_claude_state, keys<"cwd", "sessionId">),
        command("get_claude_usage", get_claude_usage, keys<"cwd", "sessionId">),
        command("get_new_claude_session", get_new_claude_session, keys<"cwd", "afterEpochMs", "exclude">),
        command("discover_profiles", discover_profiles),
        command("list_dirs", list_dirs, keys<"partial">),
        command("resolve_dir", resolve_dir, keys<"path">),
        command("list_agents", list_agents),
        command("list_project_agents", list_project_agents, keys<"cwd">),
        command("save_agent", save_agent, keys<"agent">),
        command("delete_agent", delete_agent, keys<"name">),
        command("list_tavrin_agents", list_tavrin_agents),
        command("save_tavrin_agent", save_tavrin_agent, keys<"agent">),
        command("delete_tavrin_agent", delete_tavrin_agent, keys<"name">),
        command("list_skills", list_skills),
        command("get_project_config", get_project_config, keys<"cwd">),
        command("list_pipelines", list_pipelines),
        command("save_pipeline", save_pipeline, keys<"name", "description", "stages", "oldFilePath">),
        command("delete_pipeline", delete_pipeline, keys<"filePath">),
        command("generate_pipeline_instructions", generate_pipeline_instructions, keys<"filePath", "task">),
        command("start_pipeline", start_pipeline, keys<"pipelineFile", "task", "cwd", "envVars">),
        command("cancel_pipeline", cancel_pipeline, keys<"runId">),
        command("get_pipeline_run", get_pipeline_run, keys<"runId">),
        command("list_pipeline_runs", list_pipeline_runs),
        command("get_stage_artifact", get_stage_artifact, keys<"runId", "stageName">),
        command("start_oauth_server", start_oauth_server, keys<"expectedState">),
        command("keychain_save", keychain_save, keys<"key", "value">),
        command("keychain_load", keychain_load, keys<"key">),
        command("keychain_delete", keychain_delete, keys<"key">),
        command("open_url", open_url, keys<"url">),
        command("load_store", queue_load_store, keys<"key">),
        command("persist_store", queue_persist_store, keys<"key", "value">),
    };
    // The span points into the static vector and stays valid until the process exits.
    return table;
}

}  // namespace tavrin

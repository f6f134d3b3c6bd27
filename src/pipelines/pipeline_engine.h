// The native pipeline run engine: run records, their worker threads and the run commands.
// Lock order: the pipelines table before a run's own lock; workers take only run locks and send events
// with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/app_handle.h"
#include "api/app_state.h"
#include "api/named.h"
#include "base/json.h"
#include "base/result.h"
#include "base/string_map.h"
#include "pipelines/pipeline_defs.h"
#include "pipelines/stage_runner.h"

namespace tavrin {

struct StageState {
    enum class Status { pending, running, completed, failed, skipped };
    Status status = Status::pending;
    std::string artifact;      // completed
    int32_t exit_code = 0;     // failed
    std::string output;        // failed
    uint64_t duration_ms = 0;  // completed, failed

    static StageState pending() { return {}; }
    static StageState running() { return {Status::running, {}, 0, {}, 0}; }
    static StageState skipped() { return {Status::skipped, {}, 0, {}, 0}; }
    static StageState completed(std::string artifact, uint64_t duration_ms) {
        return {Status::completed, std::move(artifact), 0, {}, duration_ms};
    }
    static StageState failed(int32_t exit_code, std::string output, uint64_t duration_ms) {
        return {Status::failed, {}, exit_code, std::move(output), duration_ms};
    }
};

enum class RunStatus { pending, running, completed, failed, cancelled };

struct StageRun {
    std::string name;
    std::string agent;
    StageState state;
    std::optional<std::vector<StageRun>> parallel_group;  // present for a group: its members
};

struct PipelineRun {
    std::string id;
    std::string pipeline_name;
    std::string pipeline_file;
    std::string task;
    std::string cwd;
    RunStatus status = RunStatus::running;
    std::vector<StageRun> stages;
    std::optional<uint64_t> started_at;
    std::optional<uint64_t> finished_at;
};

// A run record shared by the table and its worker. A plain mutex: a thread that failed while holding it
// leaves the record as it stands, and the next holder uses it so.
struct SharedRun {
    std::mutex mutex;
    PipelineRun run;
};

std::string_view status_word(StageState::Status status);
std::string_view status_word(RunStatus status);
void to_json(Json& out, const StageState& state);
void to_json(Json& out, RunStatus status);
void to_json(Json& out, const StageRun& stage);
void to_json(Json& out, const PipelineRun& run);
Json run_to_json(const PipelineRun& run);

// Stage outputs by stage name, kept by a worker for the context of later stages.
using StageOutputs = std::map<std::string, std::string>;

// What a run's worker and its member threads share; lives on the worker's stack.
struct RunContext {
    std::string run_id;
    std::string task;
    std::string cwd;
    AgentTable agents;
    StringMap variables;
    std::shared_ptr<CancelFlag> cancel;
    std::shared_ptr<SharedRun> run;
    AppHandle app;
};

// Where a stage's entry sits in a run record: a top-level entry, or a member of the group there.
struct StagePosition {
    size_t index = 0;
    std::optional<size_t> member;
};

// Results of a parallel group's members, appended as each member ends.
struct MemberResult {
    std::string name;
    bool success = false;
    bool optional = false;
    std::string output;
};
struct GroupResults {
    std::mutex mutex;
    std::vector<MemberResult> results;
};

// "~" and "~/x" against HOME (or "/"); everything else unchanged.
std::string expand_run_cwd(std::string_view cwd);

uint64_t now_ms();

// The body of start_pipeline, under the caller's pipelines lock.
Result<std::string> start_run(PipelineState& state, const AppHandle& app, const std::string& pipeline_file,
                              const std::string& task, const std::string& cwd,
                              const std::optional<StringMap>& env_vars);

// The worker thread of one run.
void run_pipeline(RunContext context, std::vector<PipelineStage> stages);

// The thread body of one member of a running parallel group.
void run_parallel_member(const RunContext& context, const PipelineStage& member, StagePosition position,
                         const std::string& stage_context, GroupResults& results);

std::string build_stage_context(const std::vector<std::string>& names, const StageOutputs& outputs);

// Replaces the state of the entry at `position`, under the run lock. Entries are addressed by position, not
// by name, since a member may share its name with a top-level stage.
void set_stage_state(SharedRun& run, const StagePosition& position, StageState state);

// Depth first: the artifact of the first completed entry of that name.
std::optional<std::string> find_stage_artifact(const std::vector<StageRun>& stages, std::string_view name);

PipelineRun clone_run(SharedRun& run);

// Commands.
Result<std::string> start_pipeline(AppState& state, const AppHandle& app, std::string pipeline_file,
                                   Named<"task", std::string> task, std::string cwd, std::optional<StringMap> env_vars);
Result<void> cancel_pipeline(AppState& state, std::string run_id);
Result<std::optional<PipelineRun>> get_pipeline_run(AppState& state, std::string run_id);
Result<std::vector<PipelineRun>> list_pipeline_runs(AppState& state);
Result<std::optional<std::string>> get_stage_artifact(AppState& state, std::string run_id,
                                                      Named<"stageName", std::string> stage_name);

}  // namespace tavrin

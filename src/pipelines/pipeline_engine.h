// The native pipeline run engine: run records and the run commands; each run has a worker thread of its own.
// Lock order: the pipelines table before a run's own lock; workers take only run locks and send events
// with no lock held.
#pragma once

#include <cstdint>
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

void to_json(Json& out, const StageState& state);
void to_json(Json& out, RunStatus status);
void to_json(Json& out, const StageRun& stage);
void to_json(Json& out, const PipelineRun& run);

// Commands.
Result<std::string> start_pipeline(AppState& state, const AppHandle& app, std::string pipeline_file,
                                   Named<"task", std::string> task, std::string cwd, std::optional<StringMap> env_vars);
Result<void> cancel_pipeline(AppState& state, std::string run_id);
Result<std::optional<PipelineRun>> get_pipeline_run(AppState& state, std::string run_id);
Result<std::vector<PipelineRun>> list_pipeline_runs(AppState& state);
Result<std::optional<std::string>> get_stage_artifact(AppState& state, std::string run_id,
                                                      Named<"stageName", std::string> stage_name);

}  // namespace tavrin

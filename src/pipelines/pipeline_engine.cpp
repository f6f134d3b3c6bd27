/*
 * Starts pipeline runs on detached worker threads and keeps their records in the pipelines table,
 * where the query and cancel commands read them. start_pipeline takes the table lock and prunes
 * old ended runs. It then parses the definition, loads agents, and registers a SharedRun and
 * cancel flag before handing a RunContext to run_pipeline. The worker walks the stages in order,
 * running plain stages directly and each parallel group's members on one jthread apiece, all
 * through run_stage. Successful outputs, keyed by stage name, feed later stages via
 * build_stage_context. Each state change is written into the shared record under its mutex and
 * then sent as an event.
 */
#include "pipelines/pipeline_engine.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "os/fd_io.h"
#include "os/text_file.h"
#include "pipelines/pipeline_defs.h"
#include "pipelines/stage_context.h"
#include "pipelines/stage_runner.h"
#include "pipelines/tavrin_agents.h"
#include "text/paths.h"

namespace tavrin {

namespace {

// Once more ended runs than this exist, the oldest by finished_at are dropped at the next start.
constexpr size_t kept_ended_runs = 50;

// What a run's worker and its member threads share; lives on the worker's stack.
struct RunContext {
    std::string run_id;
    std::string task;
    std::string cwd;
    // Agents by name, handed to run_stage for every stage of the run.
    AgentTable agents;
    StringMap variables;
    // Also held in the table's cancel_flags, so cancel_pipeline can set it while the worker checks
    // it between stages.
    std::shared_ptr<CancelFlag> cancel;
    // The same record the table holds in state.runs; the worker and member threads write stage
    // states through it.
    std::shared_ptr<SharedRun> run;
    AppHandle app;
};

// Where a stage's entry sits in a run record: a top-level entry, or a member of the group there.
struct StagePosition {
    size_t index = 0;
    // Index within the entry's parallel_group; absent for a top-level stage.
    std::optional<size_t> member;
};

// Results of a parallel group's members, appended as each member ends.
struct MemberResult {
    std::string name;
    bool success = false;
    bool optional = false;
    std::string output;
};
// Member threads append under the mutex; run_group reads the list only after every thread has
// joined.
struct GroupResults {
    std::mutex mutex;
    std::vector<MemberResult> results;
};

// A version-4 UUID from the operating system's random source, hyphenated lower-case hexadecimal.
Result<std::string> random_run_id() {
    std::array<uint8_t, 16> bytes;
    // A failed random source propagates, so start_run fails before any record is registered.
    TRY(fill_random(bytes));
    // Forces the version nibble to 4 and, on the next line, the variant bits to binary 10.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 0x0F];
    }
    return id;
}

// Pending and running count as live; pruning and cancelling both rely on this split.
bool has_ended(RunStatus status) {
    return status == RunStatus::completed || status == RunStatus::failed || status == RunStatus::cancelled;
}

// Keeps the 50 most recently ended runs; running ones always stay.
void prune_ended_runs(PipelineState& state) {
    std::vector<std::pair<std::string, uint64_t>> ended;
    for (auto& [id, shared] : state.runs) {
        // Each run lock is taken while the caller holds the pipelines lock, the order the header
        // requires.
        std::lock_guard lock(shared->mutex);
        // A missing finished_at counts as 0, so such a run sorts as the oldest.
        if (has_ended(shared->run.status)) ended.emplace_back(id, shared->run.finished_at.value_or(0));
    }
    if (ended.size() <= kept_ended_runs) return;
    // Ascending finish time; equal times keep the table's iteration order.
    std::stable_sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // With 53 ended runs, the first 3 (oldest) are erased from both tables; running runs were
    // never collected.
    for (size_t i = 0; i < ended.size() - kept_ended_runs; ++i) {
        state.runs.erase(ended[i].first);
        state.cancel_flags.erase(ended[i].first);
    }
}

StageRun stage_entry(const PipelineStage& stage) {
    // Absent name or agent become empty strings; every entry starts pending with no group.
    return StageRun{stage.name.value_or(""), stage.agent.value_or(""), StageState::pending(), std::nullopt};
}

std::vector<StageRun> stage_entries(const std::vector<PipelineStage>& stages) {
    std::vector<StageRun> entries;
    for (const auto& stage : stages) {
        if (!stage.parallel) {
            entries.push_back(stage_entry(stage));
            continue;
        }
        // A group entry takes the group's name, an empty agent and one pending entry per member; a
        // member's own parallel list is not expanded.
        StageRun group{stage.name.value_or(""), "", StageState::pending(), std::vector<StageRun>{}};
        for (const auto& member : *stage.parallel) group.parallel_group->push_back(stage_entry(member));
        entries.push_back(std::move(group));
    }
    return entries;
}

uint64_t now_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch gives 0 rather than a wrapped value.
    if (since_epoch.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Replaces the state of the entry at `position`, under the run lock. Entries are addressed by position, not
// by name, since a member may share its name with a top-level stage.
void set_stage_state(SharedRun& run, const StagePosition& position, StageState state) {
    std::lock_guard lock(run.mutex);
    auto& stages = run.run.stages;
    // An index or member out of range is ignored, leaving the record untouched.
    if (position.index >= stages.size()) return;
    StageRun& entry = stages[position.index];
    if (!position.member) {
        entry.state = std::move(state);
    } else if (entry.parallel_group && *position.member < entry.parallel_group->size()) {
        (*entry.parallel_group)[*position.member].state = std::move(state);
    }
}

void emit_run_changed(const AppHandle& app, const std::string& run_id, RunStatus status) {
    (void)emit(app, "pipeline-run-changed", Json{{"run_id", run_id}, {"status", status}});
}

void change_stage(const RunContext& context, const StagePosition& position, std::string_view name, StageState state) {
    Json payload = Json::object();
    payload["run_id"] = context.run_id;
    payload["stage_name"] = name;
    // The payload copies the state before it is moved into the record below.
    payload["state"] = state;
    set_stage_state(*context.run, position, std::move(state));
    (void)emit(context.app, "pipeline-stage-changed", payload);
}

void finish_run(const RunContext& context, RunStatus status) {
    {
        // Status and finish time change together under the lock; the event follows with the lock
        // released.
        std::lock_guard lock(context.run->mutex);
        context.run->run.status = status;
        context.run->run.finished_at = now_ms();
    }
    emit_run_changed(context.app, context.run_id, status);
}

bool is_optional(const PipelineStage& stage) { return stage.optional.value_or(false); }

// Runs one stage's process and records its end; the outcome is handed back for the outputs table.
StageOutcome run_and_record(const RunContext& context, const PipelineStage& stage, const StagePosition& position,
                            const std::string& stage_context) {
    // Absent name, agent or role become empty strings in the request.
    StageRequest request{context.run_id, stage.name.value_or(""), stage.agent.value_or(""), stage.role.value_or(""),
                         context.task,   stage_context,           context.cwd};
    const std::string& name = request.stage_name;
    StageOutcome outcome = run_stage(request, context.agents, context.variables, *context.cancel, context.app);
    // Success records the output as the artifact; a failed optional stage becomes skipped,
    // dropping its exit code and output; any other failure keeps exit code, output and duration.
    if (outcome.success) change_stage(context, position, name, StageState::completed(outcome.output, outcome.duration_ms));
    else if (is_optional(stage)) change_stage(context, position, name, StageState::skipped());
    else change_stage(context, position, name, StageState::failed(outcome.exit_code, outcome.output, outcome.duration_ms));
    // Returned whether or not it succeeded; the caller decides whether the run goes on.
    return outcome;
}

std::string thread_failure_text(std::string_view name, const std::system_error& error) {
    return "Failed to start a thread for stage '" + std::string(name) + "': " + os_error_text(error.code().value());
}

// The thread body of one member of a running parallel group.
void run_parallel_member(const RunContext& context, const PipelineStage& member, StagePosition position,
                         const std::string& stage_context, GroupResults& results) {
    const std::string name = member.name.value_or("");
    // Starts as a failure, so the exception path below reports one without further setting.
    MemberResult result{name, false, is_optional(member), {}};
    try {
        StageOutcome outcome = run_and_record(context, member, position, stage_context);
        result.success = outcome.success;
        // Only a successful member's output is kept for the outputs table.
        if (outcome.success) result.output = std::move(outcome.output);
    } catch (const std::exception& error) {
        change_stage(context, position, name,
                     result.optional ? StageState::skipped()
                                     : StageState::failed(-1, "Stage '" + name + "' ended abnormally: " + error.what(), 0));
    }
    // Held only for the append; sibling members append concurrently.
    std::lock_guard lock(results.mutex);
    results.results.push_back(std::move(result));
}

// Runs the members side by side; false when a member not marked optional failed.
bool run_group(const RunContext& context, size_t index, const std::vector<PipelineStage>& members, StageOutputs& outputs) {
    // Declared outside the thread block, so it outlives every member thread.
    GroupResults results;
    {
        // A jthread joins in its destructor, so leaving the block waits for all members before
        // results are read.
        std::vector<std::jthread> threads;  // joined when the scope ends
        threads.reserve(members.size());
        for (size_t m = 0; m < members.size(); ++m) {
            const PipelineStage& member = members[m];
            const std::string name = member.name.value_or("");
            StagePosition position{index, m};
            // Built on this thread from outputs that change only after the join, so members see
            // earlier stages' outputs, never a sibling's.
            std::string stage_context = build_stage_context(member.receives, outputs);
            // Marked running before the thread starts, so this event precedes the member's end
            // event.
            change_stage(context, position, name, StageState::running());
            try {
                threads.emplace_back(run_parallel_member, std::cref(context), std::cref(member), position,
                                     std::move(stage_context), std::ref(results));
            } catch (const std::system_error& error) {
                std::string text = thread_failure_text(name, error);
                change_stage(context, position, name,
                             is_optional(member) ? StageState::skipped() : StageState::failed(-1, text, 0));
                std::lock_guard lock(results.mutex);
                results.results.push_back({name, false, is_optional(member), std::move(text)});
            }
        }
    }
    bool ok = true;
    // Results come in end order and outputs are keyed by name, so a later result overwrites an
    // earlier one of the same name; only a failure not marked optional makes the group fail.
    for (auto& result : results.results) {
        if (result.success) outputs[result.name] = std::move(result.output);
        else if (!result.optional) ok = false;
    }
    return ok;
}

// The worker thread of one run.
void run_pipeline(RunContext context, std::vector<PipelineStage> stages) {
    StageOutputs outputs;
    RunStatus outcome = RunStatus::completed;
    try {
        for (size_t index = 0; index < stages.size(); ++index) {
            // Cancellation is checked only between top-level entries; a stage already running is
            // left to run_stage and the flag.
            if (context.cancel->is_set()) break;
            const PipelineStage& stage = stages[index];
            if (stage.parallel) {
                // A failed group ends the run; entries after it stay pending.
                if (!run_group(context, index, *stage.parallel, outputs)) {
                    outcome = RunStatus::failed;
                    break;
                }
                continue;
            }
            StagePosition position{index, std::nullopt};
            std::string stage_context = build_stage_context(stage.receives, outputs);
            change_stage(context, position, stage.name.value_or(""), StageState::running());
            StageOutcome result = run_and_record(context, stage, position, stage_context);
            if (result.success) {
                // Stored under the stage name for the receives lists of later stages.
                outputs[stage.name.value_or("")] = std::move(result.output);
            } else if (!is_optional(stage)) {
                outcome = RunStatus::failed;
                break;
            }
        }
    } catch (const std::exception& error) {
        // Any escaping exception ends the run as failed, with the reason only in the log.
        log_line("pipeline run '" + context.run_id + "' ended abnormally: " + error.what());
        outcome = RunStatus::failed;
    }
    context.cancel->release();  // every stage has ended: nothing waits on it any more
    // Cancelled wins over completed or failed whenever the flag is set, even if it was set after
    // the last stage ended.
    finish_run(context, context.cancel->is_set() ? RunStatus::cancelled : outcome);
}

// The body of start_pipeline, under the caller's pipelines lock.
Result<std::string> start_run(PipelineState& state, const AppHandle& app, const std::string& pipeline_file,
                              const std::string& task, const std::string& cwd,
                              const std::optional<StringMap>& env_vars) {
    // Pruned on each start, so the table's ended runs stay bounded across starts.
    prune_ended_runs(state);
    // Every failure up to the cancel flag returns before anything is registered, leaving no record
    // behind.
    auto text = TRY(read_text_file(pipeline_file));
    auto config = TRY(parse_pipeline(text, pipeline_file));
    auto agents = TRY(load_tavrin_agents());
    AgentTable table;
    // An agent later in the list replaces an earlier one of the same name.
    for (auto& agent : agents) table.insert_or_assign(agent.name, std::move(agent));
    auto id = TRY(random_run_id());

    // The expanded directory is both recorded and passed to every stage.
    const std::string run_cwd = expand_tilde(cwd, TildeName::kept);
    auto shared = std::make_shared<SharedRun>();
    // Starts running with started_at set now and finished_at absent.
    shared->run = PipelineRun{id, config.name, pipeline_file, task, run_cwd, RunStatus::running,
                              stage_entries(config.stages), now_ms(), std::nullopt};
    auto cancel = TRY(CancelFlag::make());
    // Registered before the thread starts, so get and cancel find the run at once.
    state.runs.insert_or_assign(id, shared);
    state.cancel_flags.insert_or_assign(id, cancel);
    emit_run_changed(app, id, RunStatus::running);

    // Absent env_vars become an empty map.
    RunContext context{id, task, run_cwd, std::move(table), env_vars.value_or(StringMap{}), cancel, shared, app};
    try {
        // Detached: nothing joins the worker, which reaches the table only through the shared
        // pointers it holds.
        std::thread(run_pipeline, std::move(context), std::move(config.stages)).detach();
    } catch (const std::system_error& error) {
        // On a failed start, the flag is released and the record is marked failed; it stays in the
        // table as an ended run, and the error is returned.
        cancel->release();
        {
            std::lock_guard lock(shared->mutex);
            shared->run.status = RunStatus::failed;
            shared->run.finished_at = now_ms();
        }
        emit_run_changed(app, id, RunStatus::failed);
        return fail("Failed to start the worker thread of run '" + id + "': " + os_error_text(error.code().value()));
    }
    return id;
}

// Depth first: the artifact of the first completed entry of that name.
std::optional<std::string> find_stage_artifact(const std::vector<StageRun>& stages, std::string_view name) {
    for (const auto& stage : stages) {
        // Depth first: a top-level entry is checked before its members; failed, skipped and
        // running entries of the name are passed over.
        if (stage.name == name && stage.state.status == StageState::Status::completed) return stage.state.artifact;
        if (stage.parallel_group) {
            if (auto found = find_stage_artifact(*stage.parallel_group, name)) return found;
        }
    }
    return std::nullopt;
}

PipelineRun clone_run(SharedRun& run) {
    // A copy taken under the lock, so callers get a consistent snapshot while the worker keeps
    // writing.
    std::lock_guard lock(run.mutex);
    return run.run;
}

std::string_view status_word(StageState::Status status) {
    switch (status) {
        case StageState::Status::pending: return "pending";
        case StageState::Status::running: return "running";
        case StageState::Status::completed: return "completed";
        case StageState::Status::failed: return "failed";
        case StageState::Status::skipped: return "skipped";
    }
    // Reached only for a value outside the enumerators.
    return "pending";
}

std::string_view status_word(RunStatus status) {
    switch (status) {
        case RunStatus::pending: return "pending";
        case RunStatus::running: return "running";
        case RunStatus::completed: return "completed";
        case RunStatus::failed: return "failed";
        case RunStatus::cancelled: return "cancelled";
    }
    return "pending";
}

}  // namespace

void to_json(Json& out, const StageState& state) {
    // Only completed states carry artifact and duration, failed ones exit code, output and
    // duration; the rest carry only a status.
    out = Json{{"status", status_word(state.status)}};
    if (state.status == StageState::Status::completed) {
        out["artifact"] = state.artifact;
        out["duration_ms"] = state.duration_ms;
    } else if (state.status == StageState::Status::failed) {
        out["exit_code"] = state.exit_code;
        out["output"] = state.output;
        out["duration_ms"] = state.duration_ms;
    }
}

void to_json(Json& out, RunStatus status) { out = status_word(status); }

void to_json(Json& out, const StageRun& stage) {
    // parallel_group is always present as a key, null for a plain stage.
    out = Json{{"name", stage.name}, {"agent", stage.agent}, {"state", stage.state}, {"parallel_group", nullptr}};
    if (stage.parallel_group) out["parallel_group"] = *stage.parallel_group;
}

void to_json(Json& out, const PipelineRun& run) {
    // Times become millisecond numbers, or null when absent.
    auto time = [](const std::optional<uint64_t>& ms) { return ms ? Json(*ms) : Json(nullptr); };
    out = Json{{"id", run.id},
                {"pipeline_name", run.pipeline_name},
                {"pipeline_file", run.pipeline_file},
                {"task", run.task},
                {"cwd", run.cwd},
                {"status", run.status},
                {"stages", run.stages},
                {"started_at", time(run.started_at)},
                {"finished_at", time(run.finished_at)}};
}

Result<std::string> start_pipeline(AppState& state, const AppHandle& app, std::string pipeline_file,
                                   Named<"task", std::string> task, std::string cwd, std::optional<StringMap> env_vars) {
    auto pipelines = TRY(state.pipelines.lock());
    return start_run(*pipelines, app, pipeline_file, task, cwd, env_vars);
}

Result<void> cancel_pipeline(AppState& state, std::string run_id) {
    auto pipelines = TRY(state.pipelines.lock());
    auto flag = pipelines->cancel_flags.find(run_id);
    // An id missing from cancel_flags is an error, even though the run itself may still be listed.
    if (flag == pipelines->cancel_flags.end()) return fail("Run '" + run_id + "' not found");
    auto run = pipelines->runs.find(run_id);
    if (run != pipelines->runs.end()) {
        std::lock_guard lock(run->second->mutex);
        if (has_ended(run->second->run.status)) return {};  // an ended run keeps its record as it ended
        // Marked cancelled at once, so readers see it before the worker reaches its next check.
        run->second->run.status = RunStatus::cancelled;
        run->second->run.finished_at = now_ms();
    }
    // Set after the run lock is released; the worker sees it at its next check between stages.
    flag->second->set();
    return {};
}

Result<std::optional<PipelineRun>> get_pipeline_run(AppState& state, std::string run_id) {
    auto pipelines = TRY(state.pipelines.lock());
    auto run = pipelines->runs.find(run_id);
    // An unknown id is an empty result, not an error.
    if (run == pipelines->runs.end()) return std::optional<PipelineRun>();
    return std::optional<PipelineRun>(clone_run(*run->second));
}

Result<std::vector<PipelineRun>> list_pipeline_runs(AppState& state) {
    auto pipelines = TRY(state.pipelines.lock());
    std::vector<PipelineRun> runs;
    // Snapshots follow the table's iteration order.
    for (auto& [id, shared] : pipelines->runs) runs.push_back(clone_run(*shared));
    return runs;
}

Result<std::optional<std::string>> get_stage_artifact(AppState& state, std::string run_id,
                                                      Named<"stageName", std::string> stage_name) {
    auto pipelines = TRY(state.pipelines.lock());
    auto run = pipelines->runs.find(run_id);
    if (run == pipelines->runs.end()) return std::optional<std::string>();
    // The run lock is taken inside the pipelines lock, the same order as elsewhere.
    std::lock_guard lock(run->second->mutex);
    return find_stage_artifact(run->second->run.stages, *stage_name);
}

}  // namespace tavrin

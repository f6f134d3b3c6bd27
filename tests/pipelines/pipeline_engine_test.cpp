/*
 * Tests the pipeline engine from start to end: definitions and agent files are written into an
 * AgentHome, start_pipeline begins a run that proceeds in the background, and each test follows it
 * through the events delivered to an EventLog and the run records kept in AppState. Each agent
 * runs a binary whose FAKE_ variables, given in the agent's env, set what it prints, how it exits
 * and where it records the input it was given. Tests cover handing outputs on, failures and
 * optional stages, parallel groups, cancelling, pruning of ended runs, a load of many concurrent
 * runs, and the TAVRIN_INVOKE program driving the same commands as JSON lines over its stdin and
 * stdout.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "os/child_process.h"
#include "pipelines/pipeline_engine.h"
#include "support/stage_fixture.h"

using namespace tavrin;
using namespace tavrin::testing;

namespace {

// JSON is YAML too, so definitions are written as JSON text.
void write_agent(const AgentHome& home, const std::string& name, const std::string& binary, const Json& env) {
    Json agent{{"name", name}, {"description", "test agent"}, {"binary", binary}, {"env", env}};
    write_file(home.root / ".tavrin/agents" / (name + ".yaml"), agent.dump());
}

std::string write_pipeline(const AgentHome& home, const std::string& name, const Json& stages) {
    fs::path path = home.root / ".tavrin/pipelines" / (name + ".yaml");
    // The file is named after the pipeline; its path is returned for start_pipeline.
    write_file(path, Json{{"name", name}, {"stages", stages}}.dump());
    return path.string();
}

class PipelineEngineTest : public ::testing::Test {
protected:
    // An id of "" is returned after a failed start is flagged, so later lookups on it find no run.
    std::string start(const std::string& file, const std::string& cwd = "~", std::optional<StringMap> env = {}) {
        auto id = start_pipeline(state, app, file, "the task", cwd, env);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }
    // Waits for the run's end event, then reads the stored record.
    Json finish(const std::string& id) {
        EXPECT_TRUE(log.wait_run_end(id)) << "run " << id << " did not end";
        return record(id);
    }
    Json record(const std::string& id) {
        auto run = get_pipeline_run(state, id);
        // The outer result is the call and the inner optional whether the run exists; either one
        // missing gives null JSON.
        return run && *run ? Json(**run) : Json(nullptr);
    }
    // (stage name, status word) of each "pipeline-stage-changed" event of the run, in order.
    std::vector<std::pair<std::string, std::string>> stage_changes(const std::string& id) {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& e : log.named("pipeline-stage-changed"))
            if (e.payload["run_id"] == id) out.emplace_back(e.payload["stage_name"], e.payload["state"]["status"]);
        return out;
    }
    std::vector<std::string> run_changes(const std::string& id) {
        std::vector<std::string> out;
        for (auto& e : log.named("pipeline-run-changed"))
            if (e.payload["run_id"] == id) out.push_back(e.payload["status"]);
        return out;
    }
    void wait_stage_running(const std::string& id, const std::string& stage) {
        // The first change a stage reports is to running, as the stage_changes sequences show, so
        // this returns once the stage has started.
        ASSERT_TRUE(log.wait_for([&](const Event& e) {
            return e.name == "pipeline-stage-changed" && e.payload["run_id"] == id && e.payload["stage_name"] == stage;
        }));
    }

    AgentHome home;
    EventLog log;
    // Built from log, so every event the engine delivers for this fixture is recorded in order.
    AppHandle app = log.handle();
    AppState state;
};

TEST(RunJson, KeepsKeyOrderAndStateForms) {
    PipelineRun run{"id-1", "p", "/p.yaml", "t", "/w", RunStatus::running, {}, 5, std::nullopt};
    run.stages.push_back({"a", "x", StageState::completed("out", 7), std::nullopt});
    run.stages.push_back({"g", "", StageState::pending(), std::vector<StageRun>{{"m1", "y", StageState::failed(-2, "Cancelled", 9), std::nullopt},
                                                                               {"m2", "z", StageState::skipped(), std::nullopt},
                                                                               {"m3", "z", StageState::running(), std::nullopt}}});
    // Keys appear in declaration order, not sorted. Each state carries only its own fields:
    // artifact and duration when completed, exit code, output and duration when failed, nothing
    // more when pending, skipped or running. parallel_group is null for a single stage.
    EXPECT_EQ(Json(run).dump(),
              R"({"id":"id-1","pipeline_name":"p","pipeline_file":"/p.yaml","task":"t","cwd":"/w","status":"running","stages":[)"
              R"({"name":"a","agent":"x","state":{"status":"completed","artifact":"out","duration_ms":7},"parallel_group":null},)"
              R"({"name":"g","agent":"","state":{"status":"pending"},"parallel_group":[)"
              R"({"name":"m1","agent":"y","state":{"status":"failed","exit_code":-2,"output":"Cancelled","duration_ms":9},"parallel_group":null},)"
              R"({"name":"m2","agent":"z","state":{"status":"skipped"},"parallel_group":null},)"
              R"({"name":"m3","agent":"z","state":{"status":"running"},"parallel_group":null}]}],)"
              R"("started_at":5,"finished_at":null})");
}

TEST_F(PipelineEngineTest, TheRunsDirectoryHasOnlyTildeAndTildeSlashExpanded) {
    const std::string file = write_pipeline(home, "none", Json::array());
    ::setenv("HOME", "/h", 1);
    const std::pair<std::string, std::string> cases[] = {
        {"~", "/h"}, {"~/x/y", "/h/x/y"}, {"~x", "~x"}, {"rel", "rel"}, {"", ""}};
    // Only '~' alone or a '~/' prefix is replaced by HOME; '~x', relative and empty paths stay as
    // given.
    for (const auto& [cwd, expanded] : cases) EXPECT_EQ(finish(start(file, cwd))["cwd"], expanded) << cwd;
    ::unsetenv("HOME");
    EXPECT_EQ(finish(start(file, "~/x"))["cwd"], "//x");
}

TEST_F(PipelineEngineTest, StagesHandOnOutputsAndOptionalFailuresAreSkipped) {
    fs::create_directories(home.root / "work");
    write_agent(home, "planner", "claude", {{"FAKE_RUN", "pwd"}});
    write_agent(home, "coder", "codex", {{"FAKE_RECORD", home.record("coder")}, {"FAKE_RUN", "echo code"}});
    write_agent(home, "flaky", "gemini", {{"FAKE_RUN", "echo half; exit 4"}});
    write_agent(home, "final", "claude", {{"FAKE_RECORD", home.record("final")}});
    std::string file = write_pipeline(home, "flow",
                                      {{{"agent", "planner"}},
                                       {{"agent", "coder"}, {"receives", {"planner"}}, {"role", "write it with care, and tests"}},
                                       {{"agent", "flaky"}, {"optional", true}},
                                       {{"name", "wrap"}, {"agent", "final"}, {"receives", {"flaky", "planner", "nobody"}}}});
    std::string id = start(file, "~/work");
    Json run = finish(id);
    const std::string work = (home.root / "work").string();

    EXPECT_EQ(run["status"], "completed");
    EXPECT_EQ(run["cwd"], work);
    EXPECT_EQ(run["pipeline_name"], "flow");
    EXPECT_EQ(run["pipeline_file"], file);
    EXPECT_TRUE(run["finished_at"].is_number());
    // planner runs pwd, so its artifact shows that stages run in the run's expanded directory.
    EXPECT_EQ(run["stages"][0]["state"]["artifact"], work + "\n");
    EXPECT_EQ(run["stages"][1]["state"]["artifact"], "code\n");
    // flaky failed but is optional, so it is marked skipped with no output kept, and the run goes
    // on.
    EXPECT_EQ(run["stages"][2]["state"].dump(), R"({"status":"skipped"})");
    EXPECT_EQ(run["stages"][3]["name"], "wrap");
    EXPECT_EQ(run["stages"][3]["state"]["status"], "completed");

    // Context is a heading, then one '=== Output from: name ===' block per received stage that has
    // output, followed by blank lines; flaky, being skipped, and nobody, being no stage, add
    // nothing, so wrap's context equals coder's.
    const std::string plan_block = "## Context from previous stages\n\n=== Output from: planner ===\n" + work + "\n" + "\n\n" + "\n\n";
    EXPECT_EQ(file_text(home.record("coder") + ".stdin"),
              plan_block + "## Task\n\nthe task\n\n## Your Role in This Stage\n\nwrite it with care, and tests");
    // With no role given the input ends after the task.
    EXPECT_EQ(file_text(home.record("final") + ".stdin"), plan_block + "## Task\n\nthe task\n\n");

    using Changes = std::vector<std::pair<std::string, std::string>>;
    // Stages run one after another: each goes to running and then to its end state before the next
    // one starts.
    EXPECT_EQ(stage_changes(id), (Changes{{"planner", "running"}, {"planner", "completed"}, {"coder", "running"},
                                          {"coder", "completed"}, {"flaky", "running"}, {"flaky", "skipped"},
                                          {"wrap", "running"}, {"wrap", "completed"}}));
    EXPECT_EQ(run_changes(id), (std::vector<std::string>{"running", "completed"}));
    // The run's end event comes last of all.
    EXPECT_EQ(log.events().back().name, "pipeline-run-changed");

    // Artifacts are looked up by stage name; a skipped stage or an unknown run gives no value, not
    // an error.
    EXPECT_EQ(get_stage_artifact(state, id, "coder").value(), std::optional<std::string>("code\n"));
    EXPECT_EQ(get_stage_artifact(state, id, "flaky").value(), std::nullopt);
    EXPECT_EQ(get_stage_artifact(state, "no-run", "coder").value(), std::nullopt);
    EXPECT_EQ(list_pipeline_runs(state).value().size(), 1u);
    EXPECT_EQ(get_pipeline_run(state, "no-run").value(), std::nullopt);
}

TEST_F(PipelineEngineTest, ARequiredFailureEndsTheRunAndLeavesLaterStagesPending) {
    write_agent(home, "broken", "claude", {{"FAKE_RUN", "echo boom >&2; exit 3"}});
    write_agent(home, "planner", "claude", {{"FAKE_RUN", "echo plan"}});
    struct Case {
        std::string first_agent;
        std::string cwd;
        std::string state;
    } cases[] = {
        {"broken", "~", R"({"status":"failed","exit_code":3,"output":"boom\n","duration_ms":)"},
        {"ghost", "~", R"({"status":"failed","exit_code":-1,"output":"Agent 'ghost' not found in ~/.tavrin/agents/","duration_ms":0})"},
        {"a-ghost-with-a-longer-name", "~",
         R"({"status":"failed","exit_code":-1,"output":"Agent 'a-ghost-with-a-longer-name' not found in ~/.tavrin/agents/","duration_ms":0})"},
        {"planner", "", R"j({"status":"failed","exit_code":-1,"output":"Failed to spawn 'claude': No such file or directory (os error 2)","duration_ms":0})j"},
    };
    // A nonzero exit keeps its code and the stderr text as output; a missing agent file gives exit
    // -1 and a message; with an empty cwd the spawn itself fails, also -1. In every case the later
    // stage stays pending and the run fails.
    for (const auto& c : cases) {
        std::string file = write_pipeline(home, "p", {{{"agent", c.first_agent}}, {{"agent", "planner"}, {"name", "later"}}});
        Json run = finish(start(file, c.cwd));
        EXPECT_EQ(run["status"], "failed");
        EXPECT_TRUE(run["stages"][0]["state"].dump().starts_with(c.state)) << run["stages"][0]["state"].dump();
        EXPECT_EQ(run["stages"][1]["state"].dump(), R"({"status":"pending"})");
    }
}

TEST_F(PipelineEngineTest, GroupMembersRunSideBySideAndAllFinishWhenOneFails) {
    write_agent(home, "planner", "claude", {{"FAKE_RUN", "echo plan"}});
    write_agent(home, "slow", "claude", {{"FAKE_RECORD", home.record("slow")}, {"FAKE_RUN", "sleep 0.3; echo slow done"}});
    write_agent(home, "bad", "codex", {{"FAKE_RUN", "exit 2"}});
    write_agent(home, "fast", "gemini", {{"FAKE_RUN", "echo fast"}});
    std::string file = write_pipeline(
        home, "group",
        {{{"agent", "planner"}},
         {{"name", "checks"}, {"parallel", {{{"agent", "slow"}, {"receives", {"planner", "fast"}}}, {{"agent", "bad"}}, {{"agent", "fast"}}}}},
         {{"agent", "planner"}, {"name", "after"}}});
    Json run = finish(start(file));
    EXPECT_EQ(run["status"], "failed");
    Json group = run["stages"][1];
    // A group entry has no agent of its own and its own state stays pending; the results are in
    // parallel_group.
    EXPECT_EQ(group["agent"], "");
    EXPECT_EQ(group["state"].dump(), R"({"status":"pending"})");
    // slow, which sleeps 0.3 s, still finishes after bad has failed, so one member failing does
    // not stop the others.
    EXPECT_EQ(group["parallel_group"][0]["state"]["artifact"], "slow done\n");
    EXPECT_EQ(group["parallel_group"][1]["state"]["exit_code"], 2);
    EXPECT_EQ(group["parallel_group"][2]["state"]["artifact"], "fast\n");
    // A required member failed, so the run fails and the next stage never starts.
    EXPECT_EQ(run["stages"][2]["state"]["status"], "pending");
    // Members see only what finished before the group.
    EXPECT_EQ(file_text(home.record("slow") + ".stdin"),
              "## Context from previous stages\n\n=== Output from: planner ===\nplan\n" "\n\n" "\n\n" "## Task\n\nthe task\n\n");
}

TEST_F(PipelineEngineTest, EntriesSharingANameKeepTheirOwnStates) {
    // $$ differs in each process, so two stages both named fast give different outputs that can be
    // told apart.
    write_agent(home, "fast", "claude", {{"FAKE_RUN", "echo \"fast $$\""}});
    write_agent(home, "flaky", "gemini", {{"FAKE_RUN", "exit 1"}});
    write_agent(home, "final", "claude", {{"FAKE_RECORD", home.record("final")}});
    std::string file = write_pipeline(home, "shared",
                                      {{{"agent", "fast"}},
                                       {{"name", "empty"}, {"parallel", Json::array()}},
                                       {{"name", "g"}, {"parallel", {{{"agent", "fast"}}, {{"agent", "flaky"}, {"optional", true}}}}},
                                       {{"agent", "final"}, {"receives", {"fast", "flaky"}}}});
    Json run = finish(start(file));
    EXPECT_EQ(run["status"], "completed");
    std::string top = run["stages"][0]["state"]["artifact"];
    std::string member = run["stages"][2]["parallel_group"][0]["state"]["artifact"];
    EXPECT_NE(top, member);
    // An empty group runs nothing and stays pending, yet the run goes on and completes.
    EXPECT_EQ(run["stages"][1]["parallel_group"], Json::array());
    EXPECT_EQ(run["stages"][1]["state"]["status"], "pending");
    EXPECT_EQ(run["stages"][2]["parallel_group"][1]["state"]["status"], "skipped");
    // The output stored last under a name is the one handed on.
    EXPECT_EQ(file_text(home.record("final") + ".stdin"),
              "## Context from previous stages\n\n=== Output from: fast ===\n" + member + "\n\n" + "\n\n" + "## Task\n\nthe task\n\n");
    // By name, get_stage_artifact returns the top-level fast's output, not the member's output
    // handed on.
    EXPECT_EQ(get_stage_artifact(state, run["id"], "fast").value(), std::optional<std::string>(top));
}

TEST_F(PipelineEngineTest, StartFailuresLeaveNoRun) {
    write_file(home.root / "bad.yaml", "name: [unclosed");
    write_file(home.root / "binary.yaml", "name: \xff");
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {(home.root / "missing.yaml").string(), "No such file or directory (os error 2)"},
        {(home.root / "bad.yaml").string(), "YAML parse error: "},
        {(home.root / "binary.yaml").string(), "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto id = start_pipeline(state, app, c.file, "t", "~", std::nullopt);
        ASSERT_FALSE(id);
        EXPECT_TRUE(id.error().starts_with(c.error)) << id.error();
    }
    EXPECT_TRUE(list_pipeline_runs(state).value().empty());
    // A failed start adds no run and delivers no event.
    EXPECT_TRUE(log.events().empty());
}

TEST_F(PipelineEngineTest, ARunWithoutStagesCompletesAtOnce) {
    std::string id = start(write_pipeline(home, "none", Json::array()));
    Json run = finish(id);
    EXPECT_EQ(run["status"], "completed");
    EXPECT_EQ(run["stages"], Json::array());
    EXPECT_EQ(run_changes(id), (std::vector<std::string>{"running", "completed"}));
    // The id is UUID version 4 text: 36 characters, the version digit 4 at index 14 and a variant
    // digit of 8, 9, a or b at index 19.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

TEST_F(PipelineEngineTest, TheOldestEndedRunIsPrunedBeyondFifty) {
    write_agent(home, "sleeper", "claude", {{"FAKE_RUN", "sleep 60"}});
    // This run is held open by a 60-second sleep, to show that a running run is kept even with the
    // oldest end time.
    std::string holding = start(write_pipeline(home, "hold", {{{"agent", "sleeper"}}}));
    wait_stage_running(holding, "sleeper");
    std::string none = write_pipeline(home, "none", Json::array());
    std::vector<std::string> ended;
    for (int i = 0; i < 51; ++i) {
        ended.push_back(start(none));
        ASSERT_TRUE(log.wait_run_end(ended.back()));
    }
    {
        // Worked times: ended[0] gets 5000 and ended[i] gets 1000 + i, so ended[1] at 1001 is the
        // oldest ended run, while holding gets 1 but is still running.
        auto pipelines = state.pipelines.lock();
        // Distinct end times, the first run ending last but one, the second run oldest.
        for (size_t i = 0; i < ended.size(); ++i) (*pipelines)->runs[ended[i]]->run.finished_at = i == 0 ? 5000 : 1000 + i;
        (*pipelines)->runs[holding]->run.finished_at = 1;  // old, but still running
    }
    std::string newest = start(none);
    ASSERT_TRUE(log.wait_run_end(newest));
    {
        auto pipelines = state.pipelines.lock();
        // At the new start 51 runs had ended, one beyond fifty, so one was pruned: 50 ended runs,
        // the holding run and the new one make 52.
        EXPECT_EQ((*pipelines)->runs.size(), 52u);
        EXPECT_FALSE((*pipelines)->runs.contains(ended[1]));
        // The pruned run's cancel flag is removed with it.
        EXPECT_FALSE((*pipelines)->cancel_flags.contains(ended[1]));
        EXPECT_TRUE((*pipelines)->runs.contains(ended[0]));
        EXPECT_TRUE((*pipelines)->runs.contains(holding));
    }
    // Cancelling ends the 60-second sleep so the test does not wait for it.
    ASSERT_TRUE(cancel_pipeline(state, holding));
    EXPECT_EQ(finish(holding)["status"], "cancelled");
}

TEST_F(PipelineEngineTest, CancelStopsAPrintingAndASilentStage) {
    write_agent(home, "ticker", "claude", {{"FAKE_RUN", "while :; do echo tick; sleep 0.05; done"}});
    write_agent(home, "sleeper", "claude", {{"FAKE_RUN", "sleep 60"}});
    write_agent(home, "planner", "claude", {{"FAKE_RUN", "echo plan"}});
    for (std::string agent : {"ticker", "sleeper"}) {
        std::string id = start(write_pipeline(home, agent, {{{"agent", agent}}, {{"agent", "planner"}}}));
        // ticker is cancelled once its output has begun, sleeper once it is running, so cancel is
        // checked against a printing stage and a silent one.
        if (agent == "ticker") {
            ASSERT_TRUE(log.wait_for([&](const Event& e) { return e.name == "pipeline-stage-output" && e.payload["run_id"] == id; }));
        } else {
            wait_stage_running(id, agent);
        }
        ASSERT_TRUE(cancel_pipeline(state, id));
        // Right after cancel returns the record is already marked cancelled with an end time,
        // without waiting for the run's end event.
        Json marked = record(id);
        EXPECT_EQ(marked["status"], "cancelled");
        EXPECT_TRUE(marked["finished_at"].is_number());

        Json run = finish(id);
        EXPECT_EQ(run["status"], "cancelled");
        // The cancelled stage reports exit -2 with the output Cancelled, and the next stage never
        // starts.
        EXPECT_EQ(run["stages"][0]["state"]["exit_code"], -2) << agent;
        EXPECT_EQ(run["stages"][0]["state"]["output"], "Cancelled");
        EXPECT_EQ(run["stages"][1]["state"]["status"], "pending");
        EXPECT_EQ(run_changes(id), (std::vector<std::string>{"running", "cancelled"}));
    }
    EXPECT_EQ(cancel_pipeline(state, "nope").error(), "Run 'nope' not found");
}

TEST_F(PipelineEngineTest, CancellingAnEndedRunChangesNothing) {
    write_agent(home, "broken", "claude", {{"FAKE_RUN", "exit 3"}});
    write_agent(home, "sleeper", "claude", {{"FAKE_RUN", "sleep 60"}});
    std::string completed = start(write_pipeline(home, "none", Json::array()));
    std::string failed = start(write_pipeline(home, "fails", {{{"agent", "broken"}}}));
    std::string cancelled = start(write_pipeline(home, "sleeps", {{{"agent", "sleeper"}}}));
    wait_stage_running(cancelled, "sleeper");
    ASSERT_TRUE(cancel_pipeline(state, cancelled));
    const std::pair<std::string, std::string> runs[] = {{completed, "completed"}, {failed, "failed"}, {cancelled, "cancelled"}};
    for (const auto& [id, status] : runs) ASSERT_EQ(finish(id)["status"], status);
    // Cancelling a run that already ended succeeds but changes neither its record nor the event
    // log.
    for (const auto& [id, status] : runs) {
        const Json ended = record(id);
        const size_t events = log.events().size();
        auto answer = cancel_pipeline(state, id);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(record(id), ended) << status;
        EXPECT_EQ(log.events().size(), events) << status;
    }
}

TEST_F(PipelineEngineTest, SixtyRunsOfEightMembersLoseNoLineAndLeaveNothingBehind) {
    constexpr int runs = 60, members = 8, lines = 256;
    const std::string padding(4085, 'x');  // 10 digits + padding + "\n" = 4 KiB a line, 1 MiB a member
    // The members print once the gate's lock is released, after the last run has started: a start prunes the
    // ended runs beyond fifty, and runs that ended while others were still starting were read back pruned.
    const std::string gate = (home.root / "gate").string();
    // flock -s waits for a shared lock on the gate, so every member blocks until the exclusive
    // lock below is released; seq then prints 256 lines numbered 0000000001 onward, each 4096
    // bytes.
    write_agent(home, "bulk", "claude",
                {{"FAKE_KEEP_STDIN", "1"},
                 {"FAKE_RUN", "flock -s '" + gate + "' true && seq -f '%010g" + padding + "' 1 " + std::to_string(lines)}});
    Json group = Json::array();
    for (int m = 0; m < members; ++m) group.push_back({{"agent", "bulk"}});
    std::string file = write_pipeline(home, "bulk", {{{"name", "all"}, {"parallel", group}}});
    std::string expected;
    for (int n = 1; n <= lines; ++n) {
        std::string digits = std::to_string(n);
        expected += std::string(10 - digits.size(), '0') + digits + padding + "\n";
    }

    const size_t threads_before = thread_count();
    const size_t descriptors_before = descriptor_count();
    std::mutex mutex;
    std::condition_variable ended_cv;
    std::map<std::string, int> seen;  // run/stage -> lines received
    int misordered = 0, ended = 0;
    AppHandle counting;
    // Counts chunks per run/stage; a chunk counts as out of place unless it is exactly one
    // 4096-byte line whose first ten digits equal the count so far.
    counting.deliver = [&](const std::string& name, const Json& payload) -> Result<void> {
        std::lock_guard lock(mutex);
        if (name == "pipeline-stage-output") {
            const std::string& chunk = payload["chunk"].get_ref<const std::string&>();
            int n = ++seen[payload["run_id"].get<std::string>() + "/" + payload["stage_name"].get<std::string>()];
            if (chunk.size() != 4096 || std::stoi(chunk.substr(0, 10)) != n) ++misordered;
        } else if (name == "pipeline-run-changed" && payload["status"] != "running") {
            ++ended;
            ended_cv.notify_all();
        }
        return {};
    };
    std::vector<std::string> ids;
    {
        struct Gate {
            int fd;
            ~Gate() { ::close(fd); }  // releases the lock, also when a start fails
        } locked{::open(gate.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)};
        ASSERT_GE(locked.fd, 0);
        // The exclusive lock is held while all 60 runs start, then released by Gate's destructor.
        ASSERT_EQ(::flock(locked.fd, LOCK_EX), 0);
        for (int r = 0; r < runs; ++r) {
            auto id = start_pipeline(state, counting, file, "t", "~", std::nullopt);
            ASSERT_TRUE(id) << id.error();
            ids.push_back(*id);
        }
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ended_cv.wait_for(lock, std::chrono::seconds(300), [&] { return ended == runs; }));  // sanitizer builds are slow
        EXPECT_EQ(misordered, 0);
        // 60 runs of 8 members make 480 stages, each of which must have seen all 256 lines.
        EXPECT_EQ(seen.size(), size_t(runs * members));
        for (auto& [key, count] : seen) EXPECT_EQ(count, lines) << key;
    }
    for (const auto& id : ids) {
        auto run = get_pipeline_run(state, id).value();
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, RunStatus::completed);
        for (const auto& member : *run->stages[0].parallel_group) {
            EXPECT_EQ(member.state.status, StageState::Status::completed);
            // Each member's artifact is the whole 1 MiB text in order.
            EXPECT_TRUE(member.state.artifact == expected) << member.name;
        }
    }
    // Threads may take a moment to exit after the runs end, so that count is polled; descriptors
    // and children must already be back to where they were.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; })) << thread_count() << " threads";
    EXPECT_EQ(descriptor_count(), descriptors_before);
    EXPECT_TRUE(no_children_left());
}

// Reads the tool's output lines as JSON until `done` holds for one of them or the stream ends.
std::vector<Json> read_lines_until(Spawned& tool, std::string& pending, const std::function<bool(const Json&)>& done) {
    std::vector<Json> out;
    char buffer[8192];
    // A 30-second limit, so a stuck tool fails the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Lines already in pending are parsed first, so one read along with the awaited line stays
        // for the next call.
        for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
            out.push_back(Json::parse(pending.substr(0, at)));
            pending.erase(0, at + 1);
            if (done(out.back())) return out;
        }
        // read_within waits up to 100 ms: an empty inner value is a timeout and loops again, zero
        // bytes is end of stream, and an error also ends reading.
        auto got = read_within(tool.stdout_fd, buffer, sizeof buffer, 100);
        if (!got || (*got && **got == 0)) break;
        if (*got) pending.append(buffer, **got);
    }
    return out;
}

TEST(PipelineThroughInvoke, RunsATwoStagePipelineAndReportsItsEventsAndRecord) {
    AgentHome home;
    write_agent(home, "planner", "claude", {{"FAKE_RUN", "echo planned; echo step two"}});
    write_agent(home, "builder", "codex", {{"FAKE_RECORD", home.record("builder")}, {"FAKE_RUN", "echo built"}});
    std::string file = write_pipeline(home, "two", {{{"name", "plan"}, {"agent", "planner"}},
                                                    {{"name", "build"}, {"agent", "builder"}, {"receives", {"plan"}}}});

    EnvMap env = base_environment();
    // The tool runs with HOME at the agent home, where the agent and pipeline files were written.
    env["HOME"] = home.root.string();
    auto tool = spawn_child({.path = TAVRIN_INVOKE, .argv = {TAVRIN_INVOKE}, .env = std::move(env)});
    ASSERT_TRUE(tool) << tool.error();
    // One JSON command per line on stdin; lines back carry either 'reply', 0 for this first
    // command, with 'ok' on success, or 'event' and 'payload'.
    Json start{{"command", "start_pipeline"}, {"args", {{"pipelineFile", file}, {"task", "ship it"}, {"cwd", "~"}}}};
    ASSERT_TRUE(write_all(tool->stdin_fd, start.dump() + "\n"));
    std::string pending;
    std::vector<Json> lines = read_lines_until(*tool, pending, [](const Json& line) {
        return line.value("event", "") == "pipeline-run-changed" && line["payload"]["status"] != "running";
    });
    auto reply = std::find_if(lines.begin(), lines.end(), [](const Json& line) { return line.contains("reply"); });
    ASSERT_NE(reply, lines.end());
    ASSERT_EQ((*reply)["reply"], 0);
    ASSERT_TRUE(reply->contains("ok")) << reply->dump();
    std::string id = (*reply)["ok"];

    Json get{{"command", "get_pipeline_run"}, {"args", {{"runId", id}}}};
    ASSERT_TRUE(write_all(tool->stdin_fd, get.dump() + "\n"));
    // Closing stdin after the second command lets the tool exit once it has answered, so its exit
    // status can be checked.
    tool->stdin_fd = Fd();
    std::vector<Json> rest = read_lines_until(*tool, pending, [](const Json& line) { return line.contains("reply"); });
    // The run had already ended, so only the reply follows.
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(WEXITSTATUS(wait_child(tool->pid).value()), 0);

    std::vector<std::string> seen;
    for (const auto& line : lines) {
        if (!line.contains("event")) continue;
        const Json& p = line["payload"];
        EXPECT_EQ(p["run_id"], id);
        std::string name = line["event"];
        if (name == "pipeline-run-changed") seen.push_back("run " + p["status"].get<std::string>());
        if (name == "pipeline-stage-changed") seen.push_back(p["stage_name"].get<std::string>() + " " + p["state"]["status"].get<std::string>());
        if (name == "pipeline-stage-output") seen.push_back(p["stage_name"].get<std::string>() + " > " + p["chunk"].get<std::string>());
    }
    // Each output line arrives as its own chunk, between the stage's running and completed events.
    EXPECT_EQ(seen, (std::vector<std::string>{"run running", "plan running", "plan > planned\n", "plan > step two\n",
                                              "plan completed", "build running", "build > built\n", "build completed",
                                              "run completed"}));

    Json run = rest[0]["ok"];
    EXPECT_EQ(run["id"], id);
    EXPECT_EQ(run["pipeline_name"], "two");
    EXPECT_EQ(run["task"], "ship it");
    EXPECT_EQ(run["cwd"], home.root.string());
    EXPECT_EQ(run["status"], "completed");
    EXPECT_EQ(run["stages"][0]["state"]["artifact"], "planned\nstep two\n");
    EXPECT_EQ(run["stages"][1]["state"]["artifact"], "built\n");
    EXPECT_TRUE(run["finished_at"].get<uint64_t>() >= run["started_at"].get<uint64_t>());
    // plan is the stage's given name, so the context block is headed by it rather than by the
    // agent's name.
    EXPECT_EQ(file_text(home.record("builder") + ".stdin"),
              "## Context from previous stages\n\n=== Output from: plan ===\nplanned\nstep two\n" "\n\n" "\n\n" "## Task\n\nship it\n\n");
}

}  // namespace

/*
 * Integration tests of run_stage that start real child processes and check the outcome's success
 * flag, exit code, output and duration, along with the streamed output events. The agents'
 * environments steer what runs: FAKE_RUN is a shell script for the child, and FAKE_RECORD is a
 * path prefix whose .args, .stdin and .env files the tests read back. The fixture keeps one
 * EventLog per test, so events from successive runs pile up and output_chunks can skip earlier
 * ones. The tests cover refusal before spawning, line streaming and caps, process-group cleanup,
 * read failures, cancellation and program lookup through the login shell.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "pipelines/stage_runner.h"
#include "support/stage_fixture.h"

using namespace tavrin;
using namespace tavrin::testing;

namespace {

TavrinAgent agent_named(std::string name, std::string binary, StringMap env = {}) {
    TavrinAgent agent;
    agent.name = std::move(name);
    agent.binary = std::move(binary);
    agent.env = std::move(env);
    return agent;
}

// Gone, or a zombie its new parent has not collected yet.
bool has_ended(pid_t pid) {
    // A missing /proc entry reads as empty, and ") Z" matches the state field right after the
    // parenthesised command name, so zombies count as ended.
    return eventually([&] {
        std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
        return stat.empty() || stat.find(") Z") != std::string::npos;
    });
}

class StageRunnerTest : public ::testing::Test {
protected:
    // The working directory defaults to the home root, and the agent table holds only this agent,
    // so run_stage finds it under its own name.
    StageOutcome run(const TavrinAgent& agent, StringMap run_variables = {}, std::string role = "",
                     std::string context = "", std::string cwd = "") {
        AgentTable agents{{agent.name, agent}};
        std::string dir = cwd.empty() ? home.root.string() : cwd;
        StageRequest request{"run-1", "stage-a", agent.name, role, "the task", context, dir};
        AppHandle app = log.handle();
        return run_stage(request, agents, run_variables, *cancel, app);
    }
    // The chunks of the output events, from the `from`th on.
    std::vector<std::string> output_chunks(size_t from = 0) {
        std::vector<std::string> chunks;
        for (auto& event : log.named("pipeline-stage-output")) chunks.push_back(event.payload["chunk"]);
        // from is clamped so that asking past the end gives an empty list instead of an invalid
        // range.
        chunks.erase(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(std::min(from, chunks.size())));
        return chunks;
    }

    AgentHome home;
    EventLog log;
    // A shared pointer so a test can swap in a fresh flag after an earlier case has set the old
    // one.
    std::shared_ptr<CancelFlag> cancel = CancelFlag::make().value();
};

TEST_F(StageRunnerTest, UnknownOrEmptyAgentStartsNothing) {
    AgentTable agents{{"known", agent_named("known", "claude", {{"FAKE_RECORD", home.record("known")}})}};
    AppHandle app = log.handle();
    for (std::string name : {"", "missing"}) {
        // Both the empty and the unknown name are refused with exit code -1 and zero duration. The
        // absent .args record of the known agent shows that nothing was started.
        StageRequest request{"run-1", "s", name, "", "t", "", home.root.string()};
        StageOutcome outcome = run_stage(request, agents, {}, *cancel, app);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.exit_code, -1);
        EXPECT_EQ(outcome.output, "Agent '" + name + "' not found in ~/.tavrin/agents/");
        EXPECT_EQ(outcome.duration_ms, 0u);
    }
    EXPECT_FALSE(fs::exists(home.record("known") + ".args"));
}

// The arguments and the prompt themselves are checked in stage_command_test.cpp; here they reach the child.
TEST_F(StageRunnerTest, ArgumentsFollowTheBinaryAndThePromptGoesToStandardInput) {
    // This is build_prompt's result for the agent prompt, context, task and role used below. Every
    // case must also receive it on standard input.
    const std::string prompt =
        "Be careful.\n\n## Context from previous stages\n\nearlier\n\n## Task\n\nthe task\n\n## Your Role in This Stage\n\nreview it";
    struct Case {
        std::string binary;
        std::optional<std::string> model;
        std::vector<std::string> args;
    } cases[] = {
        {"aider", "sonnet", {"--message", prompt, "--yes", "--model", "sonnet"}},
        {(home.bin() / "claude").string(), "opus", {}},  // a path gets no arguments and no model
    };
    for (const auto& c : cases) {
        // The case's index names its record files, so the cases do not read each other's records.
        std::string record = home.record(std::to_string(&c - cases));
        TavrinAgent agent = agent_named("a", c.binary, {{"FAKE_RECORD", record}, {"FAKE_RUN", "echo done"}});
        agent.model = c.model;
        agent.prompt = "Be careful.";
        StageOutcome outcome = run(agent, {}, "review it", "earlier");
        ASSERT_TRUE(outcome.success) << c.binary << ": " << outcome.output;
        EXPECT_EQ(outcome.output, "done\n");
        std::vector<std::string> argv = split_nul(file_text(record + ".args"));
        ASSERT_FALSE(argv.empty());
        // Only file names are compared because the child's argv[0] may hold the resolved full
        // path.
        EXPECT_EQ(fs::path(argv[0]).filename(), fs::path(c.binary).filename());
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), c.args) << c.binary;
        EXPECT_EQ(file_text(record + ".stdin"), prompt) << c.binary;
    }
}

TEST_F(StageRunnerTest, OnlyAllowedProgramNamesRun) {
    fs::path elsewhere = home.root / "tools/claude";
    home.install_agent(elsewhere);
    home.install_agent(home.bin() / "claude-dev");
    TavrinAgent by_path = agent_named("a", elsewhere.string(), {{"FAKE_RUN", "echo from elsewhere"}});
    // An allowed name in an arbitrary directory runs.
    StageOutcome outcome = run(by_path);
    ASSERT_TRUE(outcome.success) << outcome.output;
    EXPECT_EQ(outcome.output, "from elsewhere\n");

    // A rejected name fails before anything starts, so the duration is 0. For a template, the word
    // checked is its first one.
    outcome = run(agent_named("a", "claude-dev"));
    EXPECT_EQ(outcome.exit_code, -1);
    EXPECT_EQ(outcome.output, "Untrusted binary 'claude-dev'. Only claude, codex, aider, gemini are allowed.");
    EXPECT_EQ(outcome.duration_ms, 0u);
    TavrinAgent templated = agent_named("a", "claude");
    templated.one_shot = "/usr/bin/env claude";
    EXPECT_EQ(run(templated).output, "Untrusted binary '/usr/bin/env'. Only claude, codex, aider, gemini are allowed.");
}

TEST_F(StageRunnerTest, ProtectedVariablesOfTheAgentDoNotReachTheChild) {
    StringMap agent_env{{"FAKE_RECORD", home.record("env")}, {"PATH", "/agent-path"},
                        {"DYLD_INSERT_LIBRARIES", "agent.dylib"}, {"SHELL", "/agent/sh"}, {"path", "lower-case"},
                        {"SHARED", "from agent"}};
    // The run's PATH includes /usr/bin and /bin so the child script can find ordinary commands.
    StringMap run_vars{{"PATH", "/usr/bin:/bin:/run-path"}, {"DYLD_INSERT_LIBRARIES", "run.dylib"}, {"SHARED", "from run"}};
    ASSERT_TRUE(run(agent_named("a", "claude", agent_env), run_vars).success);
    std::string env = file_text(home.record("env") + ".env");
    for (const char* line : {"PATH=/usr/bin:/bin:/run-path\n", "DYLD_INSERT_LIBRARIES=run.dylib\n", "path=lower-case\n",
                             "SHARED=from agent\n"})
        EXPECT_NE(env.find(line), std::string::npos) << line;
    EXPECT_EQ(env.find("agent-path"), std::string::npos);
    EXPECT_EQ(env.find("agent.dylib"), std::string::npos);
    EXPECT_EQ(env.find("/agent/sh"), std::string::npos);
    EXPECT_NE(env.find("HOME=" + home.root.string() + "\n"), std::string::npos);  // inherited
}

TEST_F(StageRunnerTest, ExitStatusAndErrorTextDecideTheOutcome) {
    // On failure the output is the error text. A last line without a newline still gets one, and
    // with no standard output nothing is streamed.
    StageOutcome outcome = run(agent_named("a", "claude", {{"FAKE_RUN", "echo 'went wrong' >&2; printf 'no newline' >&2; exit 3"}}));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.output, "went wrong\nno newline\n");
    EXPECT_TRUE(output_chunks().empty());

    // CRLF becomes LF. Only standard output lines are streamed, while the output holds them
    // followed by the error text.
    outcome = run(agent_named("a", "claude", {{"FAKE_RUN", "printf 'one\\r\\ntwo'; echo err >&2"}}));
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(outcome.output, "one\ntwo\nerr\n");
    EXPECT_EQ(output_chunks(), (std::vector<std::string>{"one\n", "two\n"}));
    auto event = log.named("pipeline-stage-output").front().payload;
    EXPECT_EQ(event.dump(), R"({"run_id":"run-1","stage_name":"stage-a","chunk":"one\n"})");

    // A child ended by a signal has no exit status and reports -1.
    outcome = run(agent_named("a", "claude", {{"FAKE_RUN", "kill -TERM $$"}}));
    EXPECT_EQ(outcome.exit_code, -1);
}

TEST_F(StageRunnerTest, StartFailuresNameTheProgram) {
    // A working directory that does not exist makes the spawn fail, and the message names the
    // program with the system error.
    StageOutcome outcome = run(agent_named("a", "claude"), {}, "", "", (home.root / "no-such-dir").string());
    EXPECT_EQ(outcome.exit_code, -1);
    EXPECT_EQ(outcome.output, "Failed to spawn 'claude': No such file or directory (os error 2)");
    EXPECT_EQ(outcome.duration_ms, 0u);
}

TEST_F(StageRunnerTest, BytesThatAreNotUtf8AreReplacedAndReadingGoesOn) {
    const std::string r = "\xEF\xBF\xBD";
    StageOutcome outcome = run(agent_named(
        "a", "claude",
        {{"FAKE_RUN", "printf 'ok\\n\\377bad\\nhalf \\342\\202\\n'; printf 'err \\355\\240\\200\\n' >&2;"
                      "head -c 1000000 /dev/zero | tr '\\0' y; echo"}}));
    ASSERT_TRUE(outcome.success) << outcome.exit_code;
    const std::string ys(1'000'000, 'y');
    EXPECT_EQ(outcome.output, "ok\n" + r + "bad\nhalf " + r + "\n" + ys + "\nerr " + r + r + r + "\n");
    std::string streamed;
    for (const auto& chunk : output_chunks()) streamed += chunk;
    EXPECT_EQ(streamed, "ok\n" + r + "bad\nhalf " + r + "\n" + ys + "\n");
}

TEST_F(StageRunnerTest, LongLinesComeInBoundedPiecesAndNothingIsLost) {
    const std::string marker = "\n...(output truncated at 10MB)...";
    std::string accents = "x";
    // A lead character plus 100,000 two-byte characters puts every fixed-size boundary inside a
    // character.
    for (int i = 0; i < 100'000; ++i) accents += "\xC3\xA9";  // every piece boundary would fall inside a character
    struct Case {
        std::string name;
        std::string stream;
        std::string streamed;  // what the events carry, joined
    } cases[] = {
        {"no newline", std::string(30'000'000, 'x'), std::string(30'000'000, 'x') + "\n"},
        {"spinner", std::string(300'000, '\r'), std::string(299'999, '\r') + "\n"},
        {"characters", accents + "\n", accents + "\n"},
        {"crlf at a boundary", std::string(65'536, 'a') + "\r\nb\r\n", std::string(65'536, 'a') + "\nb\n"},
    };
    for (const auto& c : cases) {
        write_file(home.root / "stream", c.stream);
        const size_t earlier = output_chunks().size();
        StageOutcome outcome = run(agent_named("a", "claude", {{"FAKE_RUN", "cat \"$HOME/stream\""}}));
        ASSERT_TRUE(outcome.success) << c.name;
        std::string streamed;
        size_t longest = 0;
        for (const auto& chunk : output_chunks(earlier)) {
            streamed += chunk;
            longest = std::max(longest, chunk.size());
        }
        EXPECT_TRUE(streamed == c.streamed) << c.name;
        // A piece may be 64 KiB plus the newline that ends its line.
        EXPECT_LE(longest, 64u * 1024 + 1) << c.name;
        // Streaming is never capped, but the collected output stops at 10,000,000 bytes followed
        // by the marker.
        if (c.streamed.size() < 10'000'000) EXPECT_TRUE(outcome.output == c.streamed) << c.name;
        else EXPECT_TRUE(outcome.output.size() <= 10'000'000 + marker.size() && outcome.output.ends_with("x" + marker)) << c.name;
    }

    // The same holds for standard error, which is kept up to the cap.
    write_file(home.root / "stream", std::string(30'000'000, 'e'));
    StageOutcome outcome = run(agent_named("a", "claude", {{"FAKE_RUN", "cat \"$HOME/stream\" >&2"}}));
    ASSERT_TRUE(outcome.success);
    // The standard error cap cuts the 30 MB of 'e' at exactly 10,000,000 bytes, with nothing
    // between them and the marker.
    EXPECT_TRUE(outcome.output == std::string(10'000'000, 'e') + marker);
}

TEST_F(StageRunnerTest, AProcessLeftBehindHoldingThePipesDoesNotHoldTheStage) {
    // The agent ends at once; what it started in the background keeps standard output, error or both open.
    struct Case {
        std::string redirect;
        std::string after;
        bool success;
        int32_t exit_code;
        std::string output;
    } cases[] = {
        {"", "exit 0", true, 0, "done\n"},
        {">/dev/null", "echo oops >&2; exit 3", false, 3, "done\noops\n"},
        {"2>/dev/null", "printf partial; exit 0", true, 0, "done\npartial\n"},
    };
    for (const auto& c : cases) {
        // $! is written to a file so the test can later check that the sleep ended with the stage.
        std::string script = "sleep 100000 " + c.redirect + " & echo $! > \"$HOME/left.pid\"; echo done; " + c.after;
        StageOutcome outcome = run(agent_named("a", "claude", {{"FAKE_RUN", script}}));
        EXPECT_EQ(outcome.success, c.success) << c.redirect;
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.redirect;
        EXPECT_EQ(outcome.output, c.output) << c.redirect;
        // What the agent left in its process group ends with the stage.
        EXPECT_TRUE(has_ended(std::stoi(file_text(home.root / "left.pid")))) << c.redirect;
    }
}

TEST_F(StageRunnerTest, ABackgroundChildEndsWithItsStage) {
    struct Case { std::string script; bool success; };
    for (const Case& c : {Case{"exit 0", true}, Case{"exit 4", false}, Case{"kill -9 $$", false}}) {
        // Here the sleep holds no pipes. It must still end, whether the script exits normally,
        // fails, or is killed with -9 before it can clean up.
        std::string script = "sleep 100000 >/dev/null 2>&1 & echo $! > \"$HOME/child.pid\"; echo done; " + c.script;
        StageOutcome outcome = run(agent_named("a", "claude", {{"FAKE_RUN", script}}));
        EXPECT_EQ(outcome.success, c.success) << c.script;
        EXPECT_EQ(outcome.output, "done\n") << c.script;
        EXPECT_TRUE(has_ended(std::stoi(file_text(home.root / "child.pid")))) << c.script;
    }
    EXPECT_TRUE(no_children_left());
}

// The descriptor of this process that reads the pipe `pid` writes its standard output into.
int reader_of_output_of(pid_t pid) {
    std::error_code ec;
    const fs::path pipe = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1", ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec))
        if (fs::read_symlink(entry.path(), ec) == pipe) return std::stoi(entry.path().filename().string());
    return -1;
}

TEST_F(StageRunnerTest, AFailedReadOfTheOutputFailsTheStage) {
    // Once the first line has come, the output's descriptor is made to name a directory: its next read fails.
    AppHandle app = log.handle();
    auto deliver = app.deliver;
    bool broken = false;
    // The hook wraps delivery. On the first output event, before that chunk is delivered, it puts
    // a directory descriptor in place of the pipe's reading end, so the runner's next read fails
    // with "Is a directory".
    app.deliver = [&](const std::string& name, const Json& payload) -> Result<void> {
        if (!broken && name == "pipeline-stage-output") {
            broken = true;
            int fd = reader_of_output_of(std::stoi(file_text(home.root / "agent.pid")));
            int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            EXPECT_TRUE(fd >= 0 && dir >= 0 && ::dup3(dir, fd, O_CLOEXEC) == fd);
            ::close(dir);
        }
        return deliver(name, payload);
    };
    // $$ is the shell whose standard output is the pipe. The half-second pause lets the descriptor
    // be replaced before "second" is written.
    TavrinAgent agent = agent_named("a", "claude", {{"FAKE_RUN", "echo $$ > \"$HOME/agent.pid\"; echo first; sleep 0.5; echo second"}});
    StageRequest request{"run-1", "stage-a", "a", "", "the task", "", home.root.string()};
    StageOutcome outcome = run_stage(request, {{"a", agent}}, {}, *cancel, app);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.exit_code, -1);
    // A read failure ends the stage with -1 and a message naming the stage, and no child is left
    // running.
    EXPECT_EQ(outcome.output, "Failed to read the output of stage 'stage-a': Is a directory (os error 21)");
    EXPECT_TRUE(no_children_left());
}

TEST_F(StageRunnerTest, OutputIsCappedWithOneMarker) {
    const std::string marker = "\n...(output truncated at 10MB)...";
    // Ten lines of 999,999 bytes fill exactly 10,000,000 bytes; the eleventh gives the marker; errors find no room.
    std::string ten_lines = "i=0; while [ $i -lt 11 ]; do head -c 999999 /dev/zero | tr '\\0' x; echo; i=$((i+1)); done; echo late >&2";
    StageOutcome outcome = run(agent_named("a", "claude", {{"FAKE_RUN", ten_lines}}));
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(outcome.output.size(), 10'000'000 + marker.size());
    EXPECT_TRUE(outcome.output.ends_with("x\n" + marker));
    size_t streamed = 0;
    for (const auto& chunk : output_chunks()) streamed += chunk.size();
    // All eleven lines, 11,000,000 bytes, are streamed even though the collected output is capped
    // at 10,000,000.
    EXPECT_EQ(streamed, 11 * 1'000'000u);
}

TEST_F(StageRunnerTest, ALargePromptDoesNotStallAChildThatIgnoresIt) {
    // gemini takes no arguments, so the 4 MiB prompt goes only to standard input. The stage can
    // finish only if writing it never keeps the runner from reading output and collecting the
    // exit.
    TavrinAgent agent = agent_named("a", "gemini", {{"FAKE_KEEP_STDIN", "1"}, {"FAKE_RUN", "echo started; sleep 0.1; echo finished"}});
    agent.prompt = std::string(4 << 20, 'p');  // far beyond a pipe's buffer
    StageOutcome outcome = run(agent);
    ASSERT_TRUE(outcome.success) << outcome.output.substr(0, 200);
    EXPECT_EQ(outcome.output, "started\nfinished\n");
}

TEST_F(StageRunnerTest, CancelKillsAPrintingAndASilentStage) {
    const fs::path helper_pid = home.root / "helper.pid";
    struct Case {
        std::string script;
        std::function<bool()> started;
    } cases[] = {
        {"while :; do echo tick; sleep 0.05; done", [&] { return !log.named("pipeline-stage-output").empty(); }},
        {"sleep 60 & echo $! > \"$HOME/helper.tmp\"; mv \"$HOME/helper.tmp\" \"$HOME/helper.pid\"; wait",
         [&] { return fs::exists(helper_pid); }},
    };
    for (const auto& [script, started] : cases) {
        // Each case needs a fresh flag because the previous case left the old one set.
        cancel = CancelFlag::make().value();
        std::thread canceller([&] {
            EXPECT_TRUE(eventually(started)) << script;
            cancel->set();
        });
        StageOutcome outcome = run(agent_named("a", "claude", {{"FAKE_RUN", script}}));
        canceller.join();
        // Cancellation is reported with exit code -2 and the output "Cancelled".
        EXPECT_EQ(outcome.exit_code, -2) << script;
        EXPECT_EQ(outcome.output, "Cancelled");
    }
    // The silent stage's helper process went with it (its whole process group was killed).
    pid_t helper = std::stoi(file_text(helper_pid));
    EXPECT_TRUE(eventually([&] {
        std::string stat = file_text("/proc/" + std::to_string(helper) + "/stat");
        return stat.empty() || stat.find(") Z") != std::string::npos;
    }));
    EXPECT_TRUE(no_children_left());
}

TEST_F(StageRunnerTest, ProgramsNotInTheKnownDirectoriesAreLookedUpByTheLoginShell) {
    fs::path found = home.root / "elsewhere/claude";
    home.install_agent(found);
    // With claude gone from the known directory, the runner asks $SHELL -lc with "command -v". The
    // fake shell records its arguments and prints the found path padded with spaces, which must be
    // trimmed.
    fs::remove(home.bin() / "claude");
    fs::path shell = home.root / "fake-shell";
    write_file(shell, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$HOME/shell.args\"\nprintf '  %s\\n' \"$FOUND\"\n", fs::perms(0755));
    ::setenv("SHELL", shell.c_str(), 1);
    ::setenv("FOUND", found.c_str(), 1);

    StageOutcome outcome = run(agent_named("a", "claude", {{"FAKE_RUN", "echo via shell"}}));
    EXPECT_EQ(outcome.output, "via shell\n");
    EXPECT_EQ(split_nul(file_text(home.root / "shell.args")), (std::vector<std::string>{"-lc", "command -v 'claude'"}));

    TavrinAgent quoted = agent_named("a", "claude");
    // The template's quoted first word becomes "it's $(x)/claude", and it is handed to the shell
    // in single quotes with each ' written as '\'' so $(x) is never expanded.
    quoted.one_shot = "\"it's $(x)/claude\"";
    run(quoted);
    EXPECT_EQ(split_nul(file_text(home.root / "shell.args")),
              (std::vector<std::string>{"-lc", "command -v 'it'\\''s $(x)/claude'"}));

    ::setenv("SHELL", "/nonexistent/shell", 1);
    // When the login shell itself cannot be started, the spawn error still names 'claude'.
    outcome = run(agent_named("a", "claude"));
    EXPECT_EQ(outcome.output, "Failed to spawn 'claude': No such file or directory (os error 2)");
    ::unsetenv("SHELL");
    ::unsetenv("FOUND");
}

}  // namespace

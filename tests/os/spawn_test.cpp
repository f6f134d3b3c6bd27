// The spawner: real children on real pipes and pseudo-terminals.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "os/fd_io.h"
#include "os/pty.h"
#include "os/pty_spawn.h"
#include "os/spawn.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Everything read until the end of the stream (or, on a terminal's master, the end of its last child's side), or
// until `marker` has been read.
std::string read_until(const UniqueFd& fd, const std::string& marker = "") {
    std::string out;
    char buffer[4096];
    // An empty marker never ends the loop, so the read then runs to the end of the stream.
    while (marker.empty() || out.find(marker) == std::string::npos) {
        auto n = read_some(fd, buffer, sizeof buffer);
        // A failed read and a zero-byte read both end the loop, so the end of a pipe and the
        // closing of a terminal's last slave end it alike.
        if (!n || *n == 0) break;
        out.append(buffer, *n);
    }
    return out;
}

// Runs script under /bin/sh with all three standard streams on pipes, the base environment and no
// working directory set.
SpawnSpec piped_sh(std::string script, Leader leader = Leader::process_group) {
    return {.path = "/bin/sh",
            .argv = {"sh", "-c", std::move(script)},
            .env = base_environment(),
            .cwd = std::nullopt,
            .streams = Streams::pipes,
            .terminal = {},
            .leader = leader};
}

// status holds the raw waitpid status, read through WIFEXITED and WEXITSTATUS.
struct Finished {
    std::string out;
    std::string err;
    int status = -1;
};

Finished finish(Spawned child) {
    // Closing stdin first lets a child that reads its input see end of file instead of waiting
    // forever.
    child.stdin_fd.reset();
    // stdout is read to its end before stderr is read.
    Finished done{read_until(child.stdout_fd), read_until(child.stderr_fd)};
    // Reaping here leaves no zombie; the failures test's no-child check depends on every earlier
    // child having been waited for.
    waitpid(child.pid, &done.status, 0);
    return done;
}

TEST(Spawner, PipesCarryTheStandardStreams) {
    auto child = spawn(piped_sh("read line; echo \"out:$line\"; echo err >&2; exit 3"));
    ASSERT_TRUE(child) << child.error();
    // The child blocks on read until this line arrives; the newline ends it.
    ASSERT_TRUE(write_all(child->stdin_fd, "typed\n"));
    Finished done = finish(std::move(*child));
    EXPECT_EQ(done.out, "out:typed\n");
    EXPECT_EQ(done.err, "err\n");
    // The script's exit code 3 comes back through waitpid.
    EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 3);
}

TEST(Spawner, ChildLeadsANewProcessGroupOrANewSession) {
    pid_t our_session = getsid(0);
    for (Leader leader : {Leader::process_group, Leader::session}) {
        // Fields 5 and 6 of /proc/<pid>/stat are the process group and session ids; $$ is the
        // shell's pid, which is the spawned child since sh -c runs in it.
        auto child = spawn(piped_sh("awk '{ print $5 \" \" $6 }' /proc/$$/stat", leader));
        ASSERT_TRUE(child) << child.error();
        pid_t pid = child->pid;
        // A process-group leader stays in the test's session, while a session leader's session id
        // is its own pid; in both cases the group id equals the child's pid.
        pid_t session = leader == Leader::session ? pid : our_session;
        EXPECT_EQ(finish(std::move(*child)).out, std::to_string(pid) + " " + std::to_string(session) + "\n");
    }
}

TEST(Spawner, TheEnvironmentGivenIsTheWholeEnvironment) {
    auto child = spawn({.path = "/usr/bin/env",
                        .argv = {"env"},
                        .env = {{"ONLY", "this"}, {"EMPTY", ""}},
                        .cwd = "/",
                        .streams = Streams::pipes,
                        .terminal = {},
                        .leader = Leader::process_group});
    ASSERT_TRUE(child) << child.error();
    // Only the two given variables print, EMPTY with an empty value, so nothing of the test's own
    // environment leaks through.
    EXPECT_EQ(finish(std::move(*child)).out, "EMPTY=\nONLY=this\n");
}

// A child started with the base environment sees what the user set, not what the process set for itself.
TEST(Spawner, TheBaseEnvironmentLeavesOutWhatTheProcessSetForItself) {
    setenv("TAVRIN_TEST_USER_SET", "theirs", 1);
    // A variable the user had already set keeps the user's value in this process; only the unset
    // one takes the process's own value, as the next two checks show.
    set_for_this_process("TAVRIN_TEST_USER_SET", "ours");
    set_for_this_process("TAVRIN_TEST_OWN", "ours");
    EXPECT_STREQ(getenv("TAVRIN_TEST_USER_SET"), "theirs");
    EXPECT_STREQ(getenv("TAVRIN_TEST_OWN"), "ours");
    // ${VAR-unset} prints unset only when the variable is absent, so an empty value would still be
    // told apart.
    auto child = spawn(piped_sh("echo \"${TAVRIN_TEST_USER_SET-unset} ${TAVRIN_TEST_OWN-unset}\""));
    ASSERT_TRUE(child) << child.error();
    // The user's value passes on, while the variable this process added for itself does not.
    EXPECT_EQ(finish(std::move(*child)).out, "theirs unset\n");
}

TEST(Spawner, FailuresComeBackAsTheSystemsTextAndLeaveNoChild) {
    char pattern[] = "/tmp/spawn-test-XXXXXX";
    fs::path dir = mkdtemp(pattern);
    // plain exists without an execute bit, which gives EACCES when run and ENOTDIR when used as a
    // working directory.
    std::ofstream(dir / "plain") << "not a program\n";
    struct Case {
        SpawnSpec spec;
        std::string error;
    };
    // Starts from a spec that would succeed and applies one change, so each case fails for one
    // reason only.
    auto with = [](auto change) {
        SpawnSpec spec = piped_sh("exit 0");
        change(spec);
        return spec;
    };
    // A directory as the program gives EACCES; a NUL inside an argument or a value, and '=' in a
    // name, give EINVAL before any program runs.
    const Case cases[] = {
        {with([&](SpawnSpec& s) { s.path = dir / "missing"; }), "No such file or directory (os error 2)"},
        {with([&](SpawnSpec& s) { s.path = dir / "plain"; }), "Permission denied (os error 13)"},
        {with([&](SpawnSpec& s) { s.path = dir; }), "Permission denied (os error 13)"},
        {with([&](SpawnSpec& s) { s.cwd = dir / "missing"; }), "No such file or directory (os error 2)"},
        {with([&](SpawnSpec& s) { s.cwd = dir / "plain"; }), "Not a directory (os error 20)"},
        {with([&](SpawnSpec& s) { s.argv.push_back(std::string("a\0b", 3)); }), "Invalid argument (os error 22)"},
        {with([&](SpawnSpec& s) { s.env["A=B"] = "c"; }), "Invalid argument (os error 22)"},
        {with([&](SpawnSpec& s) { s.env["A"] = std::string("\0", 1); }), "Invalid argument (os error 22)"},
        {with([&](SpawnSpec& s) {
             s.streams = Streams::terminal;
             s.terminal = dir / "no-terminal";
         }),
         "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        auto child = spawn(c.spec);
        ASSERT_FALSE(child) << c.error;
        EXPECT_EQ(child.error(), c.error);
    }
    // waitpid(-1, WNOHANG) fails with ECHILD only when this process has no children, so no failed
    // spawn left a process behind, running or unreaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    fs::remove_all(dir);
}

TEST(FindOnPath, BareNamesAreLookedUpAlongThePathOfTheGivenEnvironment) {
    char pattern[] = "/tmp/spawn-path-XXXXXX";
    fs::path dir = mkdtemp(pattern);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b/tool");  // a directory of that name is not the program
    fs::create_directories(dir / "c");
    std::ofstream(dir / "a/tool") << "not executable\n";
    std::ofstream(dir / "c/tool") << "#!/bin/sh\n";
    chmod((dir / "c/tool").c_str(), 0755);
    // The list holds empty entries too; a/tool has no execute bit and b/tool is a directory, so
    // the search passes both and finds c/tool.
    std::string path = ":" + (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string();
    struct Case {
        std::string program;
        EnvMap env;
        Result<std::string> found;
    };
    const Result<std::string> missing = fail("No such file or directory (os error 2)");
    // A name with a slash, absolute or not, comes back as given without a search or an existence
    // check; an empty name, or no PATH at all, gives ENOENT.
    const Case cases[] = {
        {"tool", {{"PATH", path}}, (dir / "c/tool").string()},
        {"tool", {{"PATH", (dir / "a").string()}}, missing},
        {"tool", {}, missing},
        {"", {{"PATH", path}}, missing},
        {"sub/tool", {{"PATH", path}}, "sub/tool"},
        {"/bin/sh", {}, "/bin/sh"},
    };
    for (const Case& c : cases) EXPECT_EQ(find_on_path(c.program, c.env), c.found) << c.program;
    fs::remove_all(dir);
}

// A program on a terminal: the shell's job control works and Ctrl+C reaches the foreground process.
Result<std::string> on_terminal(const std::string& script, const std::string& then_type = "",
                                const std::string& ready = "") {
    // A terminal of 24 rows and 80 columns.
    auto pair = TRY(open_pty(PtySize{24, 80}));
    TRY(spawn_on_terminal({.path = "/bin/sh", .argv = {"sh", "-c", script}, .env = base_environment(), .cwd = "/"},
                          pair.slave));
    // The test's copy of the slave must close, or the master would never reach the end of the
    // child's side and the final read would wait forever.
    pair.slave.reset();
    auto reader = TRY(pair.master.clone_reader());
    auto writer = TRY(pair.master.take_writer());  // kept to the end: dropping it would type a newline
    // With an empty ready marker this first read already takes all output to the end.
    std::string out = read_until(reader, ready);
    if (!then_type.empty()) TRY(writer.write_all(then_type));
    // Lines come back ending in \r\n, because the terminal turns each \n the program writes into
    // \r\n.
    return out + read_until(reader);
}

TEST(TerminalChild, JobControlGivesAForegroundJobTheTerminal) {
    // With set -m the shell puts awk in its own process group and gives it the terminal: field 5
    // of awk's stat is its group, field 8 the terminal's foreground group, and $$ is the shell's
    // pid.
    auto out = on_terminal("set -m; awk -v sh=$$ '{ print \"own-group=\" ($5 != sh) \" foreground=\" ($5 == $8) }' "
                           "/proc/self/stat");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "own-group=1 foreground=1\r\n");
}

TEST(TerminalChild, CtrlCInterruptsTheForegroundProcess) {
    // Without the signal the line would be read and printed.
    auto out = on_terminal("trap 'echo @@interrupted@@; exit' INT; echo @@ready@@; read line; echo \"@@read:$line@@\"",
                           "\x03\n", "@@ready@@\r\n");
    ASSERT_TRUE(out) << out.error();
    // \x03 is the terminal's interrupt character, so it reaches the foreground process as SIGINT
    // and the trap prints its marker and exits before read returns.
    EXPECT_NE(out->find("@@interrupted@@\r\n"), std::string::npos) << *out;
    // Had the signal been lost, the \n would have ended read and @@read: would appear.
    EXPECT_EQ(out->find("@@read:"), std::string::npos) << *out;
}

}  // namespace

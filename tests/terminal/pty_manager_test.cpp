// Terminal sessions with real shells on real pseudo-terminals.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "api/dispatcher.h"
#include "os/pty_spawn.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "terminal/pty_manager.h"

using namespace tavrin;
using tavrin::testing::eventually;
using tavrin::testing::TempHome;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The deadline for each Recorder::wait_for.
constexpr auto patience = 15s;

std::string decode(const std::string& text) {
    // Decoded base64 is never longer than its text, so a buffer the size of the input is enough,
    // and n then gives the real length.
    std::string out(text.size(), '\0');
    size_t n = 0;
    // Padded standard base64 is the only form accepted. Anything else, including the URL-safe
    // alphabet, throws.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not standard Base64: " + text);
    out.resize(n);
    return out;
}

// Collects emitted events; shared with reader threads that may outlive a test's scope.
class Recorder {
public:
    AppHandle handle() const {
        AppHandle app;
        // The lambda holds its own copy of the shared pointer, so the events stay alive for reader
        // threads even after this Recorder is replaced, as in `recorder_ = Recorder()`. A payload
        // that is not a JSON string makes get<std::string> throw.
        app.deliver = [shared = shared_](const std::string& name, const Json& payload) -> Result<void> {
            std::lock_guard lock(shared->mutex);
            shared->events.emplace_back(name, payload.get<std::string>());
            shared->changed.notify_all();
            return {};
        };
        return app;
    }

    std::vector<std::string> payloads(const std::string& event) const {
        std::lock_guard lock(shared_->mutex);
        std::vector<std::string> out;
        for (auto& [name, payload] : shared_->events)
            if (name == event) out.push_back(payload);
        return out;
    }

    // The number of output bytes of `event`, without decoding them.
    size_t bytes(const std::string& event) const {
        std::lock_guard lock(shared_->mutex);
        size_t n = 0;
        for (auto& [name, payload] : shared_->events)
            if (name == event) n += payload.size() / 4 * 3 - (payload.ends_with("==") ? 2 : payload.ends_with('=') ? 1 : 0);
        return n;
    }

    std::string output(const std::string& event) const {
        std::string out;
        // payloads() takes the lock and returns a copy, so decoding happens outside it.
        for (auto& payload : payloads(event)) out += decode(payload);
        return out;
    }

    // Waits until the decoded output of `event` contains `needle`.
    bool wait_for(const std::string& event, const std::string& needle) const {
        auto deadline = std::chrono::steady_clock::now() + patience;
        std::unique_lock lock(shared_->mutex);
        for (;;) {
            std::string out;
            // Every payload is decoded again on each wakeup, so a needle split across two payloads
            // is still found.
            for (auto& [name, payload] : shared_->events)
                if (name == event) out += decode(payload);
            if (out.find(needle) != std::string::npos) return true;
            // wait_until releases the lock while waiting. Spurious or unrelated wakeups loop back
            // and check again, and false comes back only after the deadline passes without a
            // match.
            if (shared_->changed.wait_until(lock, deadline) == std::cv_status::timeout) return false;
        }
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<std::string, std::string>> events;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

size_t count_entries(const char* dir) {
    size_t n = 0;
    // directory_iterator leaves out "." and "..", and it throws if the directory is missing.
    for (auto& entry : fs::directory_iterator(dir)) (void)entry, ++n;
    return n;
}

// Every process whose parent is this one, zombies included.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    for (auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Only numeric entries under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process that ends between the listing and the read gives no line and is skipped.
        if (!std::getline(stat, line)) continue;
        // The command name in parentheses may itself contain spaces or ')', so the state and
        // parent pid are read after the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        pid_t ppid;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            out.push_back(std::stoi(name));
    }
    return out;
}

// "pid state command" of each child, for failure messages.
std::string describe_children() {
    std::string out;
    for (pid_t pid : children()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The first 40 characters hold the pid, the command name and the state.
        out += line.substr(0, 40) + "\n";
    }
    return out;
}

// A zombie still has its /proc entry, so this becomes true only once the process has been reaped.
bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Whether the process is inside a write to its standard output (x86-64's write is call 1).
bool writing_output(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string call, fd;
    // The first field is the number of the call in progress and the second is its first argument
    // in hex. A missing file or any other first field gives false.
    return in >> call >> fd && call == "1" && fd == "0x1";
}

// Reads the number printed between "@@pid=" and "@@".
pid_t printed_pid(const std::string& out) {
    auto at = out.find("@@pid=");
    // The terminal echoes the typed command before its output, so a match followed by something
    // other than a digit is skipped. For example, in `echo "@@pid=$$@@"` then `@@pid=4242@@`, the
    // first match is followed by '$' and the second gives 4242, because stoi stops at '@'.
    for (; at != std::string::npos; at = out.find("@@pid=", at + 1)) {
        size_t digits = at + 6;
        if (digits < out.size() && isdigit(static_cast<unsigned char>(out[digits]))) return std::stoi(out.substr(digits));
    }
    return -1;
}

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh home. SHELL is pinned to bash because the session's program is
        // taken from it.
        home_ = temp_home_.emplace().path();
        saved_shell_ = getenv("SHELL") ? getenv("SHELL") : "";
        setenv("SHELL", "/bin/bash", 1);
    }
    // A SHELL that was unset is restored as an empty string. Moving state_ into a block-scoped
    // local destroys the sessions before the wait for the children.
    void TearDown() override {
        setenv("SHELL", saved_shell_.c_str(), 1);
        { auto drop = std::move(state_); }
        // Shells write their history on the way out; remove the home only once they are gone.
        EXPECT_TRUE(eventually([] { return children().empty(); })) << describe_children();
        temp_home_.reset();
    }

    Result<void> create(uint32_t id, std::optional<std::string> command = {}, std::optional<std::string> cwd = {},
                        std::optional<StringMap> env = {}) {
        // Every session starts at 80 columns and 24 rows, which the tests that read "24 80" rely
        // on.
        return create_pty(*state_, recorder_.handle(), id, 80, 24, std::move(command), std::move(cwd), std::move(env));
    }
    static std::string event(uint32_t id) { return "pty-output-" + std::to_string(id); }
    // Starts session `id` printing its shell's pid, then running `then`: the pid, or -1.
    pid_t create_printing_pid(uint32_t id, const std::string& then = "") {
        // `then` goes on the same line as the echo, so it runs in the same shell.
        auto created = create(id, "echo \"@@pid=$$@@\"" + then);
        EXPECT_TRUE(created) << created.error();
        // The echoed command line ends in `"` or in `then`, so "@@\r\n" can only come from the
        // shell's output.
        if (!created || !recorder_.wait_for(event(id), "@@\r\n")) return -1;
        return printed_pid(recorder_.output(event(id)));
    }
    size_t table_size() { return (*state_->sessions.lock())->size(); }

    std::optional<TempHome> temp_home_;
    std::string home_, saved_shell_;
    // Held by pointer so that TearDown can end every session before the home is removed.
    std::unique_ptr<AppState> state_ = std::make_unique<AppState>();
    Recorder recorder_;
};

TEST_F(PtyTest, TypesTheDirectoryChangeThenRunsInThatDirectory) {
    fs::create_directories(home_ + "/src/app");
    fs::create_directories(home_ + "/docs");
    fs::create_directories(home_ + "/it's here");
    struct Case {
        std::optional<std::string> cwd;
        std::string typed;
        std::string dir;
    };
    // "~", "~/…" and "~docs" all expand below the home, and "" is typed as cd ''. A single quote
    // is typed as '\''. A missing directory is still typed, and the shell then stays in the home.
    std::vector<Case> cases = {
        {std::nullopt, "cd '" + home_ + "'\r\n", home_},
        {"~", "cd '" + home_ + "'\r\n", home_},
        {"~/src/app", "cd '" + home_ + "/src/app'\r\n", home_ + "/src/app"},
        {"~docs", "cd '" + home_ + "/docs'\r\n", home_ + "/docs"},
        {"", "cd ''\r\n", home_},
        {home_ + "/it's here", "cd '" + home_ + "/it'\\''s here'\r\n", home_ + "/it's here"},
        {home_ + "/missing", "cd '" + home_ + "/missing'\r\n", home_},
    };
    // Sessions are not killed between cases, so each case gets its own id and its own output
    // stream.
    uint32_t id = 1;
    for (auto& c : cases) {
        SCOPED_TRACE(c.cwd.value_or("(absent)"));
        ASSERT_TRUE(create(id, "echo \"@@$PWD@@\"", c.cwd));
        ASSERT_TRUE(recorder_.wait_for(event(id), "@@" + c.dir + "@@\r\n"));
        std::string out = recorder_.output(event(id));
        auto typed = out.find(c.typed);
        ASSERT_NE(typed, std::string::npos) << out;
        // The cd line must appear in the output before the echoed command.
        EXPECT_LT(typed, out.find("echo \"@@$PWD@@\"\r\n")) << out;
        ++id;
    }
}

// What reaches a "shell" that records its input, once the line `end` typed after create_pty has: no prompt of a
// real shell can mix with the typing.
class TypedInputTest : public PtyTest {
protected:
    void SetUp() override {
        PtyTest::SetUp();
        const std::string recorder = home_ + "/record-input";
        // The "shell" copies its terminal input into $HOME/typed, so the file holds exactly what
        // was typed into the session and nothing the shell printed.
        std::ofstream(recorder) << "#!/bin/sh\nexec cat > \"$HOME/typed\"\n";
        // The owner needs execute permission for the script to be started as a shell.
        fs::permissions(recorder, fs::perms::owner_all);
        setenv("SHELL", recorder.c_str(), 1);
    }
    std::string typed_until(uint32_t id, const std::string& end) {
        auto typed = [&] {
            std::ifstream in(home_ + "/typed");
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // Input arrives in order, so once the file ends with `end`, everything typed before it is
        // there too.
        EXPECT_TRUE(write_pty(*state_, id, end + "\n"));
        EXPECT_TRUE(eventually([&] { return typed().ends_with(end + "\n"); })) << typed();
        std::string out = typed();
        EXPECT_TRUE(kill_pty(*state_, id));
        // The next session starts only after this one's children are gone, and the file is
        // removed, so rounds do not mix.
        EXPECT_TRUE(eventually([] { return children().empty(); })) << describe_children();
        fs::remove(home_ + "/typed");
        return out;
    }
};

TEST_F(TypedInputTest, AnEmptyOrAbsentCommandTypesOnlyTheDirectoryChange) {
    // An absent command and an empty one must type the same thing.
    for (auto command : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        ASSERT_TRUE(create(1, command));
        EXPECT_EQ(typed_until(1, "@@end"), "cd '" + home_ + "'\n@@end\n");
    }
}

TEST_F(TypedInputTest, CommandIsTypedAfterTheDirectoryChange) {
    ASSERT_TRUE(create(1, "claude --continue", "~"));
    EXPECT_EQ(typed_until(1, "@@end"), "cd '" + home_ + "'\nclaude --continue\n@@end\n");
}

TEST_F(PtyTest, ChildEnvironment) {
    struct Case {
        std::optional<StringMap> env;
        std::string expected;
    };
    std::vector<Case> cases = {
        {std::nullopt, "@@xterm-256color|truecolor|@@"},
        {StringMap{{"TERM", "dumb"}}, "@@dumb|truecolor|@@"},
        {StringMap{{"CLAUDE_CONFIG_DIR", home_ + "/.claude-work"}}, "@@xterm-256color|truecolor|" + home_ + "/.claude-work@@"},
    };
    uint32_t id = 1;
    for (auto& c : cases) {
        ASSERT_TRUE(create(id, "echo \"@@$TERM|$COLORTERM|$CLAUDE_CONFIG_DIR@@\"", {}, c.env));
        EXPECT_TRUE(recorder_.wait_for(event(id), c.expected + "\r\n")) << recorder_.output(event(id));
        ++id;
    }
}

TEST_F(PtyTest, ChildShellVariableComesFromTheUserDatabaseWhileTheProgramIsTheApplicationsShell) {
    auto entry = current_user_entry();
    ASSERT_TRUE(entry);
    // $SHELL inside the session comes from the user database entry, or is /bin/sh when that
    // entry's shell is not executable, while $0 shows the program named by SHELL.
    std::string login = access(entry->shell.c_str(), X_OK) == 0 ? entry->shell : "/bin/sh";
    for (std::string program : {"/bin/sh", "/bin/bash"}) {
        setenv("SHELL", program.c_str(), 1);
        ASSERT_TRUE(create(1, "echo \"@@$0|$SHELL@@\""));
        EXPECT_TRUE(recorder_.wait_for(event(1), "@@" + program + "|" + login + "@@\r\n")) << recorder_.output(event(1));
        ASSERT_TRUE(kill_pty(*state_, 1));
        // A fresh Recorder keeps the second round from matching the first round's output. The old
        // reader keeps its own shared events.
        recorder_ = Recorder();
    }
}

TEST_F(PtyTest, ResizeReachesTheTerminal) {
    ASSERT_TRUE(create(1, "stty size"));
    // stty prints rows first, then columns.
    ASSERT_TRUE(recorder_.wait_for(event(1), "24 80\r\n"));
    ASSERT_TRUE(resize_pty(*state_, 1, 100, 30));
    ASSERT_TRUE(write_pty(*state_, 1, "stty size\n"));
    EXPECT_TRUE(recorder_.wait_for(event(1), "30 100\r\n"));
}

TEST_F(PtyTest, ReplacingASessionEndsTheOldOne) {
    pid_t old_shell = create_printing_pid(5);
    ASSERT_GT(old_shell, 0);

    // Creating an id that already exists replaces the session, so the table still holds one entry.
    ASSERT_TRUE(create(5, "echo \"@@$((2 + 3))@@\""));
    EXPECT_EQ(table_size(), 1u);
    ASSERT_TRUE(recorder_.wait_for(event(5), "@@5@@\r\n"));
    // The old shell read the end of file, ended and was reaped without being signalled.
    EXPECT_TRUE(eventually([&] { return process_gone(old_shell); }));
    ASSERT_TRUE(write_pty(*state_, 5, "echo \"@@$((3 + 4))@@\"\n"));
    EXPECT_TRUE(recorder_.wait_for(event(5), "@@7@@\r\n"));
}

TEST_F(PtyTest, KillClosesTheTerminalOfAProgramThatIgnoresEndOfFile) {
    pid_t program = create_printing_pid(1, "; exec sleep 1000");
    ASSERT_GT(program, 0);
    // Killed before the exec, bash would take the hang-up as a deferred exit and still start sleep.
    ASSERT_TRUE(eventually([&] {
        std::ifstream comm("/proc/" + std::to_string(program) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sleep";
    }));
    ASSERT_TRUE(kill_pty(*state_, 1));
    // Its silent reader stops, the terminal closes and the kernel hangs the program up.
    EXPECT_TRUE(eventually([&] { return process_gone(program); }));
    // All the session's own threads have ended.
    EXPECT_TRUE(eventually([&] { return count_entries("/proc/self/task") == 2; }));  // this thread and the reaper
}

// A program printing 3 budgets of output into a session that nobody acknowledges.
class UnacknowledgedOutputTest : public PtyTest {
protected:
    // The number of unacknowledged output bytes after which the reader stops reading.
    static constexpr size_t budget = OutputCredit::output_budget;
    static constexpr size_t flood = 3 * budget;

    // Starts the flood and waits until its writer is held up: the output sent and not acknowledged has reached the
    // budget, and the writer waits in its write to the full terminal.
    pid_t start_flood() {
        // exec replaces the shell with head, so the printed pid is the writer's pid.
        pid_t writer = create_printing_pid(1, "; exec head -c " + std::to_string(flood) + " /dev/zero");
        EXPECT_GT(writer, 0);
        if (writer <= 0) return -1;
        EXPECT_TRUE(eventually([&] { return recorder_.bytes(event(1)) >= budget && writing_output(writer); }))
            << recorder_.bytes(event(1)) << " bytes sent";
        return writer;
    }
    // The echoed command and the pid line contain no NUL, so this counts only the flood's bytes.
    size_t zeros() {
        std::string out = recorder_.output(event(1));
        return size_t(std::count(out.begin(), out.end(), '\0'));
    }
};

TEST_F(UnacknowledgedOutputTest, ReaderStopsAtItsBudgetAndReadsOnAsThePageAcknowledges) {
    pid_t writer = start_flood();
    ASSERT_GT(writer, 0);
    size_t sent = recorder_.bytes(event(1));
    // 8192 is the largest single read, as PayloadsAreStandardBase64OfReadsOfAtMost8192Bytes
    // checks.
    EXPECT_LT(sent, budget + 8192);  // at most the read that reached the budget beyond it
    EXPECT_FALSE(process_gone(writer));

    // More than was sent counts as all: the reader reads one budget more and stops again.
    ASSERT_TRUE(ack_pty(*state_, 1, UINT32_MAX));
    ASSERT_TRUE(eventually([&] { return recorder_.bytes(event(1)) >= sent + budget && writing_output(writer); }));
    EXPECT_LT(recorder_.bytes(event(1)), sent + budget + 8192);

    // Acknowledged as it arrives, the rest of the flood arrives whole and the writer ends.
    size_t acknowledged = 0;
    // Each poll acknowledges the bytes received since the last poll, so the reader's allowance
    // keeps being renewed until all 3 budgets have arrived.
    ASSERT_TRUE(eventually([&] {
        size_t received = recorder_.bytes(event(1));
        EXPECT_TRUE(ack_pty(*state_, 1, uint32_t(received - acknowledged)));
        acknowledged = received;
        return process_gone(writer) && zeros() == flood;
    })) << zeros() << " of " << flood << " bytes";
}

TEST_F(UnacknowledgedOutputTest, KillingAHeldUpSessionEndsItsReaderAndItsProgram) {
    pid_t writer = start_flood();
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(kill_pty(*state_, 1));
    EXPECT_TRUE(eventually([&] { return process_gone(writer); }));
    EXPECT_TRUE(eventually([&] { return count_entries("/proc/self/task") == 2; }));  // this thread and the reaper
    // Killing the session removes its entry even while its reader was held up.
    EXPECT_EQ(table_size(), 0u);
}

TEST_F(PtyTest, UnknownSessions) {
    EXPECT_EQ(write_pty(*state_, 999, "x").error(), "Session not found");
    EXPECT_EQ(resize_pty(*state_, 999, 80, 24).error(), "Session not found");
    EXPECT_EQ(kill_pty(*state_, 999).error(), "Session not found");
    EXPECT_EQ(ack_pty(*state_, 999, 10).error(), "Session not found");
    // Kill removes the entry, so a second kill of the same id finds no session.
    ASSERT_TRUE(create(1));
    EXPECT_TRUE(kill_pty(*state_, 1));
    EXPECT_EQ(kill_pty(*state_, 1).error(), "Session not found");
    EXPECT_EQ(table_size(), 0u);
}

TEST_F(PtyTest, PayloadsAreStandardBase64OfReadsOfAtMost8192Bytes) {
    ASSERT_TRUE(create(1, "seq 1 30000"));
    ASSERT_TRUE(recorder_.wait_for(event(1), "\r\n29999\r\n30000\r\n"));
    auto payloads = recorder_.payloads(event(1));
    for (auto& payload : payloads) {
        size_t n = decode(payload).size();
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, 8192u);
        // A payload is 4 characters for each started group of 3 bytes. For example, n = 8192 gives
        // 4 × 2731 = 10924 characters with one '=', since 8192 % 3 is 2.
        ASSERT_EQ(payload.size(), 4 * ((n + 2) / 3));
        size_t padding = payload.size() - payload.find_last_not_of('=') - 1;
        ASSERT_EQ(padding, (3 - n % 3) % 3) << payload;
    }
    // Chunks arrive in read order: the numbers come out whole and in sequence.
    std::string out = recorder_.output(event(1));
    // The search starts at "1\r\n2\r\n3\r\n" because the echoed "seq 1 30000" comes before the
    // numbers.
    auto at = out.find("1\r\n2\r\n3\r\n");
    ASSERT_NE(at, std::string::npos);
    std::string expected;
    for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\r\n";
    EXPECT_EQ(out.substr(at, expected.size()), expected);
}

TEST_F(PtyTest, ShellExitLeavesTheEntryUntilKilled) {
    pid_t shell = create_printing_pid(1);
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(write_pty(*state_, 1, "exit\n"));
    ASSERT_TRUE(eventually([&] { return process_gone(shell); }));
    // The entry outlives its shell until it is killed.
    EXPECT_EQ(table_size(), 1u);
    auto late = write_pty(*state_, 1, "echo late\n");
    // A write after the shell has ended may still succeed. If it fails, its error ends with ")",
    // as the OS errors here do.
    if (!late) {
        EXPECT_TRUE(late.error().ends_with(")")) << late.error();
    }
    EXPECT_TRUE(kill_pty(*state_, 1));
}

TEST_F(PtyTest, ForegroundTellsAProgramFromTheShell) {
    // The foreground reports "shell" or "program" while the shell lives and no value once it is
    // gone.
    auto foreground = [&] { return get_pty_foreground(*state_, 1); };
    auto is = [&](std::optional<std::string> want) {
        return eventually([&] {
            auto now = foreground();
            return now && *now == want;
        });
    };
    pid_t shell = create_printing_pid(1);
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(is("shell"));
    // a program that ends once it has read a line; the shell then takes the terminal back
    ASSERT_TRUE(write_pty(*state_, 1, "head -n 1\n"));
    EXPECT_TRUE(is("program"));
    ASSERT_TRUE(write_pty(*state_, 1, "a line\n"));
    EXPECT_TRUE(is("shell"));
    ASSERT_TRUE(write_pty(*state_, 1, "exit\n"));
    ASSERT_TRUE(eventually([&] { return process_gone(shell); }));
    EXPECT_TRUE(is(std::nullopt));
    EXPECT_EQ(get_pty_foreground(*state_, 999).error(), "Session not found");
}

TEST_F(PtyTest, SpawnFailuresStoreNothing) {
    fs::create_directories(home_ + "/bin");
    std::ofstream(home_ + "/plain") << "not a program\n";
    struct Case {
        std::string shell;
        std::string error;
    };
    // Names without a slash are searched in PATH. A path that is missing, a plain file or a
    // directory fails with the OS error text shown.
    std::vector<Case> cases = {
        {"no-such-shell", "Unable to spawn no-such-shell because it doesn't exist on the filesystem and was not found in PATH"},
        {"", "Unable to spawn  because it doesn't exist on the filesystem and was not found in PATH"},
        {home_ + "/nope", "No such file or directory (os error 2)"},
        {home_ + "/plain", "Permission denied (os error 13)"},
        {home_ + "/bin", "Permission denied (os error 13)"},
    };
    // A failed spawn must not leave any descriptor, table entry or child behind.
    size_t fds = count_entries("/proc/self/fd");
    for (auto& c : cases) {
        setenv("SHELL", c.shell.c_str(), 1);
        auto created = create(1);
        ASSERT_FALSE(created) << c.shell;
        EXPECT_EQ(created.error(), c.error);
    }
    EXPECT_EQ(table_size(), 0u);
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    EXPECT_TRUE(children().empty()) << describe_children();
}

TEST_F(PtyTest, RelativeProgramIsFoundInTheWorkingDirectoryThenInPath) {
    fs::create_directories(home_ + "/work");
    std::string script = home_ + "/work/myshell";
    std::ofstream(script) << "#!/bin/sh\necho \"@@relative:$1@@\"\n";
    chmod(script.c_str(), 0755);
    setenv("SHELL", "myshell", 1);
    ASSERT_TRUE(create(1, {}, "~/work"));
    // The relative name is found in the working directory first, and the program receives "-l" as
    // its first argument.
    EXPECT_TRUE(recorder_.wait_for(event(1), "@@relative:-l@@\r\n"));

    setenv("SHELL", "bash", 1);
    // Without a copy in the working directory, "bash" is found through PATH.
    ASSERT_TRUE(create(2, "echo \"@@$((1 + 1))@@\""));
    EXPECT_TRUE(recorder_.wait_for(event(2), "@@2@@\r\n"));
}

TEST_F(PtyTest, DispatcherRunsTheCommandsByTheirKeys) {
    std::string requests = home_ + "/requests";
    // One JSON request per line. The wait_output line gets no reply of its own, which is why six
    // lines give five answers.
    std::ofstream(requests)
        << R"({"command":"create_pty","args":{"sessionId":3,"cols":80,"rows":24,"command":"echo \"@@$((5 * 5))@@\"","cwd":null}})" "\n"
        << R"({"command":"write_pty","args":{"sessionId":3,"data":"stty size\n"}})" "\n"
        << R"({"command":"resize_pty","args":{"sessionId":3,"cols":70000,"rows":24}})" "\n"
        << R"({"wait_output":"24 80\r\n"})" "\n"
        << R"({"command":"kill_pty","args":{"sessionId":3}})" "\n"
        << R"({"command":"kill_pty","args":{"sessionId":3}})" "\n";
    std::string replies = home_ + "/replies";
    // SHELL=/bin/sh applies only to the command run by std::system.
    std::string run = "SHELL=/bin/sh " TAVRIN_INVOKE " < '" + requests + "' > '" + replies + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::ifstream in(replies);
    std::string line, output;
    std::vector<Json> answers;
    while (std::getline(in, line)) {
        Json j = Json::parse(line);
        if (j.contains("event")) {
            EXPECT_EQ(j["event"], "pty-output-3");
            output += decode(j["payload"].get<std::string>());
        } else {
            answers.push_back(j);
        }
    }
    ASSERT_EQ(answers.size(), 5u);
    // The "missing" default tells a present null "ok", meaning success, from an absent key.
    EXPECT_EQ(answers[0].value("ok", Json("missing")), nullptr);
    EXPECT_EQ(answers[1].value("ok", Json("missing")), nullptr);
    // 70000 is above 65535, the largest u16, so argument parsing rejects it and the size stays 80
    // by 24.
    EXPECT_EQ(answers[2]["err"], "invalid args `cols` for command `resize_pty`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(answers[3].value("ok", Json("missing")), nullptr);
    EXPECT_EQ(answers[4]["err"], "Session not found");
    EXPECT_NE(output.find("@@25@@\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("24 80\r\n"), std::string::npos) << output;
}

TEST_F(PtyTest, CreateAndKillCyclesLeaveNothingBehind) {
    setenv("SHELL", "/bin/sh", 1);
    // Quiet means the descriptor and thread counts are back at the baseline and there are no
    // children left.
    auto quiet = [&](size_t fds, size_t tasks) {
        return count_entries("/proc/self/fd") == fds && count_entries("/proc/self/task") == tasks && children().empty();
    };
    // One cycle first, so that the reaper thread and its descriptor are part of the baseline.
    ASSERT_TRUE(create(1));
    ASSERT_TRUE(kill_pty(*state_, 1));
    ASSERT_TRUE(eventually([&] { return children().empty(); }));
    ASSERT_TRUE(eventually([&] { return count_entries("/proc/self/task") == 2; }));  // this thread and the reaper
    size_t fds = count_entries("/proc/self/fd");
    size_t tasks = count_entries("/proc/self/task");

    for (uint32_t i = 0; i < 200; ++i) {
        // Ids 10 to 209 are each created and killed right away, without waiting for the shell to
        // start.
        ASSERT_TRUE(create(i + 10)) << i;
        ASSERT_TRUE(kill_pty(*state_, i + 10)) << i;
    }
    EXPECT_EQ(table_size(), 0u);
    EXPECT_TRUE(eventually([&] { return quiet(fds, tasks); }))
        << "fds " << count_entries("/proc/self/fd") << "/" << fds << ", threads " << count_entries("/proc/self/task")
        << "/" << tasks << ", children:\n" << describe_children();
}

}  // namespace

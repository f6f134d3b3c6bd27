// Programs on pseudo-terminals: the terminal's settings and the terminal spawner (os/pty, os/pty_spawn).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "os/fd_io.h"
#include "os/pty.h"
#include "os/pty_spawn.h"
#include "support/eventually.h"

using namespace tavrin;
using tavrin::testing::eventually;
namespace fs = std::filesystem;

// The child starts clean: its own session, the terminal as controlling terminal, default signals, no stray descriptor.
namespace {

// What the master gives until its end (or a read error, which is how a master reports it).
std::string read_to_end(const UniqueFd& reader) {
    std::string out;
    char buffer[4096];
    while (true) {
        auto n = read_some(reader, buffer, sizeof buffer);
        if (!n || *n == 0) break;
        out.append(buffer, *n);
    }
    return out;
}

std::string run_on_terminal(const SpawnSpec& spec) {
    auto pair = open_pty(PtySize{24, 80});
    if (!pair) throw std::runtime_error(pair.error());
    auto child = spawn_on_terminal(spec, pair->slave);
    if (!child) throw std::runtime_error(child.error());
    pair->slave.reset();
    auto reader = pair->master.clone_reader();
    if (!reader) throw std::runtime_error(reader.error());
    return read_to_end(*reader);
}

SpawnSpec sh(std::string script, EnvMap env = base_environment(), std::string cwd = "/") {
    return {.path = "/bin/sh", .argv = {"/bin/sh", "-c", std::move(script)}, .env = std::move(env), .cwd = std::move(cwd)};
}

TEST(Spawn, ChildIsSessionLeaderWithTheTerminalAsControllingTerminal) {
    std::string out = run_on_terminal(sh("tty; awk '{ print \"leader=\" ($1 == $6) \" ctty=\" ($7 != 0) }' /proc/$$/stat"));
    EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
    EXPECT_NE(out.find("leader=1 ctty=1"), std::string::npos) << out;
}

TEST(Spawn, ChildGetsDefaultSignalsAndNoOtherDescriptor) {
    int stray = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(stray, 0);
    struct sigaction ignore{}, previous_action{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous_action);
    sigset_t usr1, previous_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &previous_mask);

    std::string signals = run_on_terminal(sh("exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));
    std::string fds = run_on_terminal(sh("exec ls -1 /proc/self/fd"));

    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGINT, &previous_action, nullptr);
    close(stray);
    EXPECT_EQ(signals, "SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n");
    EXPECT_EQ(fds, "0\r\n1\r\n2\r\n3\r\n");  // 3 is ls's own listing of the directory
}

TEST(Spawn, WorkingDirectoryFallsBackToTheChildsHome) {
    char pattern[] = "/tmp/pty-spawn-XXXXXX";
    std::string home = mkdtemp(pattern);
    auto entry = current_user_entry();
    ASSERT_TRUE(entry);
    EnvMap with_home = base_environment();
    with_home["HOME"] = home;
    EnvMap without_home = base_environment();
    without_home.erase("HOME");
    EXPECT_EQ(run_on_terminal(sh("pwd", with_home, home + "/missing")), home + "\r\n");
    EXPECT_EQ(run_on_terminal(sh("pwd", with_home, "/tmp")), "/tmp\r\n");
    EXPECT_EQ(run_on_terminal(sh("pwd", without_home, "")), entry->home + "\r\n");
    fs::remove(home);
}

TEST(Spawn, TerminalInputIsUtf8AndOtherwiseAtTheSystemDefaults) {
    auto pair = open_pty(PtySize{24, 80});
    ASSERT_TRUE(pair);
    termios ours{}, plain{};
    ASSERT_EQ(tcgetattr(pair->slave.get(), &ours), 0);
    int fresh = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fresh, 0);
    ASSERT_EQ(tcgetattr(fresh, &plain), 0);
    close(fresh);
    EXPECT_TRUE(ours.c_iflag & IUTF8);
    EXPECT_EQ(ours.c_iflag & ~tcflag_t(IUTF8), plain.c_iflag & ~tcflag_t(IUTF8));
    EXPECT_EQ(std::tie(ours.c_oflag, ours.c_cflag, ours.c_lflag), std::tie(plain.c_oflag, plain.c_cflag, plain.c_lflag));
    EXPECT_EQ(std::memcmp(ours.c_cc, plain.c_cc, sizeof ours.c_cc), 0);
}

// A line edited in canonical mode: the erase character removes whole characters of several bytes.
TEST(Spawn, EraseRemovesAWholeMultiByteCharacter) {
    struct Case { std::string typed; std::string line; };
    const std::vector<Case> cases = {
        {"a\xc3\xa9\x7f" "b\n", "ab"},          // é, two bytes
        {"\xe2\x82\xac\x7f" "x\n", "x"},          // €, three bytes
        {"\xf0\x9f\x98\x80\x7f\x7f" "y\n", "y"},  // 😀, four bytes, then an erase at the start of the line
    };
    for (const Case& c : cases) {
        auto pair = open_pty(PtySize{24, 80});
        ASSERT_TRUE(pair);
        // Reports the line it read as hexadecimal, so that the echo of the typing cannot be mistaken for it.
        SpawnSpec reader{.path = "/bin/sh",
                         .argv = {"/bin/sh", "-c", "stty -echo; head -n1 | od -An -tx1 | tr -d ' \\n'; echo '|'"},
                         .env = base_environment(),
                         .cwd = "/"};
        ASSERT_TRUE(spawn_on_terminal(reader, pair->slave));
        auto master_reader = pair->master.clone_reader();
        auto writer = pair->master.take_writer();
        ASSERT_TRUE(writer);
        // Typed once echo is off, so that the line discipline sees the input as the shell left it.
        std::string out;
        char buffer[256];
        termios settings{};
        ASSERT_TRUE(eventually([&] { return tcgetattr(pair->slave.get(), &settings) == 0 && !(settings.c_lflag & ECHO); }));
        ASSERT_TRUE(writer->write_all(c.typed));
        pair->slave.reset();
        // to the end of the line: a read can return the bar before the newline that follows it
        while (out.find("|\r\n") == std::string::npos) {
            auto n = read_some(*master_reader, buffer, sizeof buffer);
            if (!n || *n == 0) break;
            out.append(buffer, *n);
        }
        std::string hex;
        for (unsigned char byte : c.line + "\n") {
            char two[3];
            snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        EXPECT_EQ(out, hex + "|\r\n") << c.line;
    }
}

TEST(Spawn, DroppingTheWriterTypesANewlineAndEndOfFile) {
    auto pair = open_pty(PtySize{24, 80});
    ASSERT_TRUE(pair);
    SpawnSpec cat{.path = "/bin/cat", .argv = {"cat"}, .env = base_environment(), .cwd = "/"};
    ASSERT_TRUE(spawn_on_terminal(cat, pair->slave));
    pair->slave.reset();
    auto reader = pair->master.clone_reader();
    {
        auto writer = pair->master.take_writer();
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write_all("abc"));
    }
    // cat sees "abc\n" and then the end of file, and ends; the master then reads an error.
    EXPECT_EQ(read_to_end(*reader), "abc\r\nabc\r\n");
}

}  // namespace

/*
 * Checks two process-start helpers. make_invoke_key must give distinct 20-character keys from
 * z85_encode. prepare_process runs in a forked child whose standard streams were closed first. The
 * child reports each failed check with its own exit status, and the parent asserts only that the
 * status is 0.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "app/startup.h"

using namespace tavrin;

TEST(InvokeKey, Z85OfBigEndianWords) {
    // The test vector of ZeroMQ RFC 32: 86 4F D2 6F B5 59 F7 5B encodes as "HelloWorld".
    std::array<uint8_t, 16> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld00000%nSc0");

    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        auto key = make_invoke_key();
        ASSERT_TRUE(key);
        // Twenty characters is what z85_encode gives for 16 bytes: four 4-byte words at five
        // characters each.
        EXPECT_EQ(key->size(), 20u);
        keys.insert(*key);
    }
    EXPECT_EQ(keys.size(), 50u);
}

TEST(Startup, ClosedStandardStreamsAreReopenedOnDevNull) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        prepare_process();
        // Writing to a closed pipe must fail instead of ending the process.
        int fds[2];
        if (pipe(fds) != 0) _exit(3);
        close(fds[0]);
        if (write(fds[1], "x", 1) != -1) _exit(4);
        char target[64] = {};
        for (int fd = 0; fd <= 2; ++fd) {
            std::string link = "/proc/self/fd/" + std::to_string(fd);
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            // Exit status 10, 11 or 12 names the descriptor that does not point at /dev/null.
            if (n <= 0 || std::string(target, n) != "/dev/null") _exit(10 + fd);
        }
        std::ifstream comm("/proc/self/comm");
        std::string name;
        std::getline(comm, name);
        _exit(name == "main" ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // If the SIGPIPE from the write were not handled, it would kill the child, and the test would
    // fail here rather than on the exit status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

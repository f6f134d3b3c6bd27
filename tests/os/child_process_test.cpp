#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>

#include "os/child_process.h"

using namespace tavrin;

namespace {

TEST(RunCaptured, CollectsTheOutputAndTheStatus) {
    auto run = run_captured(
        {.path = "/bin/sh", .argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, .env = base_environment()});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "out\n");
    EXPECT_TRUE(WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 3);
}

TEST(RunCaptured, AFailedPollFailsTheRunAndEndsTheChild) {
    // poll refuses more descriptors than the process may open (EINVAL): the child lowers this process's limit
    // before it prints, so the poll that follows its first line fails.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const std::string script = "prlimit --pid $PPID --nofile=1: && echo partial && sleep 0.2 && echo rest";
    auto run = run_captured({.path = "/bin/sh", .argv = {"/bin/sh", "-c", script}, .env = base_environment()});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    ASSERT_FALSE(run) << "output: " << run->out;
    EXPECT_EQ(run.error(), "Invalid argument (os error 22)");
    int status;
    EXPECT_TRUE(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);  // killed and collected
}

}  // namespace

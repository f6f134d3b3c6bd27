/*
 * Tests run_captured, which runs a program with arguments and an optional working directory. It
 * returns the program's standard output and wait status, or an error text. The second test makes
 * poll fail by lowering the open-file limit to 1 while the child runs. It then expects the run to
 * fail with that error and no child to be left behind.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "os/child_process.h"
#include "temp_dir.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

bool stat_exists(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;  // no descriptor needed
}

TEST(RunCaptured, CollectsTheOutputAndTheStatus) {
    auto run = run_captured({"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, std::nullopt, {}});
    ASSERT_TRUE(run) << run.error();
    // Only standard output is captured: "err" went to standard error and is not in out.
    EXPECT_EQ(run->out, "out\n");
    EXPECT_TRUE(WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 3);
}

TEST(RunCaptured, AFailedPollFailsTheRunAndEndsTheChild) {
    // poll refuses more descriptors than the process may open (EINVAL): the limit is lowered while the child runs.
    const tavrin::testing::TempDir dir("captured");
    const fs::path started = dir.path() / "started", go = dir.path() / "go", ready = dir.path() / "go.tmp";
    // The child waits for "go", which appears through a single rename of this file only after the
    // limit is lowered.
    std::FILE* file = std::fopen(ready.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);

    std::thread lowering([&] {
        while (!stat_exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rlimit one = before;
        one.rlim_cur = 1;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
        EXPECT_EQ(std::rename(ready.c_str(), go.c_str()), 0);  // the child prints once the limit is low
    });
    // The 0.2 second sleep keeps the child running, so run_captured is still polling once the
    // limit is low.
    const std::string script = "touch started; while [ ! -e go ]; do sleep 0.01; done; echo partial; sleep 0.2; echo rest";
    auto run = run_captured({"/bin/sh", {"-c", script}, dir.path().string(), {}});
    lowering.join();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    ASSERT_FALSE(run) << "output: " << run->out;
    EXPECT_EQ(run.error(), "Invalid argument (os error 22)");
    int status;
    // ECHILD means no child is left, neither running nor unreaped.
    EXPECT_TRUE(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);  // killed and collected
}

}  // namespace

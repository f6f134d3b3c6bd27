// Starting a program on a terminal from a process holding a large touched heap, as the application does once its
// window and web view are up: the time of spawn_on_terminal (until /bin/true has been executed) set against a
// fork of the same process followed by the same exec, the way a forking spawner starts it.
//   spawn_bench [--rounds N] [--heap MB]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/fd_io.h"
#include "os/pty.h"
#include "os/pty_spawn.h"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int spawns_per_round = 100;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// One start through the terminal spawner; the terminal is closed once the program has been executed.
double terminal_spawn() {
    auto pair = open_pty(PtySize{24, 80});
    if (!pair) std::exit(1);
    SpawnSpec spec{.path = "/bin/true", .argv = {"true"}, .env = base_environment(), .cwd = "/"};
    auto start = Clock::now();
    if (!spawn_on_terminal(spec, pair->slave)) std::exit(1);
    return ms_since(start);
}

// fork, then exec in the child; the parent waits until the exec has closed the close-on-exec pipe.
double fork_spawn() {
    auto report = make_pipe();
    if (!report) std::exit(1);
    char* argv[] = {const_cast<char*>("true"), nullptr};
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execv("/bin/true", argv);
        _exit(127);
    }
    if (pid < 0) std::exit(1);
    report->write.reset();
    char byte;
    (void)read_some(report->read, &byte, 1);
    double elapsed = ms_since(start);
    waitpid(pid, nullptr, 0);
    return elapsed;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    size_t heap_mb = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--heap") == 0) heap_mb = size_t(std::atoi(argv[i + 1]));
    }
    std::vector<char> heap(heap_mb << 20);
    for (size_t i = 0; i < heap.size(); i += 4096) heap[i] = char(i);
    asm volatile("" : : "r"(heap.data()) : "memory");

    // The two alternate within each round, so a round's ratio compares them under the same machine load.
    std::vector<double> spawner, forked, ratio;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> a, b;
        for (int i = 0; i < spawns_per_round; ++i) {
            a.push_back(terminal_spawn());
            b.push_back(fork_spawn());
        }
        spawner.push_back(median(a));
        forked.push_back(median(b));
        ratio.push_back(forked.back() / spawner.back());
        std::printf("round %d: spawn_on_terminal %.3f ms, fork+exec %.3f ms, fork/spawner %.1f\n", round + 1,
                    spawner.back(), forked.back(), ratio.back());
    }
    std::printf("heap %zu MB, median of %d rounds of %d starts: spawn_on_terminal %.3f ms; anchor fork+exec %.3f ms; "
                "ratio fork/spawner %.1f\n",
                heap_mb, rounds, spawns_per_round, median(spawner), median(forked), median(ratio));
    return 0;
}

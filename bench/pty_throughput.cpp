// Output throughput of a terminal session: a child writes 256 MiB into its terminal; the bytes per second that
// reach a counting emitter through the session's reader thread (Base64 included) are set against a plain reader
// draining the same kind of child on the same kind of pseudo-terminal.
//   pty_throughput [--rounds N]          runs the measurement
//   pty_throughput --write BYTES         (the child) writes BYTES of text without line breaks to standard output
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/pty_spawn.h"
#include "terminal/pty_manager.h"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t total_bytes = 256ull << 20;

int write_text(uint64_t bytes) {
    std::string block(65536, ' ');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char('!' + i % 94);
    while (bytes > 0) {
        ssize_t n = write(1, block.data(), std::min<uint64_t>(bytes, block.size()));
        if (n <= 0) return 1;
        bytes -= uint64_t(n);
    }
    return 0;
}

std::string self_path() { return std::filesystem::canonical("/proc/self/exe"); }

std::string typed_command() { return "exec '" + self_path() + "' --write " + std::to_string(total_bytes); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The session's own path: create_pty, its reader thread, Base64, emit.
double through_reader_thread(uint32_t id) {
    struct Counter {
        std::atomic<uint64_t> bytes{0};
    };
    auto counter = std::make_shared<Counter>();
    AppState state;
    AppHandle app;
    app.deliver = [counter](const std::string&, const Json& payload) -> Result<void> {
        const std::string& text = payload.get_ref<const std::string&>();
        size_t padding = text.size() - text.find_last_not_of('=') - 1;
        counter->bytes.fetch_add(text.size() / 4 * 3 - padding, std::memory_order_relaxed);
        return {};
    };
    auto start = Clock::now();
    auto created = create_pty(state, app, id, 80, 24, typed_command(), std::nullopt, std::nullopt);
    if (!created) {
        std::fprintf(stderr, "create_pty: %s\n", created.error().c_str());
        std::exit(1);
    }
    while (counter->bytes.load(std::memory_order_relaxed) < total_bytes) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double elapsed = seconds_since(start);
    (void)kill_pty(state, id);
    return double(counter->bytes.load()) / elapsed;
}

// The same child started the same way, drained by a plain read loop with no encoding and no emitting.
double plain_reader() {
    auto start = Clock::now();
    auto pair = open_pty(PtySize{24, 80});
    if (!pair) std::exit(1);
    std::string program = std::getenv("SHELL");
    EnvMap env = base_environment();
    env["TERM"] = "xterm-256color";
    const std::string home = std::getenv("HOME");
    SpawnSpec spec{.path = program, .argv = {program, "-l"}, .env = env, .cwd = home};
    if (!spawn_on_terminal(spec, pair->slave)) std::exit(1);
    pair->slave.reset();
    auto writer = pair->master.take_writer();
    auto reader = pair->master.clone_reader();
    if (!writer || !reader) std::exit(1);
    (void)writer->write_all("cd '" + home + "'\n" + typed_command() + "\n");
    std::vector<char> buffer(8192);
    uint64_t bytes = 0;
    while (bytes < total_bytes) {
        auto n = read_some(*reader, buffer.data(), buffer.size());
        if (!n || *n == 0) break;
        bytes += *n;
    }
    return double(bytes) / seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return write_text(std::strtoull(argv[2], nullptr, 10));
    int rounds = argc == 3 && std::strcmp(argv[1], "--rounds") == 0 ? std::atoi(argv[2]) : 3;

    char pattern[] = "/tmp/pty-bench-XXXXXX";
    std::string home = mkdtemp(pattern);
    setenv("HOME", home.c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);

    // The two run back to back in each round, so a round's ratio compares them under the same machine load.
    std::vector<double> session, plain, ratio;
    for (int round = 0; round < rounds; ++round) {
        session.push_back(through_reader_thread(uint32_t(round + 1)));
        plain.push_back(plain_reader());
        ratio.push_back(session.back() / plain.back());
        std::printf("round %d: reader thread %.1f MB/s, plain reader %.1f MB/s, ratio %.2f\n", round + 1,
                    session.back() / 1e6, plain.back() / 1e6, ratio.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double s = median(session), p = median(plain);
    std::printf("median of %d rounds, %llu MiB each: reader thread %.1f MB/s (%.0f bytes/s), plain reader %.1f MB/s "
                "(%.0f bytes/s), median ratio %.2f (target 0.80)\n",
                rounds, (unsigned long long)(total_bytes >> 20), s / 1e6, s, p / 1e6, p, median(ratio));
    std::filesystem::remove_all(home);
    return 0;
}

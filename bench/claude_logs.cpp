// Times get_claude_state and get_claude_usage on a generated 100 MiB session log, beside `wc -l` on the same file.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "claude/claude_logs.h"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

// Lines shaped like the Claude tool's: prompts, tool results of varied size, replies with usage, summaries.
std::string generate_log(size_t bytes) {
    // The fixed seed makes every run of one build generate the same log, so runs time the same
    // bytes.
    std::mt19937 rng(7);
    // Draws uniformly from 0 to max inclusive.
    auto n = [&](size_t max) { return std::uniform_int_distribution<size_t>(0, max)(rng); };
    std::string out;
    // Reserved past the target because the last line appended can carry the size beyond it.
    out.reserve(bytes + 65536);
    // Holds backslash escapes for a quote and a line break as literal text, so it stays valid
    // inside a JSON string and gives the reader escapes to step over.
    std::string filler = "The function reads the configuration and returns a \\\"value\\\"; see src/main.rs:42.\\n";
    while (out.size() < bytes) {
        std::string text;
        // About one line in eleven (n(10) == 0) repeats the filler 1 to 401 times, the rest 1 to
        // 21 times, so a few long tool results sit among short ones.
        size_t reps = 1 + n(n(10) == 0 ? 400 : 20);
        for (size_t i = 0; i < reps; ++i) text += filler;
        // n(5) yields 0 to 5: 0 gives a user tool result, 1 a summary, and 2 to 5 (four in six) an
        // assistant line carrying usage.
        switch (n(5)) {
            case 0:
                out += R"({"parentUuid":"a1","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01","type":"tool_result","content":")" +
                       text + R"("}]},"uuid":"b2","timestamp":"2026-12-15T12:00:00.000Z"})";
                break;
            case 1:
                out += R"({"type":"summary","summary":"Refactor of the reader","leafUuid":"c3"})";
                break;
            default:
                out += R"({"parentUuid":"b2","type":"assistant","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":")" +
                       text.substr(0, 600) + R"("},{"type":"tool_use","id":"toolu_02","name":"Read","input":{"file_path":"/src/app/main.rs"}}],"stop_reason":"tool_use","usage":{"input_tokens":)" +
                       std::to_string(n(5000)) + R"(,"cache_creation_input_tokens":)" + std::to_string(n(2000)) +
                       R"(,"cache_read_input_tokens":)" + std::to_string(n(90000)) + R"(,"output_tokens":)" +
                       std::to_string(n(800)) + R"(,"service_tier":"standard"}},"uuid":"d4","timestamp":"2026-12-15T12:00:01.000Z"})";
        }
        out += "\n";
    }
    // The log always ends with a short assistant line with usage, whatever the random lines before
    // it.
    out += R"({"type":"assistant","message":{"role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":"Done."}],"usage":{"input_tokens":1,"output_tokens":1}}})";
    out += "\n";
    return out;
}

// Returns the median run, not the fastest: with 9 runs the sorted times are indexed at 4; with 2
// runs at 1, the slower one.
template <class F>
double best_ms(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    // mkdtemp fills in the X's of the writable array in place; HOME points at the new directory
    // before the project directory is computed, and the whole directory is removed at the end.
    char pattern[] = "/tmp/tavrin-bench-XXXXXX";
    std::string home = ::mkdtemp(pattern);
    ::setenv("HOME", home.c_str(), 1);
    std::string dir = claude_project_dir("/work/app");
    std::filesystem::create_directories(dir);
    std::string path = dir + "/bench.jsonl";
    {
        // 100 << 20 is 104,857,600 bytes; the temporary stream is closed at the end of the
        // statement, so file_size sees the complete file.
        std::ofstream(path, std::ios::binary) << generate_log(size_t{100} << 20);
    }
    std::printf("log: %.1f MiB, %s\n", std::filesystem::file_size(path) / 1048576.0, path.c_str());

    const int runs = 9;
    std::string wc = "wc -l '" + path + "' > /dev/null";
    // These two runs only read the file once more and their time is discarded.
    best_ms(2, [&] { (void)std::system(wc.c_str()); });  // warm the page cache
    double wc_ms = best_ms(runs, [&] { (void)std::system(wc.c_str()); });
    std::optional<std::string> state;
    // The last result is kept so it can be printed beside the time.
    double state_ms = best_ms(runs, [&] { state = *get_claude_state("/work/app", "bench"); });
    // The worst case for the state: no line with a role, so the whole log is read back to its start.
    std::string roleless = dir + "/roleless.jsonl";
    {
        std::ofstream out(roleless, std::ios::binary);
        // Each line is 2000 x's plus its wrapper; the loop stops once at least 100 MiB have been
        // written, so the last line may pass that size.
        std::string line = R"({"type":"summary","summary":")" + std::string(2000, 'x') + "\"}\n";
        for (size_t written = 0; written < (size_t{100} << 20); written += line.size()) out << line;
    }
    std::string wc_roleless = "wc -l '" + roleless + "' > /dev/null";
    best_ms(2, [&] { (void)std::system(wc_roleless.c_str()); });
    double wc_roleless_ms = best_ms(runs, [&] { (void)std::system(wc_roleless.c_str()); });
    std::optional<std::string> roleless_state;
    double roleless_ms = best_ms(runs, [&] { roleless_state = *get_claude_state("/work/app", "roleless"); });
    std::optional<ClaudeUsage> usage;
    // Reads the first log, the one with usage lines, not the roleless one.
    double usage_ms = best_ms(runs, [&] { usage = *get_claude_usage("/work/app", "bench"); });

    std::printf("median of %d runs\n", runs);
    std::printf("  wc -l              %8.2f ms\n", wc_ms);
    // Times are given as a ratio to wc -l on the same file, which removes the machine's disk and
    // cache speed from the comparison.
    std::printf("  get_claude_state   %8.2f ms  (%.3f x wc -l, target <= 1)  -> %s\n", state_ms, state_ms / wc_ms,
                state ? state->c_str() : "null");
    std::printf("  get_claude_usage   %8.2f ms  (%.3f x wc -l, target <= 5)  -> turns %u\n", usage_ms,
                usage_ms / wc_ms, usage ? usage->turns : 0);
    std::printf("  no line with a role (worst case for the state):\n");
    std::printf("  wc -l              %8.2f ms\n", wc_roleless_ms);
    std::printf("  get_claude_state   %8.2f ms  (%.3f x wc -l, target <= 1)  -> %s\n", roleless_ms, roleless_ms / wc_roleless_ms,
                roleless_state ? roleless_state->c_str() : "null");
    // Deletes both generated logs together with the temporary home.
    std::filesystem::remove_all(home);
    return 0;
}

#include "bench_commands.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/dispatcher.h"

namespace tavrin::bench {

namespace {

Result<Json> bench_echo(std::optional<std::string> value) { return value ? Json(*value) : Json(nullptr); }

// Emits `count` events "bench-event" {seq, data} from a new native thread, data being `size` random bytes in
// Base64; then one "bench-done" {count}.
Result<void> bench_emit(const AppHandle& app, uint32_t count, Named<"size", uint32_t> size) {
    std::thread([app, count, size] {
        std::string bytes(*size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        std::string data(encoded);
        g_free(encoded);
        for (uint32_t seq = 0; seq < count; ++seq)
            if (!emit(app, "bench-event", Json{{"seq", seq}, {"data", data}})) return;
        (void)emit(app, "bench-done", Json{{"count", count}});
    }).detach();
    return {};
}

// Writes "startup-mark" on standard output, for the start-up benchmark that reads it.
Result<void> bench_startup_mark() {
    std::printf("startup-mark\n");
    std::fflush(stdout);
    return {};
}

// Round trips timed natively: the page calls bench_tick again as soon as the previous call answered, so the
// interval between two ticks is one round trip (the page's timer is too coarse for single calls).
std::vector<std::chrono::steady_clock::time_point> ticks;

Result<void> bench_tick() {
    ticks.push_back(std::chrono::steady_clock::now());
    return {};
}

// The intervals between the ticks so far, in microseconds; starts a new series.
Result<std::vector<double>> bench_ticks() {
    std::vector<double> intervals;
    for (size_t i = 1; i < ticks.size(); ++i)
        intervals.push_back(std::chrono::duration<double, std::micro>(ticks[i] - ticks[i - 1]).count());
    ticks.clear();
    return intervals;
}

// Answers later from another thread, and tries a second answer that must not reach the page.
void bench_deferred(Responder respond, std::string value) {
    std::thread([respond = std::move(respond), value] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        respond(Json(value));
        respond(fail("answered twice"));
    }).detach();
}

// Prints one line on standard output for the benchmark program that reads it.
Result<void> bench_report(std::string line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return {};
}

}  // namespace

const char* startup_mark_script =
    "document.addEventListener('DOMContentLoaded', () => window.__TAVRIN__.invoke('bench_startup_mark'));";

const char* round_trip_script = R"JS(
document.addEventListener('DOMContentLoaded', async () => {
  const bridge = window.__TAVRIN__;
  for (let i = 0; i < 100; i++) await bridge.invoke('bench_tick');
  await bridge.invoke('bench_ticks');
  for (let i = 0; i <= 1000; i++) await bridge.invoke('bench_tick');
  const intervals = await bridge.invoke('bench_ticks');
  await bridge.invoke('bench_report', { line: 'round-trips ' + JSON.stringify(intervals) });
});
)JS";

std::vector<Command> bench_command_table() {
    std::vector<Command> table(command_table().begin(), command_table().end());
    table.push_back(command("bench_echo", bench_echo, keys<"value">));
    table.push_back(command("bench_emit", bench_emit, keys<"count", "size">));
    table.push_back(command("bench_startup_mark", bench_startup_mark));
    table.push_back(command("bench_tick", bench_tick));
    table.push_back(command("bench_ticks", bench_ticks));
    table.push_back(command("bench_report", bench_report, keys<"line">));
    table.push_back(command("bench_deferred", bench_deferred, keys<"value">));
    return table;
}

}  // namespace tavrin::bench

// Runs bridge requests read from standard input, one JSON object a line, through the real dispatcher:
//   {"command": NAME, "args": VALUE}   or   {"command": NAME, "bytes": BASE64}   or   {"wait_ms": N}
//   or {"wait_output": TEXT}: until the terminal output events so far hold TEXT (a minute at most)
// Writes {"reply": INDEX, "ok": VALUE} / {"reply": INDEX, "err": TEXT} and {"event": NAME, "payload": VALUE} lines.
// At the end of the input it waits for the replies still due, those of deferred commands among them.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "api/app_state.h"
#include "api/dispatcher.h"
#include "app/startup.h"
#include "base/json.h"

#include <sodium.h>

using namespace tavrin;

namespace {

std::mutex output_mutex;
std::condition_variable replied;
size_t replies_due = 0;
// The decoded bytes of every Base64 event payload so far, for wait_output.
std::string output_seen;
std::condition_variable output_grew;

void note_output(const std::string& base64) {
    std::string bytes(base64.size(), '\0');
    size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(), base64.size(),
                          nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return;
    std::lock_guard lock(output_mutex);
    output_seen.append(bytes, 0, size);
    output_grew.notify_all();
}

void write_line(const Json& line) {
    std::lock_guard lock(output_mutex);
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    prepare_process();
    AppState state;
    AppHandle app;
    app.data_dir = app_data_dir_from_env();
    app.deliver = [](const std::string& name, const Json& payload) -> Result<void> {
        write_line(Json{{"event", name}, {"payload", payload}});
        if (payload.is_string()) note_output(payload.get_ref<const std::string&>());
        return {};
    };

    std::string line;
    size_t index = 0;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = parse_json(line);
        if (!parsed || !parsed->is_object()) {
            write_line(Json{{"reply", index++}, {"err", parsed ? "request is not a JSON object" : parsed.error()}});
            continue;
        }
        Json request = std::move(*parsed);
        if (auto wait = request.find("wait_output"); wait != request.end()) {
            if (!wait->is_string()) {
                write_line(Json{{"reply", index++}, {"err", "wait_output is not a text"}});
                continue;
            }
            const std::string& text = wait->get_ref<const std::string&>();
            std::unique_lock lock(output_mutex);
            bool seen = output_grew.wait_for(lock, std::chrono::minutes(1),
                                             [&] { return output_seen.find(text) != std::string::npos; });
            lock.unlock();
            if (!seen) write_line(Json{{"reply", index++}, {"err", "no output held " + Json(text).dump() + " within a minute"}});
            continue;
        }
        if (auto wait = request.find("wait_ms"); wait != request.end()) {
            if (!wait->is_number_unsigned()) {
                write_line(Json{{"reply", index++}, {"err", "wait_ms is not a whole number of milliseconds"}});
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(wait->get<uint64_t>()));
            continue;
        }
        size_t this_index = index++;
        auto command = request.find("command");
        if (command != request.end() && !command->is_string()) {
            write_line(Json{{"reply", this_index}, {"err", "command is not a string"}});
            continue;
        }
        std::string name = command == request.end() ? "" : command->get<std::string>();
        Payload payload;
        if (request.contains("bytes")) payload.is_bytes = true;
        else if (auto args = request.find("args"); args != request.end()) payload.json = std::move(*args);
        {
            std::lock_guard lock(output_mutex);
            ++replies_due;
        }
        Responder respond = [this_index](Result<Json> reply) {
            if (reply) write_line(Json{{"reply", this_index}, {"ok", *reply}});
            else write_line(Json{{"reply", this_index}, {"err", reply.error()}});
            std::lock_guard lock(output_mutex);
            --replies_due;
            replied.notify_all();
        };
        CommandCall call{name, payload, state, app, respond};
        if (!dispatch_command(call)) respond(fail(command_not_found_text(name)));
    }
    std::unique_lock lock(output_mutex);
    replied.wait(lock, [] { return replies_due == 0; });
    std::fflush(stdout);
    std::_Exit(0);
}

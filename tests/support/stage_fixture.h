// Temporary homes with stand-in agent programs, and an event log, for tests that run real stage processes.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/app_handle.h"
#include "base/json.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace tavrin::testing {

namespace fs = std::filesystem;

// Records its arguments, environment and standard input under $FAKE_RECORD, then runs $FAKE_RUN.
inline constexpr const char* fake_agent_script = R"(#!/bin/sh
if [ -n "$FAKE_RECORD" ]; then
  printf '%s\0' "$0" "$@" > "$FAKE_RECORD.args"
  env > "$FAKE_RECORD.env"
fi
if [ -z "$FAKE_KEEP_STDIN" ]; then
  cat > "${FAKE_RECORD:-/dev/null}${FAKE_RECORD:+.stdin}"
fi
eval "$FAKE_RUN"
)";

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// permissions are set on the finished file. Missing parent directories are created first, and an
// existing file is overwritten.
inline void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// A missing or unreadable file gives an empty string, because nothing can be copied out of an
// unopened buffer.
inline std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only parts that end in a NUL are kept, which matches the script's printf '%s\0'. For example,
// "a\0b\0" gives {"a", "b"}, "a\0\0" gives {"a", ""}, and text after the last NUL, as in "abc", is
// dropped.
inline std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find('\0', start)) != std::string::npos; start = at + 1) parts.push_back(text.substr(start, at - start));
    return parts;
}

// A temporary home with the stand-in agents claude, codex, aider and gemini in ~/.local/bin.
class AgentHome : public TempHome {
public:
    // The TempHome base is built first, so path() already names the new home and HOME already
    // points at it when the agents are installed.
    AgentHome() : root(path()) {
        for (const char* name : {"claude", "codex", "aider", "gemini"}) install_agent(bin() / name);
        fs::create_directories(root / "records");
    }

    fs::path bin() const { return root / ".local/bin"; }
    // The path to put in FAKE_RECORD. The script then writes name.args, name.env and, unless
    // FAKE_KEEP_STDIN is set, name.stdin next to it.
    std::string record(const std::string& name) const { return (root / "records" / name).string(); }
    void install_agent(const fs::path& path) const { write_file(path, fake_agent_script, fs::perms(0755)); }

    const fs::path root;
};

struct Event {
    std::string name;
    Json payload;
};

// Collects every event sent through its handle.
class EventLog {
public:
    // The lambda captures this, so the log must outlive every copy of the handle. Each delivery
    // appends under the lock, wakes every waiter and reports success.
    AppHandle handle() {
        AppHandle app;
        app.deliver = [this](const std::string& name, const Json& payload) -> Result<void> {
            std::lock_guard lock(mutex_);
            events_.push_back({name, payload});
            changed_.notify_all();
            return {};
        };
        return app;
    }
    // A copy taken under the lock, so callers can read it while deliveries go on.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Filters a snapshot, so the matches keep their delivery order.
    std::vector<Event> named(const std::string& name) {
        std::vector<Event> out;
        for (auto& event : events())
            if (event.name == name) out.push_back(event);
        return out;
    }
    // Waits until an event satisfies `match`; false after a generous deadline.
    bool wait_for(const std::function<bool(const Event&)>& match, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        // The predicate scans every recorded event on each wakeup, so an event delivered before
        // the call also satisfies the wait.
        return changed_.wait_for(lock, deadline, [&] {
            for (auto& event : events_)
                if (match(event)) return true;
            return false;
        });
    }
    bool wait_run_end(const std::string& run_id) {
        return wait_for([&](const Event& e) {
            // Any status other than "running" for this run ends the wait.
            return e.name == "pipeline-run-changed" && e.payload["run_id"] == run_id && e.payload["status"] != "running";
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Names beginning with a dot are skipped, which drops "." and "..". A directory that cannot be
// opened counts as 0.
inline size_t count_entries(const char* dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* entry = ::readdir(d))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}
inline size_t thread_count() { return count_entries("/proc/self/task"); }
inline size_t descriptor_count() { return count_entries("/proc/self/fd"); }

}  // namespace tavrin::testing

// Waiting in tests: for a condition, and for every child process to be gone.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace tavrin::testing {

// Polls `done` until it holds or a generous deadline passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True when the process has no child left, neither running nor a zombie.
inline bool no_children_left() {
    int status;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace tavrin::testing

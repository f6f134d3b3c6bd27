/*
 * Runs one detached thread that polls pidfds and collects each handed-over child with waitpid once
 * it has ended. On first use, reap_when_ended creates the eventfd and starts the thread. For each
 * child it appends the pidfd under the mutex and writes to the eventfd, which wakes the thread to
 * rebuild its poll list.
 */
#include "os/reaper.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace tavrin {

namespace {

struct Watched {
    pid_t pid;
    UniqueFd pidfd;
};

// Lives for the whole process: its thread never ends, so it is never destroyed.
struct Reaper {
    std::mutex mutex;
    std::vector<Watched> children;
    UniqueFd wake;
    bool running = false;

    void loop();
};

Reaper& reaper() {
    // Allocated and never freed, so the detached thread cannot touch a destroyed object at process
    // exit.
    static Reaper* instance = new Reaper;
    return *instance;
}

}  // namespace

Result<UniqueFd> open_pidfd(pid_t pid) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return fail(os_error_text(errno));
    return UniqueFd(fd);
}

namespace {

void Reaper::loop() {
    std::vector<pollfd> polled;
    for (;;) {
        polled.assign(1, pollfd{wake.get(), POLLIN, 0});
        {
            std::lock_guard lock(mutex);
            for (auto& child : children) polled.push_back(pollfd{child.pidfd.get(), POLLIN, 0});
        }
        // A failed poll, such as one interrupted by a signal, just starts the next round with a
        // rebuilt list.
        if (poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR
        // Reading the eventfd resets its counter to zero, so it stops reporting readable until the
        // next write.
        if (polled[0].revents & POLLIN) {
            uint64_t count;
            (void)!read(wake.get(), &count, sizeof count);
        }
        std::lock_guard lock(mutex);
        std::erase_if(children, [&](const Watched& child) {
            for (size_t i = 1; i < polled.size(); ++i) {
                if (polled[i].fd != child.pidfd.get() || polled[i].revents == 0) continue;
                pid_t got = waitpid(child.pid, nullptr, WNOHANG);
                // A child stays listed while waitpid returns 0, meaning it has not yet ended; it
                // is dropped once collected, or when ECHILD shows it is no longer this process's
                // child.
                return got == child.pid || (got < 0 && errno == ECHILD);
            }
            return false;
        });
    }
}

}  // namespace

Result<void> reap_when_ended(pid_t pid) {
    auto pidfd = TRY(open_pidfd(pid));
    Reaper& r = reaper();
    std::lock_guard lock(r.mutex);
    if (!r.running) {
        UniqueFd wake(eventfd(0, EFD_CLOEXEC));
        if (!wake) return fail(os_error_text(errno));
        r.wake = std::move(wake);
        try {
            // The new thread locks the mutex held here before reading children, so it waits until
            // this call has finished.
            std::thread([&r] {
                pthread_setname_np(pthread_self(), "reaper");
                r.loop();
            }).detach();
        } catch (const std::system_error& e) {
            return fail(std::string("failed to start the reaper thread: ") + e.what());
        }
        r.running = true;
    }
    r.children.push_back(Watched{pid, std::move(pidfd)});
    uint64_t one = 1;
    (void)!write(r.wake.get(), &one, sizeof one);
    return {};
}

}  // namespace tavrin

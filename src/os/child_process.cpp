#include "os/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spawn.h>

extern char** environ;

namespace tavrin {

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The application's environment with `overrides` set on top, as "NAME=value" entries.
std::vector<std::string> child_environment(const StringMap& overrides) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (!overrides.contains(std::string(name))) out.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int prepare(const Pipe& in, const Pipe& out, const Pipe& err, const std::optional<std::string>& cwd) {
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        int rc = 0;
        if (!rc) rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        if (!rc) rc = posix_spawnattr_setsigmask(&attr_, &none);
        if (!rc) rc = posix_spawnattr_setsigdefault(&attr_, &all);
        if (!rc) rc = posix_spawnattr_setpgroup(&attr_, 0);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, in.read.get(), 0);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, out.write.get(), 1);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, err.write.get(), 2);
        if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (!rc && cwd) rc = posix_spawn_file_actions_addchdir_np(&actions_, cwd->c_str());
        return rc;
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

}  // namespace

Result<Child> spawn_child(const ChildSpec& spec) {
    bool nul = has_nul(spec.program) || (spec.cwd && has_nul(*spec.cwd));
    for (const auto& arg : spec.args) nul = nul || has_nul(arg);
    for (const auto& [name, value] : spec.env) nul = nul || has_nul(name) || has_nul(value) || name.find('=') != std::string::npos;
    if (nul) return fail(os_error_text(EINVAL));

    auto in = make_pipe();
    if (!in) return fail(in.error());
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());

    SpawnSetup setup;
    if (int rc = setup.prepare(*in, *out, *err, spec.cwd)) return fail(os_error_text(rc));

    std::vector<std::string> argv_texts{spec.program};
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> env_texts = child_environment(spec.env);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    pid_t pid = -1;
    // glibc reports a failed exec or chdir of the child here, synchronously.
    int rc = ::posix_spawnp(&pid, spec.program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
    if (rc != 0) return fail(os_error_text(rc));

    Child child;
    child.pid = pid;
    child.stdin_fd = std::move(in->write);
    child.stdout_fd = std::move(out->read);
    child.stderr_fd = std::move(err->read);
    if (auto made = set_nonblocking(child.stdin_fd); !made) {
        kill_child_group(pid);
        (void)wait_child(pid);
        return fail(made.error());
    }
    return child;
}

Result<std::optional<int>> try_wait_child(pid_t pid) {
    int status = 0;
    pid_t got = retry_interrupted([&] { return ::waitpid(pid, &status, WNOHANG); });
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return std::optional<int>();
    return std::optional<int>(status);
}

Result<int> wait_child(pid_t pid) {
    int status = 0;
    pid_t got = retry_interrupted([&] { return ::waitpid(pid, &status, 0); });
    if (got < 0) return fail(os_error_text(errno));
    return status;
}

void kill_child_group(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

Result<std::optional<size_t>> read_within(const Fd& fd, char* buffer, size_t size, int timeout_ms) {
    pollfd item{fd.get(), POLLIN, 0};
    auto ready = poll_fds({&item, 1}, timeout_ms);
    if (!ready) return fail(ready.error());
    if (*ready == 0) return std::optional<size_t>();
    return read_available(fd, buffer, size);
}

Result<CapturedRun> run_captured(const ChildSpec& spec) {
    auto child = spawn_child(spec);
    if (!child) return fail(child.error());
    child->stdin_fd = Fd();

    CapturedRun run;
    pollfd items[2] = {{child->stdout_fd.get(), POLLIN, 0}, {child->stderr_fd.get(), POLLIN, 0}};
    char buffer[8192];
    int open_streams = 2;
    while (open_streams > 0) {
        auto ready = poll_fds(items, -1);
        if (!ready) break;
        if (*ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (items[i].fd < 0 || items[i].revents == 0) continue;
            auto n = read_available(i == 0 ? child->stdout_fd : child->stderr_fd, buffer, sizeof buffer);
            if (n && !*n) continue;
            if (!n || **n == 0) {
                items[i].fd = -1;
                --open_streams;
            } else if (i == 0) {
                run.out.append(buffer, **n);
            }
        }
    }
    child->stdout_fd = Fd();
    child->stderr_fd = Fd();
    auto status = wait_child(child->pid);
    if (!status) return fail(status.error());
    run.wait_status = *status;
    return run;
}

}  // namespace tavrin

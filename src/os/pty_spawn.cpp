#include "os/pty_spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "os/fd_io.h"
#include "os/reaper.h"

extern char** environ;

namespace tavrin {

namespace {

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_executable_file(const std::string& path) { return is_file(path) && access(path.c_str(), X_OK) == 0; }

std::string child_home(const EnvMap& env) {
    if (auto it = env.find("HOME"); it != env.end()) return it->second;
    if (auto entry = current_user_entry()) return entry->home;
    return "/";
}

Result<std::string> resolve_program(const std::string& program, const std::string& dir, const EnvMap& env) {
    if (program.starts_with('/')) return program;
    if (std::string candidate = dir + "/" + program; !program.empty() && is_file(candidate)) return candidate;
    if (auto it = env.find("PATH"); it != env.end() && !program.empty()) {
        std::string_view rest = it->second;
        while (true) {
            size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            // An empty entry would mean the application's own working directory; it is skipped.
            if (!entry.empty()) {
                std::string candidate = std::string(entry) + "/" + program;
                if (is_executable_file(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return fail("Unable to spawn " + program + " because it doesn't exist on the filesystem and was not found in PATH");
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

[[noreturn]] void report_and_exit(int report) {
    int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(int slave, int report, const char* dir, const char* path, char** argv, char** envp) {
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) report_and_exit(report);
    for (int stream = 0; stream <= 2; ++stream)
        if (dup2(slave, stream) < 0) report_and_exit(report);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // fails harmlessly for KILL and STOP
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors opened elsewhere without close-on-exec must not reach the program either.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) report_and_exit(report);
    if (chdir(dir) < 0) report_and_exit(report);
    execve(path, argv, envp);
    report_and_exit(report);
}

}  // namespace

EnvMap base_environment() {
    EnvMap env;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

std::optional<PasswdEntry> current_user_entry() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return PasswdEntry{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
}

Result<pid_t> spawn_on_terminal(const CommandSpec& spec, const UniqueFd& slave) {
    std::string dir = is_directory(spec.cwd) ? spec.cwd : child_home(spec.env);
    auto path = resolve_program(spec.program, dir, spec.env);
    if (!path) return fail(path.error());

    std::vector<std::string> args = spec.args;
    std::vector<std::string> env_texts;
    env_texts.reserve(spec.env.size());
    for (auto& [key, value] : spec.env) env_texts.push_back(key + "=" + value);
    std::vector<char*> argv = pointers_to(args);
    std::vector<char*> envp = pointers_to(env_texts);

    auto report = make_pipe();
    if (!report) return fail(report.error());

    // No handler of the application may run in the child before its dispositions are reset.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = fork();
    if (pid == 0) exec_child(slave.get(), report->write.get(), dir.c_str(), path->c_str(), argv.data(), envp.data());
    int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return fail(os_error_text(fork_error));
    report->write.reset();

    int child_error = 0;
    auto reported = read_some(report->read, reinterpret_cast<char*>(&child_error), sizeof child_error);
    if (reported && *reported > 0) {
        retry_interrupted([&] { return waitpid(pid, nullptr, 0); });
        return fail(os_error_text(child_error));
    }
    if (auto reaping = reap_when_ended(pid); !reaping) {
        kill(pid, SIGKILL);
        retry_interrupted([&] { return waitpid(pid, nullptr, 0); });
        return fail(reaping.error());
    }
    return pid;
}

}  // namespace tavrin

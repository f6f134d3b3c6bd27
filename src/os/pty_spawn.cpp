/*
 * Starts a program on a terminal slave. It picks the working directory, resolves the program file
 * and reads the slave's device name. It then calls spawn with these as a new session leader and
 * hands the child to the reaper. current_user_entry supplies the fallback home directory from the
 * user database.
 */
#include "os/pty_spawn.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/fd_io.h"
#include "os/files.h"
#include "os/reaper.h"

namespace tavrin {

namespace {

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string child_home(const EnvMap& env) {
    if (auto it = env.find("HOME"); it != env.end()) return it->second;
    if (auto entry = current_user_entry()) return entry->home;
    return "/";
}

Result<std::string> resolve_program(const std::string& program, const std::string& dir, const EnvMap& env) {
    // A relative name is tried in the child's directory first: for ls in /home/u, /home/u/ls is
    // used if it exists and is not a directory; otherwise PATH is searched.
    if (std::string candidate = dir + "/" + program; !program.empty() && !program.starts_with('/') && is_file(candidate))
        return candidate;
    if (auto found = find_on_path(program, env)) return found;
    return fail("Unable to spawn " + program + " because it doesn't exist on the filesystem and was not found in PATH");
}

Result<std::string> terminal_path(const UniqueFd& slave) {
    char name[256];
    // ttyname_r returns the error number itself rather than setting errno.
    if (int rc = ttyname_r(slave.get(), name, sizeof name)) return fail(os_error_text(rc));
    return std::string(name);
}

}  // namespace

std::optional<PasswdEntry> current_user_entry() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no size hint, and 4096 bytes are used then; the buffer
    // doubles on each ERANGE until the entry fits.
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return PasswdEntry{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
}

Result<pid_t> spawn_on_terminal(const SpawnSpec& spec, const UniqueFd& slave) {
    std::string dir = spec.cwd && directory_exists(*spec.cwd) ? *spec.cwd : child_home(spec.env);
    auto path = TRY(resolve_program(spec.path, dir, spec.env));
    auto terminal = TRY(terminal_path(slave));
    auto child = TRY(spawn({.path = std::move(path),
                            .argv = spec.argv,
                            .env = spec.env,
                            .cwd = dir,
                            .streams = Streams::terminal,
                            .terminal = std::move(terminal),
                            .leader = Leader::session}));
    if (auto reaping = reap_when_ended(child.pid); !reaping) {
        // When the reaper cannot take the child, it is killed and waited for here, so it leaves no
        // zombie.
        kill(child.pid, SIGKILL);
        retry_interrupted([&] { return waitpid(child.pid, nullptr, 0); });
        return fail(reaping.error());
    }
    return child.pid;
}

}  // namespace tavrin

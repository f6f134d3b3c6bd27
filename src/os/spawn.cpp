#include "os/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "os/fd_io.h"

extern char** environ;

namespace tavrin {

namespace {

// The names set_for_this_process set: written before other threads start, only read after.
std::set<std::string, std::less<>>& own_variables() {
    static std::set<std::string, std::less<>> names;
    return names;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool has_bad_text(const SpawnSpec& spec) {
    bool bad = has_nul(spec.path) || has_nul(spec.terminal) || (spec.cwd && has_nul(*spec.cwd));
    for (const auto& arg : spec.argv) bad = bad || has_nul(arg);
    for (const auto& [name, value] : spec.env) bad = bad || has_nul(name) || has_nul(value) || name.contains('=');
    return bad;
}

// Pointers to the texts as C strings, ended by a null pointer; valid while `texts` is unchanged.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// posix_spawn's attributes and file actions for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // `pipes` are the standard input, output and error pipes for Streams::pipes. glibc makes the new session
    // before it runs the file actions, so the terminal opened here without O_NOCTTY becomes the controlling one.
    int prepare(const SpawnSpec& spec, const Pipe* pipes) {
        sigset_t none, all;
        sigemptyset(&none);
        // Every bit: sigfillset leaves out the two signals glibc keeps for itself, which posix_spawn would then
        // leave ignored in the child and in everything it starts.
        std::memset(&all, 0xff, sizeof all);
        short leader = spec.leader == Leader::session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
        int rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | leader);
        if (!rc) rc = posix_spawnattr_setsigmask(&attr_, &none);
        if (!rc) rc = posix_spawnattr_setsigdefault(&attr_, &all);
        if (!rc) rc = posix_spawnattr_setpgroup(&attr_, 0);
        if (spec.streams == Streams::pipes) {
            if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, pipes[0].read.get(), 0);
            if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, pipes[1].write.get(), 1);
            if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, pipes[2].write.get(), 2);
        } else if (spec.streams == Streams::terminal) {
            if (!rc) rc = posix_spawn_file_actions_addopen(&actions_, 0, spec.terminal.c_str(), O_RDWR, 0);
            if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, 0, 1);
            if (!rc) rc = posix_spawn_file_actions_adddup2(&actions_, 0, 2);
        }
        if (!rc && spec.cwd) rc = posix_spawn_file_actions_addchdir_np(&actions_, spec.cwd->c_str());
        if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        return rc;
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<Spawned> spawn(const SpawnSpec& spec) {
    if (has_bad_text(spec)) return fail(os_error_text(EINVAL));
    Pipe pipes[3];
    if (spec.streams == Streams::pipes)
        for (Pipe& pipe : pipes) pipe = TRY(make_pipe());

    SpawnSetup setup;
    if (int rc = setup.prepare(spec, pipes)) return fail(os_error_text(rc));

    std::vector<std::string> args = spec.argv;
    std::vector<std::string> env_texts;
    env_texts.reserve(spec.env.size());
    for (const auto& [name, value] : spec.env) env_texts.push_back(name + "=" + value);
    std::vector<char*> argv = pointers_to(args);
    std::vector<char*> envp = pointers_to(env_texts);

    Spawned child;
    // glibc reports a failed exec, open or change of directory in the child here, once the child has exec'd or
    // ended; the application's memory is shared with it until then, not copied.
    if (int rc = posix_spawn(&child.pid, spec.path.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data()))
        return fail(os_error_text(rc));
    child.stdin_fd = std::move(pipes[0].write);
    child.stdout_fd = std::move(pipes[1].read);
    child.stderr_fd = std::move(pipes[2].read);
    return child;
}

EnvMap base_environment() {
    EnvMap env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text = *entry;
        size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0 || own_variables().contains(text.substr(0, eq))) continue;
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

void set_for_this_process(const std::string& name, const std::string& value) {
    if (getenv(name.c_str())) return;
    setenv(name.c_str(), value.c_str(), 1);
    own_variables().insert(name);
}

Result<std::string> find_on_path(const std::string& program, const EnvMap& env) {
    if (program.contains('/')) return program;
    auto it = env.find("PATH");
    if (program.empty() || it == env.end()) return fail(os_error_text(ENOENT));
    std::string_view rest = it->second;
    while (true) {
        size_t colon = rest.find(':');
        if (std::string_view entry = rest.substr(0, colon); !entry.empty()) {
            std::string candidate = std::string(entry) + "/" + program;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return fail(os_error_text(ENOENT));
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace tavrin

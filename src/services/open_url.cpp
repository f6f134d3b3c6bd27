#include "services/open_url.h"

#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "os/reaper.h"

extern char** environ;

namespace tavrin {

namespace {

// NUL as well: the address is handed on as a C string, which would end there.
constexpr std::string_view forbidden_characters("\n\r\"$'();<>\\`|\0", 14);

bool has_allowed_prefix(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://localhost") || url.starts_with("http://127.0.0.1");
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Starts the program found on PATH with its own session, default signal handling and only the standard
// streams; the exec failure comes back as the result.
Result<pid_t> spawn_detached(const char* program, const std::string& argument) {
    SpawnSetup setup;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    int err = posix_spawnp(&pid, program, &setup.actions, &setup.attributes, argv, environ);
    if (err != 0) return fail(os_error_text(err));
    return pid;
}

Result<void> start_xdg_open(const std::string& url) {
    auto pid = TRY(spawn_detached("xdg-open", url));
    // xdg-open is running either way; should the reaper refuse it, only its exit status is lost.
    (void)reap_when_ended(pid);
    return {};
}

}  // namespace

Result<void> open_url(const std::string& url) {
    if (!has_allowed_prefix(url)) return fail("Blocked: only https:// and http://localhost URLs are allowed");
    if (url.find_first_of(forbidden_characters) != std::string::npos)
        return fail("Blocked: URL contains invalid characters");
    return start_xdg_open(url);
}

Result<void> open_link(const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return fail("Blocked: only http:// and https:// links are opened");
    if (std::ranges::any_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return fail("Blocked: URL contains control characters");
    return start_xdg_open(url);
}

}  // namespace tavrin

#include "services/open_url.h"

#include <algorithm>
#include <string_view>

#include "os/reaper.h"
#include "os/spawn.h"
#include "text/uri.h"

namespace tavrin {

namespace {

// NUL as well: the address is handed on as a C string, which would end there.
constexpr std::string_view forbidden_characters("\n\r\"$'();<>\\`|\0", 14);

bool has_allowed_prefix(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://localhost") || url.starts_with("http://127.0.0.1");
}

// The prefix alone lets "http://localhost.example.com" and "http://127.0.0.1@example.com" through: the parsed
// address must be https to some host, or http to exactly one of the loopback names, and carry no user info.
bool names_allowed_host(const std::string& url) {
    auto uri = parse_uri(url);
    if (!uri || uri->userinfo) return false;
    if (uri->scheme == "https") return !uri->host.empty();
    return uri->scheme == "http" && (uri->host == "localhost" || uri->host == "127.0.0.1");
}

// xdg-open from PATH in a session of its own, with the application's standard streams.
Result<void> start_xdg_open(const std::string& url) {
    EnvMap env = base_environment();
    auto path = TRY(find_on_path("xdg-open", env));
    auto child = TRY(spawn({.path = std::move(path),
                            .argv = {"xdg-open", url},
                            .env = std::move(env),
                            .cwd = std::nullopt,
                            .streams = Streams::inherit,
                            .terminal = {},
                            .leader = Leader::session}));
    // xdg-open is running either way; should the reaper refuse it, only its exit status is lost.
    (void)reap_when_ended(child.pid);
    return {};
}

}  // namespace

Result<void> open_url(const std::string& url) {
    constexpr std::string_view not_allowed = "Blocked: only https:// and http://localhost URLs are allowed";
    if (!has_allowed_prefix(url)) return fail(std::string(not_allowed));
    if (url.find_first_of(forbidden_characters) != std::string::npos)
        return fail("Blocked: URL contains invalid characters");
    if (!names_allowed_host(url)) return fail(std::string(not_allowed));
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

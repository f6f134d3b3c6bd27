#include "services/oauth_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "os/fd_io.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view callback_path = "/auth/callback";
constexpr size_t max_request_bytes = 4096;
// Connections open at once; further ones wait in the listener's backlog.
constexpr size_t max_open_connections = 32;

constexpr std::string_view not_found_reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr std::string_view success_page =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><title>Tavrin Auth</title>\n"
    "<style>body{font-family:system-ui;display:flex;justify-content:center;align-items:center;height:100vh;margin:0;"
    "background:#0a0a0f;color:#f9fafb}\n"
    ".card{text-align:center;padding:40px;border-radius:12px;background:#16161e;border:1px solid #2a2a3a}\n"
    "h1{font-size:20px;margin-bottom:8px}p{color:#9ca3af;font-size:14px}</style>\n"
    "</head>\n"
    "<body><div class=\"card\"><h1>Authentication complete</h1><p>You can close this tab and return to Tavrin.</p>"
    "</div></body>\n"
    "</html>";

constexpr std::string_view failure_page =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><title>Tavrin Auth</title>\n"
    "<style>body{font-family:system-ui;display:flex;justify-content:center;align-items:center;height:100vh;margin:0;"
    "background:#0a0a0f;color:#f9fafb}\n"
    ".card{text-align:center;padding:40px;border-radius:12px;background:#16161e;border:1px solid #3a2020}\n"
    "h1{font-size:20px;margin-bottom:8px;color:#ef4444}p{color:#9ca3af;font-size:14px}</style>\n"
    "</head>\n"
    "<body><div class=\"card\"><h1>Authentication failed</h1><p>Something went wrong. Please close this tab and try "
    "again in Tavrin.</p></div></body>\n"
    "</html>";

Result<UniqueFd> listen_on_loopback() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return fail(os_error_text(errno));
    int on = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail(os_error_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(os_error_text(errno));
    if (::listen(listener.get(), 128) != 0) return fail(os_error_text(errno));
    return listener;
}

Result<uint16_t> local_port(const UniqueFd& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(os_error_text(errno));
    return ntohs(address.sin_port);
}

// A pending connection, or none when nothing is waiting.
Result<std::optional<UniqueFd>> accept_connection(const UniqueFd& listener) {
    int fd = retry_interrupted([&] { return ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); });
    if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return fail(os_error_text(errno));
}

// One read of what has arrived; none when nothing has yet.
Result<std::optional<std::string>> read_once(const UniqueFd& socket, size_t limit) {
    std::string bytes(limit, '\0');
    std::optional<size_t> n = TRY(read_available(socket, bytes.data(), bytes.size()));
    if (!n) return std::optional<std::string>();
    bytes.resize(*n);
    return std::optional<std::string>(std::move(bytes));
}

// Best effort: the browser may already have gone.
void send_all(const UniqueFd& socket, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = retry_interrupted([&] { return ::send(socket.get(), data.data(), data.size(), MSG_NOSIGNAL); });
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

std::string page_reply(std::string_view page) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(page);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The second word of the request line, empty when there is none.
std::string_view request_target(std::string_view request) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t start = 0;
    for (int word = 0; word < 2; ++word) {
        while (start < line.size() && is_blank(line[start])) ++start;
        size_t end = start;
        while (end < line.size() && !is_blank(line[end])) ++end;
        if (word == 1) return line.substr(start, end - start);
        start = end;
    }
    return {};
}

int hex_digit(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// "+" is a blank; "%" with up to two following characters is the character of that hexadecimal code,
// or nothing when they are not hexadecimal.
std::string decode_query_value(std::string_view value) {
    std::string out;
    size_t pos = 0;
    while (pos < value.size()) {
        char32_t c = next_code_point(value, pos);
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            char32_t code = 0;
            bool hex = true;
            size_t taken = 0;
            for (; taken < 2 && pos < value.size(); ++taken) {
                int digit = hex_digit(next_code_point(value, pos));
                if (digit < 0) hex = false;
                else code = code * 16 + static_cast<char32_t>(digit);
            }
            if (hex && taken > 0) append_utf8(out, code);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

std::string_view request_path(std::string_view request) {
    std::string_view target = request_target(request);
    return target.substr(0, target.find('?'));
}

struct Connection {
    UniqueFd socket;
    std::chrono::steady_clock::time_point expires;
};

// What one request gives the wait: nothing for another path, a refusal for a callback that is not ours
// (the wait goes on), or the outcome of ours, which ends it.
struct Served {
    enum Kind { other, refused, ours } kind = other;
    Result<std::string> outcome = std::string();
};

// Only a callback that carries our state may end the wait: anyone on the machine can reach the listener, and
// a forged callback must not cut the user's sign-in short.
Served serve_request(const UniqueFd& connection, std::string_view bytes, const std::string& expected_state) {
    std::string request = lossy_utf8(bytes);
    if (request_path(request) != callback_path) {
        send_all(connection, not_found_reply);
        return {};
    }
    if (bytes.size() == max_request_bytes && bytes.find('\n') == std::string_view::npos) {
        // The request line goes on past what was read: its parameters, the state among them, would be cut.
        send_all(connection, page_reply(failure_page));
        return {Served::refused, fail("OAuth callback request is longer than " + std::to_string(max_request_bytes) +
                                      " bytes")};
    }
    auto state = query_param(request, "state");
    if (!state || *state != expected_state) {
        send_all(connection, page_reply(failure_page));
        return {Served::refused, fail("OAuth state mismatch \u2014 possible CSRF attack")};
    }
    if (auto error = query_param(request, "error")) {
        std::string description = query_param(request, "error_description").value_or("");
        send_all(connection, page_reply(failure_page));
        return {Served::ours, fail("OAuth denied: " + *error + " " + description)};
    }
    auto code = query_param(request, "code");
    send_all(connection, page_reply(success_page));
    if (!code) return {Served::ours, fail("No code parameter in callback")};
    return {Served::ours, std::move(*code)};
}

}  // namespace

std::optional<std::string> query_param(std::string_view request, std::string_view name) {
    std::string_view target = request_target(request);
    size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    for (;;) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
            std::string decoded = decode_query_value(piece.substr(name.size() + 1));
            if (!decoded.empty()) return decoded;
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

Result<std::string> wait_for_oauth_callback(const AppHandle& app, const std::string& expected_state,
                                            std::chrono::milliseconds deadline, std::chrono::milliseconds idle_limit) {
    using clock = std::chrono::steady_clock;
    auto listener = listen_on_loopback();
    if (!listener) return fail("Bind failed: " + listener.error());
    auto port = local_port(*listener);
    if (!port) return fail("Failed to get local addr: " + port.error());
    if (auto sent = emit(app, "oauth-server-ready", *port); !sent)
        return fail("Failed to emit port event: " + sent.error());
    if (auto made = set_nonblocking(*listener); !made) return fail("set_nonblocking failed: " + made.error());

    const auto started = clock::now();
    // The last callback refused: its reason ends the wait at the deadline in place of the time-out.
    std::optional<std::string> refusal;
    // Several connections are read side by side, so one that sends nothing (a browser's preconnect, say) holds up
    // no other; each is closed when its time passes without a word, or when reading it fails.
    std::vector<Connection> connections;
    std::vector<pollfd> ready;
    for (;;) {
        auto now = clock::now();
        // The text names the command's deadline, oauth_callback_deadline; a caller passing another gets it too.
        if (now - started > deadline) return fail(refusal.value_or("OAuth callback timed out (60s)"));
        std::erase_if(connections, [&](const Connection& c) { return c.expires <= now; });

        ready.assign(1, pollfd{listener->get(), short(connections.size() < max_open_connections ? POLLIN : 0), 0});
        auto wake = started + deadline;
        for (const Connection& c : connections) {
            ready.push_back(pollfd{c.socket.get(), POLLIN, 0});
            wake = std::min(wake, c.expires);
        }
        // Rounded up, so that the deadline has passed when poll returns for it.
        auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now) + std::chrono::milliseconds(1);
        if (auto polled = poll_fds(ready, static_cast<int>(timeout.count())); !polled)
            return fail("Accept failed: " + polled.error());

        // Connections in the order they came: the first callback read wins.
        for (size_t i = 0; i < connections.size(); ++i) {
            if (!ready[i + 1].revents) continue;
            UniqueFd& socket = connections[i].socket;
            auto bytes = read_once(socket, max_request_bytes);
            if (bytes && !*bytes) continue;  // nothing yet
            if (bytes) {
                Served served = serve_request(socket, **bytes, expected_state);
                if (served.kind == Served::ours) return std::move(served.outcome);
                if (served.kind == Served::refused) refusal = std::move(served.outcome).error();
            }
            socket.reset();  // answered, or the read failed: closed, and the wait goes on
        }
        std::erase_if(connections, [](const Connection& c) { return !c.socket; });

        if (ready[0].revents) {
            while (connections.size() < max_open_connections) {
                auto accepted = accept_connection(*listener);
                if (!accepted) return fail("Accept failed: " + accepted.error());
                if (!*accepted) break;
                connections.push_back(Connection{std::move(**accepted), clock::now() + idle_limit});
            }
        }
    }
}

void start_oauth_server(const AppHandle& app, std::string expected_state, Responder respond) {
    if (expected_state.empty()) {
        respond(fail("expected_state must not be empty"));
        return;
    }
    auto serve = [](AppHandle app, std::string expected_state, Responder respond) {
        auto code = wait_for_oauth_callback(app, expected_state, oauth_callback_deadline);
        if (code) respond(Json(std::move(*code)));
        else respond(fail(std::move(code).error()));
    };
    try {
        // The arguments are copied before the thread starts, so respond is still ours if starting fails.
        std::thread(serve, app, std::move(expected_state), respond).detach();
    } catch (const std::system_error& e) {
        respond(fail(os_error_text(e.code().value())));
    }
}

}  // namespace tavrin

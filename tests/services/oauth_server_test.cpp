/*
 * Tests the loopback OAuth callback listener, its query parsing, and the start_oauth_server
 * command, both through the dispatcher and through the invoke binary. Most tests use Server, which
 * starts wait_for_oauth_callback on its own thread and learns the listening port from the single
 * "oauth-server-ready" event that deliver receives. Each request goes over its own raw loopback
 * socket and is read until the server closes it. The whole reply is then compared byte for byte
 * with the fixed 404, success or failure response. A Server is good for one wait: its result
 * future resolves once, when an accepted callback or the deadline ends the wait.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "api/dispatcher.h"
#include "services/oauth_server.h"

using namespace tavrin;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Puts "\n" only between elements and adds none at the end, so {"a","b"} becomes "a\nb" and an
// empty list becomes "".
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// The head shared by both pages; its length counts toward both fixed page sizes checked below.
const std::string head_lines =
    join_lines({"<!DOCTYPE html>", "<html>", "<head><title>Tavrin Auth</title>",
                "<style>body{font-family:system-ui;display:flex;justify-content:center;align-items:center;height:100vh;"
                "margin:0;background:#0a0a0f;color:#f9fafb}"});

// The exact body expected for an accepted callback, including one with no usable code.
const std::string success_page = join_lines({
    head_lines,
    ".card{text-align:center;padding:40px;border-radius:12px;background:#16161e;border:1px solid #2a2a3a}",
    "h1{font-size:20px;margin-bottom:8px}p{color:#9ca3af;font-size:14px}</style>",
    "</head>",
    "<body><div class=\"card\"><h1>Authentication complete</h1><p>You can close this tab and return to Tavrin.</p>"
    "</div></body>",
    "</html>",
});

// Differs from the success page only in the card border colour, the red heading and the text.
const std::string failure_page = join_lines({
    head_lines,
    ".card{text-align:center;padding:40px;border-radius:12px;background:#16161e;border:1px solid #3a2020}",
    "h1{font-size:20px;margin-bottom:8px;color:#ef4444}p{color:#9ca3af;font-size:14px}</style>",
    "</head>",
    "<body><div class=\"card\"><h1>Authentication failed</h1><p>Something went wrong. Please close this tab and try "
    "again in Tavrin.</p></div></body>",
    "</html>",
});

// Content-Length is the page's byte count, and Connection: close means the server closes after
// replying, which is what lets read_to_end stop.
std::string page_reply(const std::string& page) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Holds a multibyte em dash, so its byte length is larger than its character count.
const std::string mismatch = "OAuth state mismatch \u2014 possible CSRF attack";

// Connects to the loopback address and sets a 15 second receive timeout, so a server that never
// answers makes the read fail instead of hanging the test.
int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // EXPECT rather than ASSERT, because ASSERT macros can only be used in functions returning
    // void.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Loops because send may write only part of the data; MSG_NOSIGNAL turns a peer that has closed
// into an error instead of SIGPIPE.
void send_text(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // On failure this returns from send_text only; the calling test goes on.
        ASSERT_GT(n, 0);
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Reads until end of stream, an error or the receive timeout, and then closes fd, so callers must
// not close it again.
std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// One request on its own connection; the whole answer.
std::string round_trip(uint16_t port, std::string_view request) {
    int fd = connect_to(port);
    send_text(fd, request);
    return read_to_end(fd);
}

// Builds a minimal request with only a Host header and a blank line; the method defaults to GET.
std::string request_for(std::string_view target, std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The wait on a thread of its own, with the announced port.
struct Server {
    // Set by deliver with the announced port; a second set_value would throw, so each Server
    // expects exactly one announcement.
    std::promise<uint16_t> announced;
    // Must be declared after announced, because members are initialised in declaration order and
    // this one calls announced.get_future().
    std::future<uint16_t> port_future = announced.get_future();
    // Written by deliver on the wait thread; tests read it only after port() has returned, which
    // happens after the push.
    std::vector<Json> events;
    AppHandle app;
    // Declared last, so it is destroyed first, and the future from std::async blocks in its
    // destructor until the wait returns, which keeps app, events and announced alive while the
    // wait thread still uses them.
    std::future<Result<std::string>> result;

    explicit Server(std::string state = "S", std::chrono::milliseconds deadline = oauth_callback_deadline,
                    std::chrono::milliseconds idle_limit = oauth_connection_idle_limit) {
        // Records each event as a two-element array [name, payload] and publishes the payload as
        // the port.
        app.deliver = [this](const std::string& name, const Json& payload) -> Result<void> {
            events.push_back(Json{name, payload});
            announced.set_value(payload.get<uint16_t>());
            return {};
        };
        // state and the limits are captured by value, so the task does not depend on constructor
        // arguments that go away when the constructor returns.
        result = std::async(std::launch::async, [this, state, deadline, idle_limit] {
            return wait_for_oauth_callback(app, state, deadline, idle_limit);
        });
    }
    // Blocks until the port is announced; a future can be read only once, so port() may be called
    // once per Server.
    uint16_t port() { return port_future.get(); }
};

}  // namespace

// Pins the exact byte lengths of the replies, so any change to the page text shows up here first.
TEST(OAuthServer, PagesHaveTheirFixedSizes) {
    EXPECT_EQ(success_page.size(), 514u);
    EXPECT_EQ(failure_page.size(), 550u);
    EXPECT_EQ(not_found.size(), 64u);
}

// Only the exact path /auth/callback is served: a trailing slash or any other path gets the 404,
// and the wait keeps going until a real callback arrives.
TEST(OAuthServer, OtherPathsGet404AndALaterCallbackIsServed) {
    Server server;
    uint16_t port = server.port();
    ASSERT_EQ(server.events.size(), 1u);
    // The ready event carries the port as its payload, and it is the only event sent.
    EXPECT_EQ(server.events[0], Json({"oauth-server-ready", port}));
    EXPECT_EQ(round_trip(port, request_for("/")), not_found);
    EXPECT_EQ(round_trip(port, request_for("/auth/callback/?code=x&state=S")), not_found);
    EXPECT_EQ(round_trip(port, request_for("/favicon.ico")), not_found);
    EXPECT_EQ(round_trip(port, request_for("/auth/callback?code=the-code&state=S")), page_reply(success_page));
    auto result = server.result.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "the-code");
}

// Covers which parameter wins and how values decode: a non-empty code wins over error, an empty
// error is ignored, the first non-empty value of a repeated parameter is used, and invalid raw
// UTF-8 becomes U+FFFD. A request with no line end is still read. A missing or empty code still
// gets the success page, but the result is a failure.
TEST(OAuthServer, CallbackOutcomes) {
    struct Case {
        std::string request;
        // A reference to the namespace-level page constants, which outlive the array.
        const std::string& page;
        Result<std::string> outcome;
    } cases[] = {
        {request_for("/auth/callback?code=c1&state=S", "POST"), success_page, "c1"},
        {request_for("/auth/callback?error=access_denied&state=S"), failure_page, fail("OAuth denied: access_denied ")},
        {request_for("/auth/callback?error=access_denied&error_description=User+said+no%21&state=S"), failure_page,
         fail("OAuth denied: access_denied User said no!")},
        {request_for("/auth/callback?error_description=odd&code=c2&state=S"), success_page, "c2"},
        {request_for("/auth/callback?error=&code=c3&state=S"), success_page, "c3"},
        {request_for("/auth/callback?state=S"), success_page, fail("No code parameter in callback")},
        {request_for("/auth/callback?code=&state=S"), success_page, fail("No code parameter in callback")},
        {request_for("/auth/callback?state=&state=S&code=c4"), success_page, "c4"},
        {request_for("/auth/callback?code=&code=second&state=S&code=third"), success_page, "second"},
        {request_for("/auth/callback?code=a+b%2Fc%2fd&state=S"), success_page, "a b/c/d"},
        {"GET /auth/callback?code=\xff\xfeok\xc3&state=S HTTP/1.1\r\n\r\n", success_page, "\uFFFD\uFFFDok\uFFFD"},
        {"GET /auth/callback?code=no-line-end&state=S", success_page, "no-line-end"},
    };
    // A fresh Server for each case, because an accepted callback ends the wait and closes the
    // listener.
    for (const Case& c : cases) {
        Server server;
        EXPECT_EQ(round_trip(server.port(), c.request), page_reply(c.page)) << c.request;
        auto result = server.result.get();
        EXPECT_EQ(result, c.outcome) << c.request;
    }
}

// Anyone on the machine can reach the listener: a callback without our state gets the failure page and the
// wait goes on, so the browser's own callback still arrives.
TEST(OAuthServer, CallbacksWithoutOurStateAreRefusedAndOursIsStillServed) {
    // Each of these lacks an exact, case-sensitive match of state S: wrong, longer, lower-case,
    // missing, empty, "S " from the encoded space, or an error callback without state. The last
    // one is longer than the read limit. All get the failure page without ending the wait.
    const std::string hostile[] = {
        request_for("/auth/callback?code=forged&state=wrong"),
        request_for("/auth/callback?code=forged&state=S2"),
        request_for("/auth/callback?code=forged&state=s"),
        request_for("/auth/callback?code=forged"),
        request_for("/auth/callback?code=forged&state="),
        request_for("/auth/callback"),
        request_for("/auth/callback?error=access_denied"),
        request_for("/auth/callback?error=access_denied&state=wrong"),
        request_for("/auth/callback?error=access_denied&error_description=no&state=S%20", "POST"),
        "GET /auth/callback?error=x&state=" + std::string(4096, 'S'),
    };
    struct Ours {
        std::string request;
        const std::string& page;
        Result<std::string> outcome;
    } ours[] = {
        {request_for("/auth/callback?code=the-code&state=S"), success_page, "the-code"},
        {request_for("/auth/callback?error=access_denied&state=S"), failure_page, fail("OAuth denied: access_denied ")},
    };
    // Our callback comes after every refused one, and both a code and a denial from our state
    // still end the wait.
    for (const Ours& o : ours) {
        Server server;
        uint16_t port = server.port();
        for (const std::string& request : hostile)
            EXPECT_EQ(round_trip(port, request), page_reply(failure_page)) << request.substr(0, 80);
        EXPECT_EQ(round_trip(port, o.request), page_reply(o.page)) << o.request;
        EXPECT_EQ(server.result.get(), o.outcome) << o.request;
    }
}

// A callback refused during the wait names what was wrong with it when the deadline ends the wait.
TEST(OAuthServer, TheDeadlineAfterARefusedCallbackGivesItsReason) {
    // The expected reason is the most recent refusal: a state mismatch, even for an error
    // callback, or the length limit for an over-long request line.
    struct Case {
        std::string request;
        std::string outcome;
    } cases[] = {
        {request_for("/auth/callback?code=good&state=wrong"), mismatch},
        {request_for("/auth/callback?error=access_denied"), mismatch},
        {"GET /auth/callback?state=S&code=" + std::string(4096, 'c'), "OAuth callback request is longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        // Sent while the port is announced, before the wait starts, so it is read long before the deadline.
        int client = -1;
        // A plain AppHandle is used here so the request can be sent from inside deliver.
        AppHandle app;
        // Runs during the announcement, before the wait loop starts listening for requests, so the
        // request is already queued when the loop begins and is refused long before the 2 s
        // deadline.
        app.deliver = [&](const std::string&, const Json& payload) -> Result<void> {
            client = connect_to(payload.get<uint16_t>());
            send_text(client, c.request);
            return {};
        };
        // Called directly on the test thread; it blocks until the 2 s deadline ends the wait.
        auto result = wait_for_oauth_callback(app, "S", 2s);
        // By now the server has replied and closed, so this read ends at once.
        EXPECT_EQ(read_to_end(client), page_reply(failure_page)) << c.outcome;
        EXPECT_EQ(result, fail(c.outcome));
    }
}

// query_param reads only the first line of the request. "+" becomes a space. A %XX escape decodes
// with either case of hex, and each decoded byte becomes the character with that code point, so
// %C3%A9 gives Ã© in UTF-8, not é. An invalid escape is dropped with the two characters after it,
// é counting as one, so %éz leaves nothing and %ézq leaves q. An empty value counts as absent,
// names must match whole, the first match wins, and a value may contain "=".
TEST(OAuthServer, QueryParamDecoding) {
    struct Case {
        const char* target;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"/cb?a=1+2", "a", "1 2"},
        {"/cb?a=%41%2f%2F", "a", "A//"},
        {"/cb?a=x%zzy", "a", "xy"},
        {"/cb?a=x%4", "a", "x\x04"},
        {"/cb?a=x%", "a", "x"},
        {"/cb?a=%C3%A9", "a", "\u00C3\u00A9"},
        {"/cb?a=%\u00e9z", "a", std::nullopt},
        {"/cb?a=%\u00e9zq", "a", "q"},
        {"/cb?a=&a=", "a", std::nullopt},
        {"/cb?ab=1", "a", std::nullopt},
        {"/cb?a", "a", std::nullopt},
        {"/cb", "a", std::nullopt},
        {"/cb?b=1&a=2&a=3", "a", "2"},
        {"/cb?a=1=2&b", "a", "1=2"},
    };
    for (const Case& c : cases) {
        // Each target is wrapped in a request line, because query_param takes the whole request
        // text.
        std::string request = std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n";
        EXPECT_EQ(query_param(request, c.name), c.value) << c.target;
    }
    EXPECT_EQ(query_param("", "a"), std::nullopt);
    // The target sits after the first line break, so it is not found.
    EXPECT_EQ(query_param("GET\r\n/cb?a=1", "a"), std::nullopt);
}

// Closes the connection with a reset, so that the server's read fails.
void reset_connection(int fd) {
    // Lingering on with a zero timeout makes close send a reset instead of an orderly shutdown.
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// The 300 ms idle limit lets the server drop silent or half-sent connections, including 40 opened
// at once and one reset before sending. Each case then checks that a valid callback is still
// served.
TEST(OAuthServer, QuietOrBrokenConnectionsAreClosedAndTheWaitGoesOn) {
    struct Case {
        const char* what;
        std::function<void(uint16_t port, std::vector<int>& left_open)> before;
    };
    const std::vector<Case> cases = {
        {"a silent connection stays open", [](uint16_t port, std::vector<int>& open) { open.push_back(connect_to(port)); }},
        {"several silent connections",
         [](uint16_t port, std::vector<int>& open) {
             for (int i = 0; i < 5; ++i) open.push_back(connect_to(port));
         }},
        {"a silent connection has been closed by the server",
         [](uint16_t port, std::vector<int>&) { EXPECT_EQ(read_to_end(connect_to(port)), ""); }},
        {"more silent connections than are read at once",
         [](uint16_t port, std::vector<int>& open) {
             for (int i = 0; i < 40; ++i) open.push_back(connect_to(port));
         }},
        {"a connection reset before its request", [](uint16_t port, std::vector<int>&) { reset_connection(connect_to(port)); }},
        {"a connection that sent half a line and waits",
         [](uint16_t port, std::vector<int>& open) {
             open.push_back(connect_to(port));
             send_text(open.back(), "GET /auth/cal");
         }},
    };
    for (const Case& c : cases) {
        Server server("S", oauth_callback_deadline, 300ms);
        uint16_t port = server.port();
        std::vector<int> left_open;
        c.before(port, left_open);
        EXPECT_EQ(round_trip(port, request_for("/auth/callback?code=c&state=S")), page_reply(success_page)) << c.what;
        EXPECT_EQ(server.result.get(), Result<std::string>("c")) << c.what;
        // Sockets left open by the case are closed only after the wait has ended.
        for (int fd : left_open) ::close(fd);
    }
}

// A silent first connection does not hold up a callback sent on a second one.
TEST(OAuthServer, ACallbackIsServedWhileAnEarlierConnectionIsSilent) {
    Server server;
    uint16_t port = server.port();
    int first = connect_to(port);
    int second = connect_to(port);
    send_text(second, request_for("/auth/callback?code=from-second&state=S"));
    EXPECT_EQ(read_to_end(second), page_reply(success_page));
    EXPECT_EQ(server.result.get(), Result<std::string>("from-second"));
    EXPECT_EQ(read_to_end(first), "");  // the listener and its connections are closed with the command
}

// The 300 ms deadline ends the wait despite the open connection; the message says 60s whatever
// deadline was given.
TEST(OAuthServer, TheDeadlineEndsTheWaitWhileASilentConnectionIsOpen) {
    Server server("S", 300ms);
    int silent = connect_to(server.port());
    EXPECT_EQ(server.result.get(), fail("OAuth callback timed out (60s)"));
    ::close(silent);
}

// Only the first 4096 bytes are read for the request line. A line that does not fit, whether 10
// MiB or just over the limit, is refused and the wait goes on. A 3000-character code fits, even
// with 5000 bytes of headers after it.
TEST(OAuthServer, ACallbackLongerThanTheReadIsRefused) {
    struct Case {
        std::string request;
        bool refused;  // the wait goes on, and a later callback is served
    };
    const std::string long_code(3000, 'k');
    const std::vector<Case> cases = {
        {request_for("/auth/callback?state=S&code=" + std::string(10 << 20, 'c')), true},
        {"GET /auth/callback?state=S&code=" + std::string(4096, 'c'), true},
        // Only the request line must fit: long headers after it do no harm.
        {"GET /auth/callback?state=S&code=" + long_code + " HTTP/1.1\r\nCookie: " + std::string(5000, 'x') + "\r\n\r\n",
         false},
    };
    for (const Case& c : cases) {
        Server server;
        uint16_t port = server.port();
        int fd = connect_to(port);
        // The server stops reading early, so the rest may be refused: sent from a thread that ignores that.
        std::thread sender([fd, &c] {
            std::string_view data = c.request;
            ssize_t n;
            // Stops at the first failed send instead of asserting, because the server may close
            // while data is still going out.
            while (!data.empty() && (n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL)) > 0)
                data.remove_prefix(static_cast<size_t>(n));
            ::shutdown(fd, SHUT_WR);
        });
        sender.join();
        // A refused request leaves the wait running, so a later callback must be the one that ends
        // it.
        if (c.refused) {
            EXPECT_EQ(round_trip(port, request_for("/auth/callback?code=later&state=S")), page_reply(success_page));
            EXPECT_EQ(server.result.get(), Result<std::string>("later")) << c.request.size();
        } else {
            // The accepted long request ends the wait itself; its reply is never read.
            EXPECT_EQ(server.result.get(), Result<std::string>(long_code)) << c.request.size();
        }
        ::close(fd);
    }
}

// With no connection at all, the 300 ms deadline produces the timeout failure.
TEST(OAuthServer, NoRequestTimesOut) {
    Server server("S", 300ms);
    server.port();
    EXPECT_EQ(server.result.get(), fail("OAuth callback timed out (60s)"));
}

// A connection closed without data, a bare CRLF, 4096 bytes with no space and a request line
// containing NUL bytes all get 404 and do not end the wait. Spaces and a tab between method and
// target are accepted, and an error with no description leaves a trailing space in the message.
TEST(OAuthServer, HostileRequestsAreAnswered404AndTheWaitGoesOn) {
    Server server;
    uint16_t port = server.port();
    ::close(connect_to(port));  // connects and leaves without a word
    EXPECT_EQ(round_trip(port, "\r\n"), not_found);
    EXPECT_EQ(round_trip(port, std::string(4096, 'A')), not_found);
    EXPECT_EQ(round_trip(port, "GET\0/auth/callback?code=x&state=S\xff\x80 \x01"s), not_found);
    EXPECT_EQ(round_trip(port, "GET  \t /auth/callback?error=x&state=S"), page_reply(failure_page));
    auto result = server.result.get();
    EXPECT_EQ(result, fail("OAuth denied: x "));
}

TEST(OAuthServer, CommandRepliesLaterWhileOtherCommandsAreServed) {
    // Guards events, which deliver fills from the wait thread while this thread reads it.
    std::mutex mutex;
    std::promise<uint16_t> announced;
    std::vector<Json> events;
    AppState state;
    AppHandle app;
    app.deliver = [&](const std::string& name, const Json& payload) -> Result<void> {
        std::lock_guard lock(mutex);
        events.push_back(Json{name, payload});
        announced.set_value(payload.get<uint16_t>());
        return {};
    };
    std::promise<Result<Json>> replied;
    int replies = 0;
    // dispatch_command is expected to return true even for calls whose reply is an error; each
    // reply goes to the given Responder.
    auto run = [&](std::string_view name, const char* args, Responder respond) {
        Payload payload{Json::parse(args), false};
        CommandCall call{name, payload, state, app, std::move(respond)};
        EXPECT_TRUE(dispatch_command(call));
    };

    Result<Json> empty = Json(nullptr);
    // The count is already 1 when run returns, so an empty state is refused synchronously.
    run("start_oauth_server", R"({"expectedState":""})", [&](Result<Json> r) { empty = std::move(r); ++replies; });
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(empty, fail("expected_state must not be empty"));
    run("start_oauth_server", R"({})", [&](Result<Json> r) { empty = std::move(r); ++replies; });
    EXPECT_EQ(replies, 2);
    // Omitting expectedState is refused too, and neither refusal starts a listener, as the empty
    // events list shows.
    EXPECT_FALSE(empty);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(events.empty());
    }

    // This reply comes later from the wait thread, so it is passed through a promise.
    run("start_oauth_server", R"({"expectedState":"st"})", [&](Result<Json> r) {
        ++replies;
        replied.set_value(std::move(r));
    });
    // Blocks until the listener announces its port, while the start_oauth_server command is still
    // waiting for its reply.
    uint16_t port = announced.get_future().get();
    Result<Json> other = Json(nullptr);
    // open_url is answered while start_oauth_server is still waiting.
    run("open_url", R"({"url":"ftp://x"})", [&](Result<Json> r) { other = std::move(r); });
    EXPECT_EQ(other, fail("Blocked: only https:// and http://localhost URLs are allowed"));
    EXPECT_EQ(round_trip(port, request_for("/auth/callback?code=abc&state=st")), page_reply(success_page));
    EXPECT_EQ(replied.get_future().get(), Result<Json>(Json("abc")));
    EXPECT_EQ(replies, 3);
}

// The whole road through the invoke tool: the event, another command served meanwhile, then the reply.
TEST(OAuthServer, DeferredReplyThroughTheInvokeTool) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tavrin-oauth-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream script(dir / "xdg-open");
        // Writes to a temporary file and renames it, so "opened" appears only once it is complete.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" << (dir / "opened").string() << "\"\n";
    }
    // Gives the owner execute permission, so the script can be found and run through PATH.
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);

    int to_child[2], from_child[2];
    // Both pipes are close-on-exec, but dup2 clears that flag on the copies at descriptors 0 and
    // 1, so the child keeps only its stdin and stdout.
    ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
        execl(TAVRIN_INVOKE, TAVRIN_INVOKE, nullptr);
        // Reached only if execl fails; _exit skips the exit handlers and stream flushing copied
        // from the parent.
        _exit(127);
    }
    // The parent closes the child's ends, so closing in later gives the child end of input and out
    // sees end of stream when the child exits.
    close(to_child[0]);
    close(from_child[1]);
    FILE* in = fdopen(to_child[1], "w");
    FILE* out = fdopen(from_child[0], "r");
    auto send_line = [&](const std::string& line) {
        fputs((line + "\n").c_str(), in);
        fflush(in);
    };
    auto read_line = [&] {
        char buffer[8192];
        // A failed read gives a null Json, which fails the comparison that follows.
        if (!fgets(buffer, sizeof buffer, out)) return Json();
        return Json::parse(buffer);
    };

    send_line(R"({"command":"start_oauth_server","args":{"expectedState":"state-1"}})");
    Json event = read_line();
    ASSERT_EQ(event["event"], "oauth-server-ready");
    uint16_t port = event["payload"].get<uint16_t>();
    std::string url = "https://accounts.example/auth/github?redirect_uri=http://127.0.0.1:" + std::to_string(port) +
                      "/auth/callback&state=state-1";
    send_line(Json{{"command", "open_url"}, {"args", {{"url", url}}}}.dump());
    EXPECT_EQ(read_line(), Json::parse(R"({"reply":1,"ok":null})"));
    EXPECT_EQ(round_trip(port, request_for("/auth/callback?code=xyz&state=state-1")), page_reply(success_page));
    EXPECT_EQ(read_line(), Json::parse(R"({"reply":0,"ok":"xyz"})"));
    // Closing stdin is what lets the child finish; a zero status means it exited normally with
    // code 0.
    fclose(in);
    fclose(out);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);

    // The script may still be running after the reply, so this polls for up to 2 s for its file.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir / "opened"); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream opened(dir / "opened");
    std::string got((std::istreambuf_iterator<char>(opened)), {});
    EXPECT_EQ(got, url);
    std::filesystem::remove_all(dir);
}

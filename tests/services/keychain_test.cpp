// Runs against a real Secret Service: a private D-Bus session bus and an unlocked gnome-keyring-daemon in a
// temporary home, started for this binary and stopped afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/dispatcher.h"
#include "services/keychain.h"

using namespace tavrin;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Handle to a child started by start; in and out stay -1 when no pipe was asked for.
struct Started {
    pid_t pid = -1;
    int in = -1;   // the child's standard input, when asked for
    int out = -1;  // the child's standard output, when asked for
};

// fork and exec with optional pipes to standard input and output; standard error is dropped.
Started start(const std::vector<std::string>& argv, bool pipe_in, bool pipe_out) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // With O_CLOEXEC, the child keeps only the copies dup2 puts on 0 and 1, so it sees end of
    // input once the parent closes its write end.
    if (pipe_in) EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    if (pipe_out) EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(pipe_in ? in[0] : null, 0);
        dup2(pipe_out ? out[1] : null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the parent's atexit handlers and gtest teardown inside the failed child; 127
        // is the usual not-found status.
        _exit(127);
    }
    // Closing the child's ends here is what lets a read of out reach end of file when the child
    // exits.
    if (pipe_in) close(in[0]);
    if (pipe_out) close(out[1]);
    return Started{pid, in[1], out[0]};
}

// Retries when a signal interrupts waitpid and returns the raw status for the WIFEXITED checks.
int finish(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// pid is reset after reaping, so a second stop does nothing.
void stop(Started& child) {
    if (child.pid <= 0) return;
    kill(child.pid, SIGTERM);
    finish(child.pid);
    child.pid = -1;
}

// A session bus of its own, without service activation, listening in `dir`.
Started start_bus(const fs::path& dir, std::string& address) {
    fs::path config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // --print-address=1 writes the bus address to the child's standard output, which is read below
    // as one line with its newline removed. The config lets any client own any name and send
    // anywhere.
    Started bus = start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, false, true);
    FILE* out = fdopen(bus.out, "r");
    char line[1024] = {};
    EXPECT_NE(fgets(line, sizeof line, out), nullptr) << "dbus-daemon did not start";
    fclose(out);
    address = line;
    while (!address.empty() && address.back() == '\n') address.pop_back();
    return bus;
}

// Global gtest environment, so SetUp runs once before all tests. It points HOME, the XDG
// directories and DBUS_SESSION_BUS_ADDRESS into the temporary tree, so libsecret in this process
// reaches only the private bus. TearDown stops the daemon before the bus.
struct Keyring : ::testing::Environment {
    fs::path dir;
    Started bus, daemon;

    void SetUp() override {
        char pattern[] = "/tmp/tavrin-keyring-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        unsetenv("DISPLAY");
        std::string address;
        bus = start_bus(dir, address);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // --unlock reads the password from standard input, so the password is written and the pipe
        // closed before the daemon can finish unlocking.
        daemon = start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, true, false);
        ASSERT_EQ(write(daemon.in, "pass", 4), 4);
        close(daemon.in);
        // Blocks until the secrets name is owned on the bus, for up to 20 seconds, so no test
        // starts before the daemon is ready.
        Started waiting = start({"gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.secrets"}, false, false);
        int status = finish(waiting.pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the keyring did not appear on the bus";
    }

    void TearDown() override {
        // The process's bus connection would otherwise end the process when the bus goes away.
        if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            g_object_unref(connection);
        }
        stop(daemon);
        stop(bus);
        fs::remove_all(dir);
    }
};

// Registered during static initialisation so gtest runs it around every test; the pointer lets a
// test reach dir.
const auto* const keyring_environment = ::testing::AddGlobalTestEnvironment(new Keyring);

// A different schema name with the same two attributes, used to store items as some other program
// would.
const SecretSchema* test_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "test.other.writer";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Items with this service and account, whatever schema wrote them.
size_t count_items(const std::string& account) {
    SecretSchema any = *test_schema();
    // This flag drops the schema name from the search, and SECRET_SEARCH_ALL returns every match
    // rather than one, so a duplicate item would raise the count.
    any.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    GError* error = nullptr;
    GList* found = secret_password_search_sync(&any, SECRET_SEARCH_ALL, nullptr, &error, "service", "com.tavrin.app",
                                               "account", account.c_str(), nullptr);
    EXPECT_EQ(error, nullptr);
    size_t n = g_list_length(found);
    g_list_free_full(found, g_object_unref);
    return n;
}

// Runs requests through the invoke tool in a process of its own that talks to the bus at `address`.
std::vector<Json> invoke_with_bus(const std::string& address, const std::vector<std::string>& requests) {
    // env sets the bus address for the child only, leaving this process's own connection alone.
    // All requests are written and input closed before any reply is read, one JSON reply per
    // output line.
    Started tool = start({"env", "DBUS_SESSION_BUS_ADDRESS=" + address, TAVRIN_INVOKE}, true, true);
    for (const auto& request : requests) {
        std::string line = request + "\n";
        EXPECT_EQ(write(tool.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    close(tool.in);
    FILE* out = fdopen(tool.out, "r");
    std::vector<Json> replies;
    // Each reply must fit in 8192 bytes for fgets to return it as one line.
    char line[8192];
    while (fgets(line, sizeof line, out)) replies.push_back(Json::parse(line));
    fclose(out);
    finish(tool.pid);
    return replies;
}

}  // namespace

// A second save under the same key replaces the item instead of adding one, and saving another key
// leaves it alone. After delete, a load answers nullopt.
TEST(Keychain, SaveTwiceLeavesOneItemWithTheSecondValue) {
    ASSERT_EQ(keychain_load("auth_tokens"), Result<std::optional<std::string>>(std::nullopt));
    ASSERT_TRUE(keychain_save("auth_tokens", "first"));
    ASSERT_TRUE(keychain_save("auth_tokens", "second"));
    EXPECT_EQ(count_items("auth_tokens"), 1u);
    EXPECT_EQ(keychain_load("auth_tokens"), Result<std::optional<std::string>>("second"));
    ASSERT_TRUE(keychain_save("other", "x"));
    EXPECT_EQ(keychain_load("auth_tokens"), Result<std::optional<std::string>>("second"));
    ASSERT_TRUE(keychain_delete("auth_tokens"));
    EXPECT_EQ(count_items("auth_tokens"), 0u);
    EXPECT_EQ(keychain_load("auth_tokens"), Result<std::optional<std::string>>(std::nullopt));
    EXPECT_EQ(keychain_load("other"), Result<std::optional<std::string>>("x"));
}

TEST(Keychain, MissingKeyLoadsAsNothingAndDeletesFine) {
    EXPECT_EQ(keychain_load("never-saved"), Result<std::optional<std::string>>(std::nullopt));
    EXPECT_TRUE(keychain_delete("never-saved"));
}

// Values come back byte for byte, including CR LF, quotes, non-ASCII text, an empty string, an
// embedded NUL (kept by the s suffix) and 20000 bytes.
TEST(Keychain, ValuesComeBackExactly) {
    const std::string values[] = {
        "line one\nline two\r\nline three\n",
        R"({"accessToken":"a\"b","refreshToken":'c' `d`})",
        "h\u00e9llo \u2014 \u65e5\u672c\u8a9e \U0001F511",
        "",
        "nul\0inside"s,
        std::string(20000, 'z'),
    };
    for (const std::string& value : values) {
        ASSERT_TRUE(keychain_save("value-test", value));
        EXPECT_EQ(keychain_load("value-test"), Result<std::optional<std::string>>(value)) << value.substr(0, 40);
    }
}

// Keys sharing a prefix are separate items, so the lookup matches the whole key.
TEST(Keychain, KeysWithOddTextAreTheirOwnItems) {
    ASSERT_TRUE(keychain_save("k\u00e9y with space", "1"));
    ASSERT_TRUE(keychain_save("k\u00e9y", "2"));
    EXPECT_EQ(keychain_load("k\u00e9y with space"), Result<std::optional<std::string>>("1"));
    EXPECT_EQ(keychain_load("k\u00e9y"), Result<std::optional<std::string>>("2"));
}

// An empty key and a key containing NUL are refused, with the key reported as the user attribute.
// The item under 'a', the text before the NUL, keeps its value.
TEST(Keychain, EmptyOrNulKeyIsRefused) {
    const std::string empty = "Attribute user is invalid: cannot be empty";
    EXPECT_EQ(keychain_save("", "v"), Result<void>(fail(empty)));
    EXPECT_EQ(keychain_load(""), Result<std::optional<std::string>>(fail(empty)));
    EXPECT_EQ(keychain_delete(""), Result<void>(fail(empty)));

    ASSERT_TRUE(keychain_save("a", "kept"));
    const std::string nul = "Attribute user is invalid: cannot contain a NUL character";
    EXPECT_EQ(keychain_save("a\0b"s, "v"), Result<void>(fail(nul)));
    EXPECT_EQ(keychain_delete("a\0b"s), Result<void>(fail(nul)));
    EXPECT_EQ(keychain_load("a"), Result<std::optional<std::string>>("kept"));
}

// An item written under another schema name with the same service and account is found by load.
// Its bytes are not UTF-8, so load fails, while delete still removes it.
TEST(Keychain, ItemOfAnotherWriterIsFoundAndBadTextReported) {
    GError* error = nullptr;
    SecretValue* bytes = secret_value_new("\xff\xfe", 2, "application/octet-stream");
    secret_password_store_binary_sync(test_schema(), SECRET_COLLECTION_DEFAULT, "test", bytes, nullptr, &error,
                                      "service", "com.tavrin.app", "account", "binary", nullptr);
    secret_value_unref(bytes);
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(keychain_load("binary"), Result<std::optional<std::string>>(fail("Data is not UTF-8 encoded")));
    EXPECT_TRUE(keychain_delete("binary"));
    EXPECT_EQ(count_items("binary"), 0u);
}

TEST(Keychain, CommandsThroughTheDispatcher) {
    AppState state;
    AppHandle app;
    // The reply starts as 'unanswered' and is replaced by the callback, so a command that never
    // answered would show in the comparison.
    auto run = [&](std::string_view name, const char* args) {
        Payload payload{Json::parse(args), false};
        Result<Json> reply = Json("unanswered");
        CommandCall call{name, payload, state, app, [&](Result<Json> r) { reply = std::move(r); }};
        EXPECT_TRUE(dispatch_command(call));
        return reply;
    };
    // Save and delete answer null, a load of a missing key also answers null, and a missing value
    // argument fails in decoding.
    EXPECT_EQ(run("keychain_save", R"({"key":"cmd","value":"v\n1"})"), Result<Json>(Json(nullptr)));
    EXPECT_EQ(run("keychain_load", R"({"key":"cmd"})"), Result<Json>(Json("v\n1")));
    EXPECT_EQ(run("keychain_delete", R"({"key":"cmd"})"), Result<Json>(Json(nullptr)));
    EXPECT_EQ(run("keychain_load", R"({"key":"cmd"})"), Result<Json>(Json(nullptr)));
    EXPECT_EQ(run("keychain_save", R"({"key":"cmd"})"),
              Result<Json>(fail("invalid args `value` for command `keychain_save`: command keychain_save missing "
                                "required key value")));
}

// Two unreachable keyrings: a socket path with no bus behind it, and a bus on which nothing owns
// the secrets name. Every command must answer with an err that starts with the storage-access
// message and does not contain the raw GDBus error name.
TEST(Keychain, UnreachableKeyringIsReportedAsNoAccess) {
    const auto* keyring = static_cast<const Keyring*>(keyring_environment);
    fs::path second = keyring->dir / "second";
    fs::create_directories(second);
    std::string lonely_bus;
    Started bus = start_bus(second, lonely_bus);
    for (const std::string& address : {"unix:path=" + (keyring->dir / "no-bus").string(), lonely_bus}) {
        // Each address runs in a separate invoke process, so this process's connection to the
        // working bus is not changed.
        auto replies = invoke_with_bus(address, {R"({"command":"keychain_save","args":{"key":"k","value":"v"}})",
                                                 R"({"command":"keychain_load","args":{"key":"k"}})",
                                                 R"({"command":"keychain_delete","args":{"key":"k"}})"});
        ASSERT_EQ(replies.size(), 3u) << address;
        for (const Json& reply : replies) {
            ASSERT_TRUE(reply.contains("err")) << reply.dump();
            EXPECT_TRUE(reply["err"].get<std::string>().starts_with("Couldn't access platform secure storage: "))
                << reply.dump();
            EXPECT_EQ(reply["err"].get<std::string>().find("GDBus.Error"), std::string::npos) << reply.dump();
        }
    }
    stop(bus);
}

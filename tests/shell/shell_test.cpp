/*
 * Tests the shell's parts: the EventQueue, which passes events pushed from any thread to the page
 * as JSON lines on a GInputStream; the compiled-in application context and its page policy; packed
 * assets; the permission list; and the bridge script. Delivery to the stream runs on GLib's
 * default main context, so the queue tests dispatch it by hand with run_main_loop. A push from
 * another thread blocks while a full limit of bytes is waiting, until taken() reports the page has
 * read them or close() ends it with an error.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/acl.h"
#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/event_queue.h"
#include "support/eventually.h"

using namespace tavrin::shell;
using tavrin::Result;
using tavrin::testing::eventually;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether thread `tid` of this process waits on a futex (x86-64's call 202): a condition variable's wait.
bool waiting_on_futex(pid_t tid) {
    // This per-thread file starts with the number of the system call the thread is blocked in;
    // only that first word is compared.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string call;
    return in >> call && call == "202";
}

// A push from another thread once the main thread has queued a whole limit: its result, once it returns.
struct HeldPush {
    // Stays 0 until the thread has stored its id, so pollers check it before reading /proc.
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    // Read only after join, which orders it after the thread's write.
    Result<void> result;
    std::thread thread;

    explicit HeldPush(EventQueue& queue) {
        // The caller must join this thread before the object is destroyed, since destroying a
        // joinable std::thread terminates the program.
        thread = std::thread([this, &queue] {
            tid = pid_t(syscall(SYS_gettid));
            result = queue.push("pty-output-1", "YQ==");
            returned = true;
        });
    }
};

// Runs the main loop's pending callbacks (the queue's delivery among them).
void run_main_loop() {
    // With may_block FALSE each call dispatches what is ready and reports whether anything ran, so
    // the loop stops once nothing is pending.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace


TEST(EventQueue, AWaitingPushFailsOnceTheWindowIsGone) {
    EventQueue queue;
    queue.attach();
    // A full limit queued from the main thread makes the next push from another thread wait.
    ASSERT_TRUE(queue.push("pipeline-stage-output", std::string(EventQueue::limit, 'x')));
    HeldPush held(queue);
    ASSERT_TRUE(eventually([&] { return held.tid && waiting_on_futex(held.tid); }));
    // Closing wakes the waiting push and makes it fail instead of blocking forever.
    queue.close();
    held.thread.join();
    ASSERT_FALSE(held.result);
    EXPECT_EQ(held.result.error(), "the window is gone");
    // Dispatches whatever the pushes and the close left on the main context.
    run_main_loop();
}

TEST(EventQueue, ThePageReadsEventsAsLinesInOrderThoseBeforeItsStreamFirst) {
    EventQueue queue;
    queue.attach();
    ASSERT_TRUE(queue.push("pty-output-1", "YQ=="));
    run_main_loop();  // no stream yet: the line waits
    Result<GInputStream*> stream = queue.open_stream();
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(queue.push("pty-exit-1", tavrin::Json{{"code", 0}}));
    run_main_loop();
    // The stream begins with a newline, then the event queued before the stream opened, then the
    // later one, one line each.
    const std::string expected = "\n[\"pty-output-1\",\"YQ==\"]\n[\"pty-exit-1\",{\"code\":0}]\n";
    // read_all blocks until exactly this many bytes arrive, so the buffer is sized to the expected
    // text.
    std::string read(expected.size(), '\0');
    gsize got = 0;
    ASSERT_TRUE(g_input_stream_read_all(*stream, read.data(), read.size(), &got, nullptr, nullptr));
    EXPECT_EQ(read.substr(0, got), expected);
    queue.close();
    g_object_unref(*stream);
}

TEST(EventQueue, APushFromAnotherThreadWaitsUntilThePageSaysItHasReadEnough) {
    EventQueue queue;
    queue.attach();
    ASSERT_TRUE(queue.push("pipeline-stage-output", std::string(EventQueue::limit, 'x')));  // the main thread never waits
    HeldPush held(queue);
    ASSERT_TRUE(eventually([&] { return held.tid && waiting_on_futex(held.tid); }));
    run_main_loop();  // no page yet: nothing is dropped
    // Delivery without a page keeps the waiting push blocked; nothing is dropped to make room.
    EXPECT_TRUE(waiting_on_futex(held.tid));
    Result<GInputStream*> stream = queue.open_stream();
    ASSERT_TRUE(stream) << stream.error();
    run_main_loop();  // written to the stream as far as it takes, and not read
    EXPECT_TRUE(waiting_on_futex(held.tid));
    EXPECT_FALSE(held.returned);
    // Reporting the whole limit as read releases the blocked push, which then returns success.
    queue.taken(EventQueue::limit);
    held.thread.join();
    EXPECT_TRUE(held.result);
    queue.close();
    g_object_unref(*stream);
}

TEST(Context, HoldsTheCompiledInConfiguration) {
    AppContext context = build_context();
    EXPECT_EQ(context.product_name, "Tavrin");
    EXPECT_EQ(context.version, "0.2.1");
    EXPECT_EQ(context.identifier, "com.tavrin.app");
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "Tavrin");
    EXPECT_EQ(context.window.url, "index.html");
    // tie and make_tuple compare all four sizes in one check.
    EXPECT_EQ(std::tie(context.window.width, context.window.height, context.window.min_width, context.window.min_height),
              std::make_tuple(1200, 800, 800, 500));
    EXPECT_EQ(context.window.background, "#0a0a0f");
    ASSERT_EQ(context.updater.endpoints.size(), 2u);
    // Each updater endpoint must be https and end in "/version.json".
    for (const std::string& endpoint : context.updater.endpoints) {
        EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
        EXPECT_TRUE(endpoint.ends_with("/version.json")) << endpoint;
    }
}

TEST(Context, TheShippedProgramIsNotTheTestVariant) { EXPECT_FALSE(is_test_variant()); }

// The page may load only its own scheme's files and talk only to the account service.
TEST(Context, ThePagePolicyAdmitsTheOwnSchemeAndTheAccountServiceOnly) {
    AppContext context = build_context();
    EXPECT_EQ(context.account_url, "https://api.tavrin.app");
    std::string policy = page_policy(context.csp, context.account_url);
    // The trailing ';' checks that the account origin ends its connect-src directive.
    for (const char* directive : {"default-src 'none'", "script-src 'self'", "font-src 'self'", "img-src 'self' data:",
                                  "connect-src 'self' https://api.tavrin.app;", "object-src 'none'", "frame-src 'none'",
                                  "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'"})
        EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
    // Neither eval nor inline scripts may be allowed.
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos) << policy;
}

// page_policy replaces connect-src's sources with the account URL's origin (scheme, host and port,
// path dropped), keeps 'self', normalises " ;" to "; ", and appends connect-src if absent. A URL
// that is not http or https, cannot be parsed, or is empty leaves the policy unchanged, and an
// empty policy stays empty.
TEST(AssetScheme, ThePolicyNamesTheAccountServiceOrigin) {
    const std::string base = "default-src 'none'; connect-src 'none'; img-src 'self'";
    struct Case {
        std::string configured;
        std::string account_url;
        std::string policy;
    } cases[] = {
        {base, "https://api.tavrin.app", "default-src 'none'; connect-src https://api.tavrin.app; img-src 'self'"},
        {base, "https://api.tavrin.app/v1/", "default-src 'none'; connect-src https://api.tavrin.app; img-src 'self'"},
        {base, "http://127.0.0.1:43123", "default-src 'none'; connect-src http://127.0.0.1:43123; img-src 'self'"},
        {base, "http://[::1]:8080/x", "default-src 'none'; connect-src http://[::1]:8080; img-src 'self'"},
        {"connect-src 'self' ;script-src 'self'", "https://a.test", "connect-src 'self' https://a.test; script-src 'self'"},
        {"script-src 'self'", "https://a.test", "script-src 'self'; connect-src https://a.test"},
        {base, "ftp://a.test", base},
        {base, "not an address", base},
        {base, "", base},
        {"", "https://a.test", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(page_policy(c.configured, c.account_url), c.policy) << c.account_url;
}

TEST(Context, UpdaterKeyIsAMinisignPublicKeyFileInBase64) {
    std::string key = build_context().updater.pubkey;
    ASSERT_EQ(key.size(), 152u);
    gsize size = 0;
    guchar* decoded = g_base64_decode(key.c_str(), &size);
    std::string file(reinterpret_cast<char*>(decoded), size);
    g_free(decoded);
    ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key: ")) << file;
    // Skips the comment line up to its newline; what follows is the key line itself.
    std::string line = file.substr(file.find('\n') + 1);
    ASSERT_EQ(line.size(), 57u);  // 56 Base64 characters and the newline
    guchar* raw = g_base64_decode(line.substr(0, 56).c_str(), &size);
    EXPECT_EQ(size, 42u);  // "Ed", the key id, the Ed25519 key
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 2), "Ed");
    g_free(raw);
}

TEST(Context, PacksThePageAndTheFourFontFaces) {
    AppContext context = build_context();
    ASSERT_NE(find_asset(context.assets, "/index.html"), nullptr);
    EXPECT_EQ(find_asset(context.assets, "/nothing.js"), nullptr);
    for (const char* face : {"Regular", "Italic", "Bold", "BoldItalic"}) {
        const PackedAsset* font = find_asset(context.assets, std::string("/fonts/JetBrainsMonoNerdFont-") + face + ".ttf");
        ASSERT_NE(font, nullptr) << face;
        EXPECT_EQ(font->mime, "font/ttf");
        // Fonts are stored compressed, and unpacking must give back the system's font files byte
        // for byte.
        EXPECT_LT(font->size, font->raw_size);
        auto unpacked = unpack_asset(*font);
        ASSERT_TRUE(unpacked) << unpacked.error();
        EXPECT_EQ(*unpacked, read_file(std::string("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-") + face + ".ttf"));
    }
    auto index = unpack_asset(*find_asset(context.assets, "/index.html"));
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("<title>Tavrin</title>"), std::string::npos);
}

// One character past ASCII in a script and the web view holds its whole source as UTF-16, twice its size.
TEST(Context, PacksThePageScriptsAsAscii) {
    for (const PackedAsset& asset : build_context().assets) {
        if (asset.mime != "text/javascript") continue;
        auto unpacked = unpack_asset(asset);
        ASSERT_TRUE(unpacked) << unpacked.error();
        const std::string& text = *unpacked;
        // Index of the first byte with its top bit set, or the size when every byte is ASCII. A
        // failure prints 120 bytes around it.
        size_t wide = std::find_if(text.begin(), text.end(), [](char c) { return c & 0x80; }) - text.begin();
        EXPECT_EQ(wide, text.size()) << asset.path << ": " << text.substr(wide < 60 ? 0 : wide - 60, 120);
    }
}

TEST(Acl, GrantsTheConfiguredOperationsOnly) {
    const Acl& acl = build_context().acl;
    struct Case {
        const char* plugin;
        const char* operation;
        bool allowed;
    } cases[] = {
        {"window", "start_dragging", true}, {"window", "destroy", true},  {"window", "toggle_maximize", true},
        {"app", "version", true},           {"app", "name", true},        {"event", "listen", true},
        {"event", "unlisten", true},        {"path", "resolve", false},   {"updater", "check", true},
        {"updater", "download_and_install", true},                        {"process", "restart", true},
        {"process", "exit", false},         {"window", "minimize", false}, {"updater", "download", false},
        {"shell", "open", false},           {"window", "title", false},   {"app", "bundle_type", false},
    };
    // Only the listed operations marked true are granted; nearby names such as "download" or
    // "exit" are refused.
    for (const Case& c : cases) EXPECT_EQ(acl_allows(acl, c.plugin, c.operation), c.allowed) << c.plugin << "|" << c.operation;
}

TEST(Acl, UnknownPermissionIsRefused) {
    // One unknown name fails the whole resolve, and the error names it.
    auto acl = resolve_permissions({"core:default", "shell:allow-open"});
    ASSERT_FALSE(acl);
    EXPECT_EQ(acl.error(), "unknown permission shell:allow-open");
}

TEST(Bridge, ScriptCarriesTheKeyTheSystemNameAndTheAccountUrl) {
    // The account URL carries a double quote, a single quote and ");", so the check below shows it
    // is escaped inside a double-quoted literal.
    std::string script = bridge_script("0123456789abcdefghij", "https://api.example.test/v1\"');");
    EXPECT_NE(script.find("const key = \"0123456789abcdefghij\";"), std::string::npos);
    EXPECT_NE(script.find("os: 'linux'"), std::string::npos);
    EXPECT_NE(script.find(R"(accountUrl: "https://api.example.test/v1\"');" })"), std::string::npos);
    // The script must contain no '@' anywhere.
    EXPECT_EQ(script.find('@'), std::string::npos);
}

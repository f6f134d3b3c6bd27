// The updater's core against the stand-in HTTPS update server (tests/e2e/update_server.js) with a test
// authority and a signing key made at test time.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/json.h"
#include "os/child_process.h"
#include "support/update_fixture.h"
#include "updater/updater.h"

namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::testing;

// --- the stand-in server ---

class UpdateServer : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline Spawned server;
    static inline std::string origin;

    static void SetUpTestSuite() {
        char templ[] = "/tmp/tavrin-updater-XXXXXX";
        dir = mkdtemp(templ);
        fs::permissions(dir, fs::perms(0755));  // readable by the unprivileged installer below
        // Starts with an empty table, so no route answers until a test writes one.
        spit(dir / "routes.json", "{}");
        auto child = spawn_child({.path = TAVRIN_NODE,
                                  .argv = {TAVRIN_NODE, TAVRIN_UPDATE_SERVER, dir.string()},
                                  .env = base_environment()});
        ASSERT_TRUE(child) << child.error();
        server = std::move(*child);
        std::string line;
        char buffer[256];
        // Reads the server's stdout until the first full line, a JSON object naming its port. Each
        // read has a time limit, and a failed, timed-out or empty read ends the suite's setup.
        while (line.find('\n') == std::string::npos) {
            auto n = read_within(server.stdout_fd, buffer, sizeof buffer, 30000);
            ASSERT_TRUE(n && *n && **n) << "the stand-in server did not start";
            line.append(buffer, **n);
        }
        origin = "https://127.0.0.1:" + std::to_string(Json::parse(line.substr(0, line.find('\n')))["port"].get<int>());
    }

    static void TearDownTestSuite() {
        // The server's whole process group is killed and then reaped before the directory is
        // removed.
        kill_child_group(server.pid);
        (void)wait_child(server.pid);
        fs::remove_all(dir);
    }

    void SetUp() override {
        // Each test gets its own directory, named after the test, holding a fresh copy of the old
        // build.
        exe_dir = dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(exe_dir);
        executable = exe_dir / "tavrin";
        spit(executable, old_build);
        // Mode 0751 differs from a default file mode, so an install that did not carry the mode
        // over would show up.
        fs::permissions(executable, fs::perms(0751));
    }

    // Replaces the whole route table. Each key is a request path, and its value tells the server
    // to send a body, a file from the directory, a status or a redirect, to cut off, to drip or to
    // stall.
    void routes(const Json& table) { spit(dir / "routes.json", table.dump()); }

    // The CA file is the test authority's, so the server's certificate is trusted. Installs pass
    // no endpoints because they take the package address from the offer.
    UpdaterSettings settings(std::vector<std::string> endpoints) const {
        return {.endpoints = std::move(endpoints),
                .pubkey = key.public_base64(),
                .current_version = "0.2.1",
                .ca_file = (dir / "ca.pem").string()};
    }

    // An offer of 0.2.2 over 0.2.1 whose signature field is the whole signature file text in
    // Base64.
    UpdateOffer offer_for(const std::string& path, const std::string& signature_text) const {
        return {.version = "0.2.2", .current_version = "0.2.1", .url = origin + path, .signature = b64(signature_text)};
    }

    // The progress the installer reported, as text: "Started(n)" or "Started()", "+n" per chunk, "Finished".
    struct Recorder {
        std::vector<std::string> events;
        // The sum of chunk sizes, kept apart from events so that tests can compare it with the
        // package length however the body was split.
        uint64_t received = 0;
        InstallProgress progress() {
            return {.started = [this](std::optional<uint64_t> n) {
                        events.push_back("Started(" + (n ? std::to_string(*n) : "") + ")");
                    },
                    .chunk = [this](size_t n) { received += n; },
                    .finished = [this] { events.push_back("Finished"); }};
        }
    };

    // Nothing but the executable is left in its directory (no temporary file).
    std::vector<std::string> directory_listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(exe_dir)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path exe_dir, executable;
    const std::string old_build = "#!/bin/sh\necho old build\n";
    // The suite's signing key: settings() trusts it, and the tests sign packages with it.
    TestKey key;
};

TEST_F(UpdateServer, CheckFallsBackToTheNextEndpoint) {
    // The first endpoint fails in one of three ways: a 404, a body that is not JSON, or a path
    // with no route.
    routes({{"/good/version.json", {{"body", manifest("0.2.2", "https://x.test/p", "c2ln")}}},
            {"/broken/version.json", {{"body", "{not json"}}},
            {"/gone/version.json", {{"status", 404}}}});
    for (const char* first : {"/gone/version.json", "/broken/version.json", "/missing/version.json"}) {
        auto offer = check_for_update(settings({origin + first, origin + "/good/version.json"}));
        ASSERT_TRUE(offer) << first << ": " << offer.error();
        ASSERT_TRUE(*offer);
        EXPECT_EQ((*offer)->version, "0.2.2");
    }
}

TEST_F(UpdateServer, CheckNamesEveryEndpointsFailure) {
    routes({{"/gone/version.json", {{"status", 404}}},
            {"/old/version.json", {{"body", manifest("0.2.3", "http://x.test/p", "c2ln")}}}});
    // Every endpoint's failure is kept, joined by '; ' in endpoint order after one prefix. The
    // second fails in manifest parsing because its package address is http.
    auto offer = check_for_update(settings({origin + "/gone/version.json", origin + "/old/version.json"}));
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), "Update check failed: Failed to fetch " + origin +
                                 "/gone/version.json: The requested URL returned error: 404; " + origin +
                                 "/old/version.json: the update package address is not https: http://x.test/p");
}

TEST_F(UpdateServer, CheckAnswersNothingForTheRunningVersion) {
    routes({{"/version.json", {{"body", manifest("0.2.1", "https://x.test/p", "c2ln")}}}});
    // A manifest offering the running version is a success with no offer.
    auto offer = check_for_update(settings({origin + "/version.json"}));
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(*offer);
}

TEST_F(UpdateServer, CheckRefusesWhatIsNotHttpsOrTrusted) {
    const std::string body = manifest("0.2.2", "https://x.test/p", "c2ln");
    // Keeps the ':' with the port, so the result can be appended to another host.
    std::string port = origin.substr(origin.rfind(':'));
    routes({{"/version.json", {{"body", body}}},
            {"/to-http", {{"redirect", "http://127.0.0.1" + port + "/version.json"}}},
            {"/to-https", {{"redirect", "@ORIGIN@/version.json"}}},
            {"/huge", {{"body", std::string(2 << 20, ' ') + body}}},
            {"/huge-unsized", {{"body", std::string(2 << 20, ' ') + body}, {"noLength", true}}}});
    // Returns 'offered' or the error text. A non-empty ca replaces the test authority's file.
    auto check = [&](std::vector<std::string> endpoints, std::string ca = "") {
        UpdaterSettings s = settings(std::move(endpoints));
        if (!ca.empty()) s.ca_file = ca;
        auto offer = check_for_update(s);
        return offer ? std::string("offered") : offer.error();
    };
    // A redirect to an https address is followed.
    EXPECT_EQ(check({origin + "/to-https"}), "offered");
    EXPECT_EQ(check({"http://127.0.0.1" + port + "/version.json"}),
              "Update check failed: Refusing http://127.0.0.1" + port + "/version.json: only https addresses are allowed");
    EXPECT_EQ(check({origin + "/to-http"}),
              "Update check failed: Failed to fetch " + origin + "/to-http: redirected to an address that is not https");
    // 2 << 20 is 2097152 spaces before the manifest, over the 1048576-byte cap whether or not the
    // response declares its length.
    for (const char* huge : {"/huge", "/huge-unsized"})
        EXPECT_EQ(check({origin + huge}),
                  "Update check failed: Failed to fetch " + origin + huge + ": the response is larger than 1048576 bytes");
    // The system's authorities do not know the test authority.
    EXPECT_NE(check({origin + "/version.json"}, "/etc/ssl/certs/ca-certificates.crt").find("SSL certificate problem"),
              std::string::npos);
}

// --- installation ---

TEST_F(UpdateServer, InstallReplacesTheExecutableWholeKeepingItsMode) {
    // 3 << 20 adds 3145728 bytes, so the body arrives in many chunks.
    std::string package = executable_package("new build" + std::string(3 << 20, 'x'));
    spit(dir / "pkg", package);
    routes({{"/pkg/tavrin", {{"file", "pkg"}}}, {"/pkg-unsized/tavrin", {{"file", "pkg"}, {"noLength", true}}}});
    // One route sends a length and one does not, and each is installed with a prehashed and with a
    // legacy signature.
    for (const char* path : {"/pkg/tavrin", "/pkg-unsized/tavrin"}) {
        spit(executable, old_build);
        for (bool legacy : {false, true}) {
            Recorder recorder;
            auto installed = download_and_install(settings({}), offer_for(path, key.sign(package, legacy)), executable,
                                                  recorder.progress());
            ASSERT_TRUE(installed) << path << ": " << installed.error();
            EXPECT_EQ(slurp(executable), package) << path;
            EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0751));
            // started receives the size only when the response declares a length. The unsized
            // route gives 'Started()'.
            std::string started = std::string("Started(") + (path == std::string("/pkg/tavrin") ? std::to_string(package.size()) : "") + ")";
            EXPECT_EQ(recorder.events, (std::vector<std::string>{started, "Finished"})) << path;
            EXPECT_EQ(recorder.received, package.size());
            // The temporary file is also gone after a successful install.
            EXPECT_EQ(directory_listing(), std::vector<std::string>{"tavrin"});
        }
    }
}

TEST_F(UpdateServer, EveryFailureLeavesTheOldExecutableByteForByte) {
    // 1 << 20 is 1048576 bytes, and the failing routes stop after 300000 of them.
    std::string package = executable_package("new build" + std::string(1 << 20, 'y'));
    spit(dir / "pkg", package);
    routes({{"/pkg/tavrin", {{"file", "pkg"}}},
            {"/half/tavrin", {{"file", "pkg"}, {"failAfter", 300000}}},
            {"/half-unsized/tavrin", {{"file", "pkg"}, {"failAfter", 300000}, {"noLength", true}}},
            {"/gone/tavrin", {{"status", 404}}}});
    TestKey other;
    std::string tampered_comment = key.sign(package);
    // Inserts a digit after 'timestamp:', which changes only the trusted comment.
    tampered_comment.replace(tampered_comment.find("timestamp:"), 10, "timestamp:9");
    struct Case {
        const char* what;
        UpdateOffer offer;
        std::string error_start;
    } cases[] = {
        {"signed with another key", offer_for("/pkg/tavrin", other.sign(package)), "the update was signed with another key"},
        {"signature of another package", offer_for("/pkg/tavrin", key.sign(package + "x")),
         "the update package's signature does not verify"},
        {"legacy signature of another package", offer_for("/pkg/tavrin", key.sign("x", true)),
         "the update package's signature does not verify"},
        {"tampered trusted comment", offer_for("/pkg/tavrin", tampered_comment),
         "the update signature's trusted comment does not verify"},
        {"failure half way", offer_for("/half/tavrin", key.sign(package)), "Failed to fetch " + origin + "/half/tavrin: "},
        {"failure half way without a length", offer_for("/half-unsized/tavrin", key.sign(package)),
         "Failed to fetch " + origin + "/half-unsized/tavrin: "},
        {"missing package", offer_for("/gone/tavrin", key.sign(package)), "Failed to fetch " + origin + "/gone/tavrin: "},
        {"plain http", {.version = "0.2.2", .url = "http://127.0.0.1/pkg/tavrin", .signature = b64(key.sign(package))},
         "Refusing http://127.0.0.1/pkg/tavrin: only https addresses are allowed"},
        {"malformed signature", {.url = origin + "/pkg/tavrin", .signature = "@@"}, "the update signature is not valid Base64"},
    };
    // Whatever fails, the old build stays byte for byte and no temporary file remains. Fetch
    // errors are compared only up to the address, because the transport's own wording follows it.
    for (const Case& c : cases) {
        Recorder recorder;
        auto installed = download_and_install(settings({}), c.offer, executable, recorder.progress());
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().substr(0, c.error_start.size()), c.error_start) << c.what << ": " << installed.error();
        EXPECT_EQ(slurp(executable), old_build) << c.what;
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"tavrin"}) << c.what;
    }

    UpdaterSettings small = settings({});
    // Lowering the package cap to 1000 bytes makes even the good package too large.
    small.max_package_bytes = 1000;
    Recorder recorder;
    auto too_big = download_and_install(small, offer_for("/pkg/tavrin", key.sign(package)), executable, recorder.progress());
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "Failed to fetch " + origin + "/pkg/tavrin: the response is larger than 1000 bytes");
    EXPECT_EQ(slurp(executable), old_build);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"tavrin"});
}

TEST_F(UpdateServer, ASignatureInstallsOnlyTheVersionAndFileItNames) {
    std::string package = executable_package("new build");
    spit(dir / "pkg", package);
    routes({{"/pkg/tavrin", {{"file", "pkg"}}}});
    // An install goes ahead only when the tab-separated fields of the trusted comment include
    // file:tavrin and version:0.2.2 with no other version. A longer value, or fields joined by a
    // space, do not match.
    const std::string refused = "the update signature is not for version 0.2.2 of tavrin";
    // An earlier release's package, signed by the same key, offered again under the newer version.
    std::string old_signature = key.sign(package, false, "timestamp:1765000000\tfile:tavrin\tversion:0.2.1");
    std::string raised = old_signature;
    // 'version:0.2.1' is 13 characters. Raising it by hand breaks the signature over the comment,
    // and that failure is reported instead of a version mismatch.
    raised.replace(raised.find("version:0.2.1"), 13, "version:0.2.2");
    struct Case {
        const char* what;
        std::string signature;
        std::string error;  // empty: installs
    } cases[] = {
        {"an older version", old_signature, refused},
        {"minisign's default comment", key.sign(package, false, "timestamp:1765800000\tfile:tavrin"), refused},
        {"another file", key.sign(package, false, "timestamp:1\tfile:tavrin-aarch64\tversion:0.2.2"), refused},
        {"the version twice", key.sign(package, false, "file:tavrin\tversion:0.2.2\tversion:0.2.1"), refused},
        {"a longer version", key.sign(package, false, "file:tavrin\tversion:0.2.22"), refused},
        {"the fields in one", key.sign(package, false, "file:tavrin version:0.2.2"), refused},
        {"the older comment raised by hand", raised, "the update signature's trusted comment does not verify"},
        {"the release's comment", key.sign(package), ""},
        {"fields in another order, and more", key.sign(package, true, "version:0.2.2\thashed\tfile:tavrin\tx:y"), ""},
    };
    // Each case starts from the old build, because a successful case replaces it.
    for (const Case& c : cases) {
        spit(executable, old_build);
        Recorder recorder;
        auto installed = download_and_install(settings({}), offer_for("/pkg/tavrin", c.signature), executable,
                                              recorder.progress());
        EXPECT_EQ(installed ? std::string() : installed.error(), c.error) << c.what;
        EXPECT_EQ(slurp(executable), c.error.empty() ? package : old_build) << c.what;
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"tavrin"}) << c.what;
    }
}

TEST_F(UpdateServer, OnlyAnExecutableOfThisPlatformIsInstalled) {
    std::string other_machine = executable_package("built elsewhere");
    other_machine[18] = static_cast<char>(other_machine[18] ^ 0x40);  // e_machine
    std::string other_class = executable_package("built elsewhere");
    other_class[4] = static_cast<char>(other_class[4] == 2 ? 1 : 2);  // EI_CLASS
    struct Case {
        const char* what;
        std::string package;
        std::string error;
    } cases[] = {
        {"an empty package", "", "Cannot install the update: the package is empty"},
        {"a script", "#!/bin/sh\necho new build\n", "Cannot install the update: the package is not an executable of this platform"},
        {"an ELF header cut short", executable_package("").substr(0, 20),
         "Cannot install the update: the package is not an executable of this platform"},
        {"another machine", other_machine, "Cannot install the update: the package is not an executable of this platform"},
        {"another word size", other_class, "Cannot install the update: the package is not an executable of this platform"},
    };
    // The package is rewritten for each case and signed correctly, so only its contents cause the
    // refusal.
    for (const Case& c : cases) {
        spit(dir / "pkg", c.package);
        routes({{"/pkg/tavrin", {{"file", "pkg"}}}});
        Recorder recorder;
        auto installed = download_and_install(settings({}), offer_for("/pkg/tavrin", key.sign(c.package)), executable,
                                              recorder.progress());
        EXPECT_EQ(installed ? std::string("installed") : installed.error(), c.error) << c.what;
        // refused once the download and the signature were through
        EXPECT_EQ(recorder.events.empty() ? "" : recorder.events.back(), "Finished") << c.what;
        EXPECT_EQ(slurp(executable), old_build) << c.what;
        // A refused install also leaves the executable's mode as it was.
        EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0751)) << c.what;
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"tavrin"}) << c.what;
    }
}

TEST_F(UpdateServer, AManifestSentByteByByteIsCutAtTheLimit) {
    // A byte every 0.9 s is more than the stall limit's one a second, so only the overall limit ends it.
    routes({{"/version.json", {{"body", manifest("0.2.2", "https://x.test/tavrin", "c2ln")}, {"dripMs", 900}}}});
    UpdaterSettings s = settings({origin + "/version.json"});
    // Two seconds is the whole budget for the manifest. The stall limit keeps its default, and the
    // run must end before that limit would apply.
    s.manifest_timeout_s = 2;
    auto started = std::chrono::steady_clock::now();
    auto offer = check_for_update(s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(offer);
    EXPECT_NE(offer.error().find("Operation timed out after"), std::string::npos) << offer.error();
    // Lasting at least the full 2 seconds, yet ending before the stall limit, shows that the
    // overall limit is what ended it.
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(s.stall_timeout_s));
}

TEST_F(UpdateServer, AStalledDownloadGivesUp) {
    routes({{"/stall/tavrin", {{"body", "never sent"}, {"stall", true}}}});
    UpdaterSettings s = settings({});
    // One second without data is enough to give up, because this route never sends its body.
    s.stall_timeout_s = 1;
    Recorder recorder;
    auto installed = download_and_install(s, offer_for("/stall/tavrin", key.sign("never sent")), executable, recorder.progress());
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("Operation too slow"), std::string::npos) << installed.error();
    EXPECT_EQ(slurp(executable), old_build);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"tavrin"});
}

TEST_F(UpdateServer, ADirectoryWeMayNotWriteIsRefusedBeforeDownloading) {
    std::string package = executable_package("new build");
    spit(dir / "pkg", package);
    routes({{"/pkg/tavrin", {{"file", "pkg"}}}});
    // The executable's directory is made read-only, so no temporary file can be created beside it.
    fs::permissions(exe_dir, fs::perms(0555));
    // As root every directory is writable: the installer runs as nobody in a child then.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // When the tests run as root, dropping to user 65534 makes the permission check real. If
        // the switch fails, the child exits with status 3.
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
        Recorder recorder;
        auto installed = download_and_install(settings({}), offer_for("/pkg/tavrin", key.sign(package)), executable,
                                              recorder.progress());
        // Passing needs the write error naming the directory and no progress events at all, which
        // shows the refusal comes before any download.
        bool expected = !installed && installed.error().starts_with("Cannot write the update into " + exe_dir.string() +
                                                                    ": Permission denied") &&
                        recorder.events.empty();
        // _exit reports through the exit status without running the test framework's exit handlers
        // in the forked copy.
        _exit(expected ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The directory's permissions are restored so it can be listed and later removed.
    fs::permissions(exe_dir, fs::perms(0755));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(slurp(executable), old_build);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"tavrin"});
}

/*
 * Tests open_url and open_link by putting a recording xdg-open script first on PATH. The script
 * writes its arguments NUL-separated, and a listing of its open descriptors, into its own
 * directory, renaming each file into place. opened() waits for the arguments file and then for the
 * child to be reaped. Refusals are checked by waiting briefly and confirming that no arguments
 * file appeared.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/open_url.h"

using namespace tavrin;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps NUL separators and every byte unchanged.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A stand-in xdg-open first on PATH: it records its arguments, NUL-separated, and what its descriptors lead to.
struct StandIn : ::testing::Test {
    fs::path dir;
    // An unset PATH is saved as empty, since a null pointer cannot initialise a std::string.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override {
        // mkdtemp replaces the X's in place, giving a fresh directory for each test.
        char pattern[] = "/tmp/tavrin-open-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The descriptor listing is moved into place before the arguments, so once args exists fds
        // exists as well.
        std::ofstream(dir / "xdg-open") << "#!/bin/sh\n"
                                           "cd \"$(dirname \"$0\")\"\n"
                                           "printf '%s\\0' \"$@\" > args.tmp\n"
                                           "fds=$(ls -l /proc/$$/fd/)\n"
                                           "printf '%s\\n' \"$fds\" > fds.tmp\n"
                                           "mv fds.tmp fds; mv args.tmp args\n";
        fs::permissions(dir / "xdg-open", fs::perms::owner_all);
        // Puts the temporary directory first, so this xdg-open is found ahead of any on the
        // system.
        setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(dir);
    }

    // The arguments of the one run, once it has finished and been reaped.
    std::string opened() {
        // Waits up to 5 s for the script to finish writing.
        for (int i = 0; i < 500 && !fs::exists(dir / "args"); ++i) std::this_thread::sleep_for(10ms);
        siginfo_t info{};
        int waited = 0;
        // WNOWAIT with WNOHANG checks for children without reaping them. The call keeps succeeding
        // while any child exists, even one that exited but was not reaped, and it fails with
        // ECHILD only once there are no children left.
        while (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && waited++ < 500)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(errno, ECHILD) << "the stand-in was not reaped";
        std::string args = read_file(dir / "args");
        // Removed so that the next call waits for a new run.
        fs::remove(dir / "args");
        return args;
    }
};

}  // namespace

// Each accepted address must reach xdg-open unchanged as its only argument, spaces, "&", "@" and
// "#" included.
TEST_F(StandIn, AcceptedAddressesReachXdgOpenAsOneArgument) {
    const std::string urls[] = {
        "http://localhost:5173/auth/callback",
        "http://localhost",
        "http://127.0.0.1:8080/x?y=1",
        "http://127.0.0.1/auth/callback?code=a@b",
        "http://localhost#@example.com",
        "https://example.com/search?q=a&lang=en",
        "https://example.com/a b",
        "https://api.tavrin.app/auth/github?redirect_uri=http://127.0.0.1:43123/auth/callback"
        "&state=3f1c2a9e-8d4b-4c1f-9a7e-2b6d5e8f0a1c",
    };
    for (const std::string& url : urls) {
        ASSERT_TRUE(open_url(url)) << url;
        EXPECT_EQ(opened(), url + '\0') << url;
    }
}

// Scheme and host failures give the first message, and forbidden characters give the second. Host
// checks include user info, look-alike hosts, a trailing dot, percent escapes and bad ports.
TEST_F(StandIn, RefusedAddressesStartNothing) {
    const std::string first = "Blocked: only https:// and http://localhost URLs are allowed";
    const std::string second = "Blocked: URL contains invalid characters";
    std::vector<std::pair<std::string, std::string>> cases = {
        {"http://example.com", first},
        {"HTTPS://example.com", first},
        {" https://example.com", first},
        {"file:///etc/passwd", first},
        {"javascript:alert(1)", first},
        {"", first},
        {"http://localhost;x", second},
        {"https://example.com/;rm -rf ~", second},
        {"https://a\0b"s, second},
        // The host is read from the parsed address and compared whole; user info is refused.
        {"http://localhost.example.com/x", first},
        {"http://127.0.0.1@example.com/", first},
        {"http://127.0.0.1:80@example.com/", first},
        {"http://localhost@example.com", first},
        {"http://127.0.0.1.example.com/", first},
        {"http://localhost:8080.example.com/", first},
        {"http://localhost./", first},
        {"http://localhostx/", first},
        {"http://127.0.0.10/", first},
        {"http://127.0.0.1%2e/", first},
        {"http://localhost%2eexample.com/", first},
        {"http://user:pw@localhost/", first},
        {"https://user@example.com/", first},
        {"http://localhost:abc/", first},
        {"http://localhost:99999/", first},
        {"https://", first},
        {"https:///path", first},
    };
    // The s suffix makes this a std::string, so the loop does not also visit a terminating NUL.
    for (char c : "\n\r\"$'();<>\\`|"s) cases.push_back({"https://example.com/" + std::string(1, c), second});
    // Nine cases before the host comment, seventeen after it, and thirteen forbidden characters.
    ASSERT_EQ(cases.size(), 9u + 17u + 13u);
    for (const auto& [url, error] : cases) EXPECT_EQ(open_url(url), Result<void>(fail(error))) << url;
    // Gives any wrongly started process time to write its file before the check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(dir / "args"));
}

TEST_F(StandIn, StandardStreamsAreInheritedAndNothingElse) {
    // Opened without O_CLOEXEC, so it would reach the child unless open_url closes it.
    int marker = open((dir / "marker").c_str(), O_CREAT | O_WRONLY, 0600);  // not close-on-exec
    ASSERT_GE(marker, 0);
    ASSERT_TRUE(open_url("https://example.com"));
    opened();
    close(marker);
    std::string fds = read_file(dir / "fds");
    char own_stdout[4096] = {};
    // readlink does not add a terminating NUL, so the buffer starts zeroed and one byte is kept
    // free.
    ASSERT_GT(readlink("/proc/self/fd/1", own_stdout, sizeof own_stdout - 1), 0);
    // The child's stdout must lead where the test's own stdout leads.
    EXPECT_NE(fds.find(std::string(" 1 -> ") + own_stdout), std::string::npos) << fds;
    EXPECT_EQ(fds.find("marker"), std::string::npos) << fds;
}

// An empty directory on PATH means no xdg-open is found, and the OS error text with its code is
// returned.
TEST_F(StandIn, MissingXdgOpenGivesTheSystemText) {
    setenv("PATH", (dir / "empty").c_str(), 1);
    EXPECT_EQ(open_url("https://example.com"), Result<void>(fail("No such file or directory (os error 2)")));
}

// open_link accepts any http or https address, shell characters included, but refuses other
// schemes and control characters, including tab, DEL and NUL.
TEST_F(StandIn, LinksOfAnyWebAddressOpenAndOtherSchemesDoNot) {
    for (const std::string url : {"http://example.com/a_(b)?q='x'&y=$z", "https://example.com/;x"}) {
        ASSERT_TRUE(open_link(url)) << url;
        EXPECT_EQ(opened(), url + '\0') << url;
    }
    const std::string scheme = "Blocked: only http:// and https:// links are opened";
    const std::string control = "Blocked: URL contains control characters";
    const std::pair<std::string, std::string> refused[] = {
        {"file:///etc/passwd", scheme}, {"javascript:alert(1)", scheme}, {"ftp://example.com", scheme},
        {"about:blank", scheme},        {"", scheme},                    {"https://a\nb", control},
        {"https://a\x7f", control},     {"https://a\tb", control},       {"https://a\0b"s, control},
    };
    for (const auto& [url, error] : refused) EXPECT_EQ(open_link(url), Result<void>(fail(error))) << url;
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(dir / "args"));
}

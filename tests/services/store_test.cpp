/*
 * Tests the key-value store, which keeps each key's text in "<key>.json" under the data
 * directory's "stores" folder, writes through "<key>.json.tmp" and keeps the previous value as
 * "<key>.json.backup". The fixture gives each test a fresh temporary data directory, plus helpers
 * to read, write and list files there. Its load() wraps load_store and fails the test on an error.
 * The tests cover key checks, fallback to the backup, removal by an empty value, links, disk and
 * system failures, a killed writer, the dispatcher run as a child program, and the queued commands
 * with their worker thread.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/files.h"
#include "services/store.h"
#include "support/temp_dir.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

class StoreTest : public ::testing::Test {
protected:
    // The data directory is only a path at first and does not exist yet, so a test can prove that
    // refused calls never create it.
    void SetUp() override { app_.data_dir = root_ / "data"; }

    fs::path stores() const { return app_.data_dir / "stores"; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        // directory_iterator throws if the stores folder is missing, so call this only after a
        // successful write. Sorting makes the comparison independent of the order the directory
        // returns.
        for (auto& e : fs::directory_iterator(stores())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Folds the result to a plain optional: absence and an error both come back as nullopt, but
    // only an error also records a test failure.
    std::optional<std::string> load(const std::string& key) {
        auto r = load_store(app_, key);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::nullopt;
    }

    // Members initialise in declaration order, so dir_ must come before root_, which reads its
    // path.
    const tavrin::testing::TempDir dir_{"store-test"};
    const fs::path root_ = dir_.path();
    AppHandle app_;
};

// The 65-character key containing "/../" gets the length text rather than the character text, so
// length is checked first. Each case must be refused with the same text by validate, persist and
// load.
TEST_F(StoreTest, RefusesBadKeysWithTheirTexts) {
    struct Case { std::string key; std::string error; };
    const std::vector<Case> cases = {
        {"", "Invalid store key length"},
        {std::string(65, 'a'), "Invalid store key length"},
        {std::string(60, 'a') + "/../x", "Invalid store key length"},
        {"a/b", "Invalid store key: a/b"},
        {"..", "Invalid store key: .."},
        {"a.b", "Invalid store key: a.b"},
        {"a b", "Invalid store key: a b"},
        {"caf\xc3\xa9", "Invalid store key: caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        auto v = validate_store_key(c.key);
        ASSERT_FALSE(v) << c.key;
        EXPECT_EQ(v.error(), c.error);
        auto p = persist_store(app_, c.key, "x");
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), c.error);
        auto l = load_store(app_, c.key);
        ASSERT_FALSE(l);
        EXPECT_EQ(l.error(), c.error);
    }
    // No refused call, not even persist, may create the data directory.
    EXPECT_FALSE(fs::exists(app_.data_dir));

    // 6 + 58 = 64 characters, the longest accepted length, using upper and lower case, digits,
    // hyphen and underscore.
    const std::string longest = "Az09-_" + std::string(58, 'k');
    ASSERT_EQ(longest.size(), 64u);
    ASSERT_TRUE(persist_store(app_, longest, "v"));
    EXPECT_EQ(load(longest), "v");
}

// The first write leaves no backup. The second moves the old value "[]" to the backup and puts
// "[1]" in place.
TEST_F(StoreTest, WritesThroughTemporaryAndKeepsBackup) {
    ASSERT_TRUE(persist_store(app_, "tavrin_sessions", "[]"));
    EXPECT_EQ(listing(), std::vector<std::string>{"tavrin_sessions.json"});
    EXPECT_EQ(read(stores() / "tavrin_sessions.json"), "[]");

    ASSERT_TRUE(persist_store(app_, "tavrin_sessions", "[1]"));
    EXPECT_EQ(listing(), (std::vector<std::string>{"tavrin_sessions.json", "tavrin_sessions.json.backup"}));
    EXPECT_EQ(read(stores() / "tavrin_sessions.json"), "[1]");
    EXPECT_EQ(read(stores() / "tavrin_sessions.json.backup"), "[]");
    EXPECT_EQ(load("tavrin_sessions"), "[1]");
}

// A leftover 1000-byte temporary file must be truncated, not overwritten in place, or "short"
// would keep 995 trailing 'z's. The rename then removes the temporary name.
TEST_F(StoreTest, TruncatesAStaleTemporaryFile) {
    write(stores() / "k.json.tmp", std::string(1000, 'z'));
    ASSERT_TRUE(persist_store(app_, "k", "short"));
    EXPECT_EQ(read(stores() / "k.json"), "short");
    EXPECT_FALSE(fs::exists(stores() / "k.json.tmp"));
}

TEST_F(StoreTest, ValuesAreOpaqueTexts) {
    // Not JSON, with control characters and 200000 more bytes: the store keeps values verbatim and
    // never parses them.
    const std::string value = "not json \n\t\"{\" \xe2\x80\xa6" + std::string(200000, 'x');
    ASSERT_TRUE(persist_store(app_, "tavrin_active_space", value));
    EXPECT_EQ(load("tavrin_active_space"), value);
}

TEST_F(StoreTest, LoadFallsBackToBackup) {
    // A key never written loads as absent, not as an error.
    EXPECT_EQ(load("never"), std::nullopt);

    ASSERT_TRUE(persist_store(app_, "k", "old"));
    ASSERT_TRUE(persist_store(app_, "k", "new"));
    fs::remove(stores() / "k.json");
    EXPECT_EQ(load("k"), "old");

    struct Case { const char* what; std::string json; };
    // An empty file, bytes that are not UTF-8, and a cut-off multibyte sequence each count as
    // unreadable, so load falls back to the backup.
    for (const auto& c : {Case{"empty", ""}, Case{"not UTF-8", "\xff\xfe"}, Case{"truncated UTF-8", "ab\xe2\x80"}}) {
        write(stores() / "k.json", c.json);
        EXPECT_EQ(load("k"), "old") << c.what;
    }

    fs::remove(stores() / "k.json");
    fs::create_directory(stores() / "k.json");  // unreadable as a file
    EXPECT_EQ(load("k"), "old");

    // Once the backup is unreadable too, load reports absence rather than an error.
    write(stores() / "k.json.backup", "");
    EXPECT_EQ(load("k"), std::nullopt);
}

TEST_F(StoreTest, RemovedKeyReadsBackAsAbsent) {
    // earlier lists values persisted before the empty write. drop_json deletes the main file so
    // that only the backup remains.
    struct Case { const char* what; std::vector<std::string> earlier; bool drop_json; };
    const std::vector<Case> cases = {
        {"never written", {}, false},
        {"one value", {"3"}, false},
        {"a value and its backup", {"3", "4"}, false},
        {"only the backup left", {"3", "4"}, true},
        {"removed twice", {"3", ""}, false},
    };
    for (const auto& c : cases) {
        // Starts each case from no stores folder at all.
        fs::remove_all(stores());
        for (const auto& value : c.earlier) ASSERT_TRUE(persist_store(app_, "tavrin_active_session", value));
        if (c.drop_json) fs::remove(stores() / "tavrin_active_session.json");
        // In every case an empty value removes both files; the listing then shows only
        // "<key>.json", which loads as absent.
        ASSERT_TRUE(persist_store(app_, "tavrin_active_session", "")) << c.what;
        EXPECT_EQ(load("tavrin_active_session"), std::nullopt) << c.what;
        EXPECT_EQ(listing(), std::vector<std::string>{"tavrin_active_session.json"}) << c.what;
    }
    // A removed key can be written again normally.
    ASSERT_TRUE(persist_store(app_, "tavrin_active_session", "5"));
    EXPECT_EQ(load("tavrin_active_session"), "5");
}

// The temporary path is planted as a symlink, once to an existing file and once to a missing
// target. The write must replace the link rather than write through it: the outside file keeps its
// text and the missing target is never created.
TEST_F(StoreTest, TemporaryFileNeverFollowsALink) {
    const fs::path outside = root_ / "outside";
    write(outside, "precious");
    struct Case { const char* what; fs::path link_to; };
    for (const auto& c : {Case{"to a file", outside}, Case{"dangling", root_ / "created-elsewhere"}}) {
        fs::create_directories(stores());
        fs::remove(stores() / "k.json.tmp");
        fs::create_symlink(c.link_to, stores() / "k.json.tmp");
        ASSERT_TRUE(persist_store(app_, "k", "value")) << c.what;
        EXPECT_EQ(read(stores() / "k.json"), "value") << c.what;
        EXPECT_FALSE(fs::is_symlink(stores() / "k.json")) << c.what;
        EXPECT_FALSE(fs::exists(stores() / "k.json.tmp")) << c.what;
    }
    EXPECT_EQ(read(outside), "precious");
    EXPECT_FALSE(fs::exists(root_ / "created-elsewhere"));
}

TEST_F(StoreTest, FileSystemFailuresCarryTheSystemText) {
    // A plain file where the data directory's parent should be.
    write(root_ / "plain", "x");
    // A data directory under a plain file: creating the folders fails with ENOTDIR, reported as
    // the system text with "(os error N)".
    AppHandle under_file{.deliver = {}, .data_dir = root_ / "plain" / "data"};
    auto r = persist_store(under_file, "k", "v");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
    // Loading from the same unreachable path reports absence, not an error.
    EXPECT_EQ(*load_store(under_file, "k"), std::nullopt);

    // A plain file where the "stores" directory should be.
    AppHandle file_stores{.deliver = {}, .data_dir = root_ / "other"};
    write(root_ / "other" / "stores", "x");
    r = persist_store(file_stores, "k", "v");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");

    // The temporary file cannot be written: the old value stays.
    ASSERT_TRUE(persist_store(app_, "k", "old"));
    // A directory at the temporary path makes opening it fail with EISDIR before the old value is
    // touched.
    fs::create_directory(stores() / "k.json.tmp");
    r = persist_store(app_, "k", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    EXPECT_EQ(read(stores() / "k.json"), "old");
    fs::remove(stores() / "k.json.tmp");

    // The final rename fails (a non-empty directory stands at "<key>.json" and at its backup).
    fs::create_directories(stores() / "d.json" / "inner");
    fs::create_directories(stores() / "d.json.backup" / "inner");
    r = persist_store(app_, "d", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(stores() / "d.json.tmp"));
}

// A small file system of its own, unmounted when the object goes.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at);
        // Mounting needs privilege, so success is recorded and the test skips when it fails.
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        // MNT_DETACH detaches the mount even if something still holds files open in it.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(StoreTest, AFailedWriteOnAFullDiskLeavesNoTemporaryFile) {
    SmallFileSystem disk(app_.data_dir, "256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    ASSERT_TRUE(persist_store(app_, "tavrin_sessions", "[\"old\"]"));

    // 300 KiB cannot fit in a 256k file system, so the write fails with ENOSPC. The listing shows
    // neither a temporary file nor a backup, so the old value is moved to the backup only after
    // the temporary write succeeds.
    auto r = persist_store(app_, "tavrin_sessions", std::string(300 * 1024, 'x'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No space left on device (os error 28)");
    EXPECT_EQ(listing(), std::vector<std::string>{"tavrin_sessions.json"});
    EXPECT_EQ(load("tavrin_sessions"), "[\"old\"]");

    // the room the failed write took is free again
    ASSERT_TRUE(persist_store(app_, "tavrin_notes", std::string(100 * 1024, 'n')));
    EXPECT_EQ(load("tavrin_notes"), std::string(100 * 1024, 'n'));
}

TEST_F(StoreTest, MissingDataDirectoryFails) {
    // A default handle has no data directory: persist fails with this text, and load fails as
    // well.
    AppHandle none;
    auto r = persist_store(none, "k", "v");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not resolve the application data directory");
    EXPECT_FALSE(load_store(none, "k"));
}

TEST_F(StoreTest, CommandsAnswerThroughTheDispatcher) {
    const fs::path requests = root_ / "requests";
    // Five request lines. The fourth has a bad key; the fifth lacks "value", so its arguments fail
    // to decode before it reaches the store.
    write(requests,
          "{\"command\":\"load_store\",\"args\":{\"key\":\"tavrin_notes\"}}\n"
          "{\"command\":\"persist_store\",\"args\":{\"key\":\"tavrin_notes\",\"value\":\"[1]\"}}\n"
          "{\"command\":\"load_store\",\"args\":{\"key\":\"tavrin_notes\"}}\n"
          "{\"command\":\"persist_store\",\"args\":{\"key\":\"a/b\",\"value\":\"x\"}}\n"
          "{\"command\":\"persist_store\",\"args\":{\"key\":\"k\"}}\n");
    // Runs the built program through the shell with XDG_DATA_HOME at the temp root, the requests
    // on stdin; the single quotes keep paths with spaces whole.
    const std::string run = "XDG_DATA_HOME='" + root_.string() + "' '" TAVRIN_INVOKE "' < '" + requests.string() + "'";
    FILE* out = popen(run.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::vector<std::string> lines;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, out)) lines.emplace_back(buffer);
    // pclose returns the child's wait status, so 0 means it exited normally with status 0.
    ASSERT_EQ(pclose(out), 0);
    // the store's replies come from its thread, after the decoding failure's; each names its request
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "{\"reply\":0,\"ok\":null}\n",
                         "{\"reply\":1,\"ok\":null}\n",
                         "{\"reply\":2,\"ok\":\"[1]\"}\n",
                         "{\"reply\":3,\"err\":\"Invalid store key: a/b\"}\n",
                         "{\"reply\":4,\"err\":\"invalid args `value` for command `persist_store`: command "
                         "persist_store missing required key value\"}\n",
                     }));
    // The data directory resolves to the application identifier's folder under XDG_DATA_HOME.
    EXPECT_EQ(read(root_ / "com.tavrin.app" / "stores" / "tavrin_notes.json"), "[1]");
}

// The value written as number n: its number, then a body whose length and letter depend on n.
std::string crash_value(unsigned n) {
    // The body length is 1 + (n·7919) mod 40000, so 1 to 40000 bytes. For n = 1 that is "1:"
    // followed by 7920 'b's. The value can be rebuilt from its number alone.
    return std::to_string(n) + ":" + std::string(1 + (n * 7919u) % 40000u, static_cast<char>('a' + n % 26));
}

// Each round a forked child writes ever-higher numbered values without pause until it is killed
// after 0 to 20 ms. Whatever is left must be one whole value, checked by rebuilding it from its
// leading number.
TEST_F(StoreTest, KilledWriterLeavesOneCompleteValue) {
    ASSERT_TRUE(persist_store(app_, "tavrin_sessions", crash_value(0)));
    std::random_device seed_source;
    // The seed is printed with every failure so the delays can be replayed.
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    unsigned first = 1;
    for (int round = 0; round < 25; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned n = first;; ++n) {
                // A failed write exits with status 1 instead of being killed, which the
                // WIFSIGNALED check then reports.
                if (!persist_store(app_, "tavrin_sessions", crash_value(n))) _exit(1);
            }
        }
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed, seed " << seed;

        auto loaded = load("tavrin_sessions");
        ASSERT_TRUE(loaded) << "seed " << seed;
        // stoul parses the leading digits and stops at the ':'.
        unsigned n = static_cast<unsigned>(std::stoul(*loaded));
        EXPECT_EQ(*loaded, crash_value(n)) << "seed " << seed << ", round " << round;
        // Each round starts a million numbers higher, so values from different rounds never
        // coincide.
        first += 1000000;
    }
}

// Last: its thread stays, and the test above forks.
TEST_F(StoreTest, QueuedCommandsRunInOrderOnAThreadOfTheirOwn) {
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<Json> replies;
    std::vector<std::thread::id> threads;
    // Records each reply and the thread it arrived on under the mutex, then wakes the waiting test
    // thread.
    auto respond = [&](Result<Json> result) {
        std::lock_guard lock(mutex);
        replies.push_back(result ? *result : Json{{"err", result.error()}});
        threads.push_back(std::this_thread::get_id());
        answered.notify_one();
    };
    for (int i = 0; i < 20; ++i) queue_persist_store(app_, "k", std::to_string(i), respond);
    queue_persist_store(app_, "a/b", "x", respond);
    queue_load_store(app_, "k", respond);
    queue_load_store(app_, "never", respond);

    std::unique_lock lock(mutex);
    // Waits up to 30 s for all 23 replies: 20 writes, one refused key and two loads.
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return replies.size() == 23; }));
    EXPECT_EQ(std::vector<Json>(replies.begin(), replies.begin() + 20), std::vector<Json>(20, Json(nullptr)));
    EXPECT_EQ(replies[20], (Json{{"err", "Invalid store key: a/b"}}));
    // The load queued after the writes sees "19", and the backup holds "18", so commands run in
    // the order queued.
    EXPECT_EQ(replies[21], Json("19"));
    EXPECT_EQ(replies[22], Json(nullptr));
    EXPECT_EQ(read(stores() / "k.json.backup"), "18");
    // All replies came from one thread, and not from the test's own thread.
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads[0]), 23);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

// Also after the test that forks: the store's thread stays.
TEST_F(StoreTest, AFlushWritesEverythingAskedBefore) {
    const std::string big(300 * 1024, 's');
    // Replies are ignored; only what flush_store_queue leaves on disk is checked.
    for (int i = 0; i < 30; ++i) queue_persist_store(app_, "tavrin_sessions", big + std::to_string(i), [](Result<Json>) {});
    queue_persist_store(app_, "tavrin_active_session", "7", [](Result<Json>) {});
    queue_persist_store(app_, "tavrin_notes", "", [](Result<Json>) {});
    // what a close finds right after the last change: every write done, the last value of each key in place
    flush_store_queue();
    EXPECT_EQ(read(stores() / "tavrin_sessions.json"), big + "29");
    EXPECT_EQ(read(stores() / "tavrin_sessions.json.backup"), big + "28");
    EXPECT_EQ(read(stores() / "tavrin_active_session.json"), "7");
    // The empty value queued for this key was written as a removal, so it now loads as absent.
    EXPECT_EQ(load("tavrin_notes"), std::nullopt);
    EXPECT_FALSE(fs::exists(stores() / "tavrin_sessions.json.tmp"));
    flush_store_queue();  // with nothing waiting
}

}  // namespace

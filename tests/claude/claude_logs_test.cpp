/*
 * Holds the fast log readers claude_state_of_log and claude_usage_of_log against slow reference
 * readers that split the bytes into lines and parse each one as strict JSON, over a seeded random
 * corpus, and then checks the session lookups against fixed cases. plain_lines feeds plain_state
 * and plain_usage. Corpus draws every line and file from one mt19937, so a fixed seed gives the
 * same files on every run. Each test builds its logs inside a TempHome and reaches them through
 * the home-relative paths that the lookups derive from a working directory.
 */
#include "claude/claude_logs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/temp_home.h"
#include "text/paths.h"
#include "text/unicode.h"

using namespace tavrin;
using tavrin::testing::TempHome;

namespace {

// The plain reading of a log, line by line and whole JSON values, to hold the fast readers against.
std::vector<std::string> plain_lines(const std::string& bytes) {
    // Splits only on '\n' and drops one trailing '\r' per line, so "a\r\nb" gives {"a","b"}. A
    // final piece without a newline is kept as a line, while a trailing newline adds no empty
    // line.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nl = bytes.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(bytes.substr(start));
            break;
        }
        std::string line = bytes.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

std::optional<Json> plain_parse(std::string_view text) {
    // Strict JSON text: no byte order mark, no NUL after the value.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    // With exceptions off, bad text gives a discarded value instead of a throw. Trailing text such
    // as "{} {}" also fails, because the whole range must be one value.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// The reference answer for state comes from the last line whose message is an object holding
// "role", whatever that role's value is. A user role gives "active". An assistant role gives
// "idle" unless its last content item is a tool_use or thinking object. Any other role gives no
// answer, even when an earlier line had a usable one.
std::optional<std::string> plain_state(const std::string& bytes) {
    std::optional<Json> last;
    for (const std::string& line : plain_lines(bytes)) {
        if (!is_valid_utf8(line)) continue;
        // Only this reader trims before parsing. plain_usage parses the raw line, so padding that
        // trim strips but JSON does not allow hides a line from usage yet not from state.
        std::string_view t = trim(line);
        if (t.empty()) continue;
        auto j = plain_parse(t);
        // Lines without an object message, or whose message lacks "role" (such as usage-only
        // lines), leave the earlier answer in place.
        if (!j || !j->is_object() || !j->contains("message")) continue;
        const Json& m = (*j)["message"];
        if (m.is_object() && m.contains("role")) last = j;
    }
    if (!last) return std::nullopt;
    const Json& m = (*last)["message"];
    const Json& role = m["role"];
    if (role == "user") return "active";
    if (role != "assistant") return std::nullopt;
    // An assistant message counts as finished when it has no content, non-array content such as
    // {"type":"text"}, or an empty array.
    if (!m.contains("content") || !m["content"].is_array() || m["content"].empty()) return "idle";
    // Only the final item matters, so [{"type":"text"},{"type":"tool_use"}] is active. A
    // non-object item, or a type that is not a string such as 7, falls through to idle.
    const Json& item = m["content"].back();
    if (item.is_object() && item.contains("type") && (item["type"] == "tool_use" || item["type"] == "thinking")) {
        return "active";
    }
    return "idle";
}

// The reference answer for usage: every line whose message object has a "usage" key adds one turn
// and its four counts, whatever the usage value holds. The model comes from the last message with
// a string model, whether or not that line had usage.
std::optional<ClaudeUsage> plain_usage(const std::string& bytes) {
    ClaudeUsage u;
    for (const std::string& line : plain_lines(bytes)) {
        if (!is_valid_utf8(line)) continue;
        auto j = plain_parse(line);
        if (!j || !j->is_object() || !j->contains("message") || !(*j)["message"].is_object()) continue;
        const Json& m = (*j)["message"];
        if (m.contains("usage")) {
            const Json& usage = m["usage"];
            // Only non-negative integers count. -5, 2.5, "7", null and 2^64 (which parses as a
            // float) all give 0, and a usage that is not an object gives 0 for every key.
            auto count = [&](const char* key) -> uint64_t {
                if (!usage.is_object() || !usage.contains(key)) return 0;
                const Json& v = usage[key];
                if (v.is_number_unsigned()) return v.get<uint64_t>();
                if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
                return 0;
            };
            // Sums wrap modulo 2^64, so 18446744073709551615 output tokens followed by 2 give 1.
            u.input_tokens += count("input_tokens");
            u.output_tokens += count("output_tokens");
            u.cache_read_tokens += count("cache_read_input_tokens");
            u.cache_write_tokens += count("cache_creation_input_tokens");
            u.turns += 1;
        }
        if (m.contains("model") && m["model"].is_string()) u.model = m["model"].get<std::string>();
    }
    // A log with models but no usage line gives no answer rather than a zero total.
    if (u.turns == 0) return std::nullopt;
    return u;
}

// Lines of every kind a log can hold, and some it should not.
class Corpus {
public:
    // Every draw comes from rng_, so the same seed gives the same sequence of lines and files.
    explicit Corpus(unsigned seed) : rng_(seed) {}

    std::string line() {
        // Of 16 outcomes, cases 0 to 3 and most of the default give ordinary assistant lines, and
        // 4 and 5 give user lines. Each of the rest is odd in one way: non-message shapes, broken
        // JSON, duplicate keys, keys spelled with escapes, padding, blank lines, texts a strict
        // parser refuses, or a byte spliced into the role key.
        switch (pick(16)) {
            case 0: case 1: case 2: case 3: return assistant();
            case 4: case 5: return user();
            case 6: return R"({"type":"summary","summary":"Fixed the build","leafUuid":"x"})";
            case 7: return one_of({R"({"message":{"role":"system","content":"x"}})", R"({"message":{"role":7}})",
                                   R"({"message":{"role":null,"usage":{"input_tokens":1}}})",
                                   R"({"message":"hi","usage":{"input_tokens":4}})", R"({"message":[1,{"role":"user"}]})",
                                   R"([{"message":{"role":"user"}}])", R"("text")", "42", "null", "{}"});
            case 8: return broken(assistant());
            case 9: return one_of({R"({"message":{"role":"assistant","role":"user"}})",
                                   R"({"message":{"role":"user"},"message":{"content":[]}})",
                                   R"({"message":{"usage":{"input_tokens":5,"input_tokens":9},"model":"a","model":3}})",
                                   R"({"message":{"role":"assistant","content":[{"type":"text"}],"content":[{"type":"tool_use"}]}})",
                                   R"({"message":{"model":"first"},"message":{"model":"second","usage":{}}})"});
            // These keys are spelled with escapes that parse to the plain key names, so a reader
            // that matches the literal key bytes would miss them.
            case 10: return one_of({R"({"m\u0065ssage":{"r\u006fle":"user"}})",
                                    R"({"message":{"\u0075sage":{"output_tokens":3},"mod\u0065l":"esc"}})",
                                    R"({"message":{"role":"assistant","content":[{"typ\u0065":"thinking"}]}})"});
            case 11: return pad(pick(2) ? assistant() : user());
            case 12: return one_of({"", " ", "\t", "\xC2\xA0", "\r"});
            case 13: return one_of({"\xEF\xBB\xBF" + user(), user() + std::string(1, '\0'), "{} {}",
                                    R"({"message":{"role":"user","n":1e400}})",
                                    R"({"message":{"role":"user","n":123456789012345678901234567890}})",
                                    R"({"message":{"usage":{"input_tokens":18446744073709551616,"output_tokens":2}}})",
                                    nested(200), nested(1100), R"({"message":{"role":"user","s":"\ud800"}})"});
            case 14: {
                std::string l = pick(2) ? assistant() : user();
                // find always hits, since both assistant() and user() contain "role". The +2 puts
                // the byte just after the opening quote and first letter of the key.
                l.insert(l.find("\"role\"") + 2, pick(2) ? "\xFF" : "\xC3");
                return l;
            }
            // One default draw in 20 gives a line of 1 or 2 MiB that ends in a tool_use item.
            default: return pick(20) == 0 ? long_line() : assistant();
        }
    }

    std::string file() {
        std::string out;
        // pick(40) can be 0, which gives an empty file; one file in four uses CRLF endings.
        size_t n = pick(40);
        bool crlf = pick(4) == 0;
        for (size_t i = 0; i < n; ++i) {
            out += line();
            // The last line ends without a newline one time in three.
            if (i + 1 < n || pick(3)) out += crlf ? "\r\n" : "\n";
        }
        if (pick(5) == 0) out += broken(assistant());  // half-written last line
        return out;
    }

    // Many lines after the last one with a role, so that reading back from the end crosses buffers.
    std::string long_tail() {
        std::string out = assistant() + "\n";
        while (out.size() < (size_t{3} << 20)) out += R"({"type":"summary","summary":")" + std::string(900, 'x') + "\"}\n";
        return out;
    }

    // Lines whose marks cross the buffers' edges at every offset: escapes without a role, roles in values.
    std::string marked_tail() {
        // The user line at the head appears only half the time, so the right answer is either
        // "active" or none. The reader must not take a "role" string value in a later summary line
        // for a key.
        std::string out = pick(2) ? user() + "\n" : "";
        std::string filler;
        while (out.size() < (size_t{3} << 20)) {
            // The filler alternates single bytes and six-byte escapes and restarts past 2000
            // bytes. Line lengths therefore shift, and with them the places where escapes and
            // "role" fall against any fixed buffer size.
            filler += pick(2) ? "x" : "\\u00e9";
            out += R"({"type":"summary","summary":")" + filler + (pick(2) ? R"(","v":"role"})" : R"("})") + "\n";
            if (filler.size() > 2000) filler.clear();
        }
        return out;
    }

private:
    // Uniform in [0, n-1]; callers pass n of at least 1.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    std::string one_of(std::initializer_list<std::string> options) { return *(options.begin() + pick(options.size())); }

    // Of these, only the two random draws, the 2^64-1 literal and "0" are non-negative integers;
    // the rest must count as zero.
    std::string count() {
        return one_of({std::to_string(pick(100000)), std::to_string(pick(100000)), "-5", "2.5", "\"7\"", "null",
                       "18446744073709551615", "1e2", "0"});
    }
    std::string usage() {
        std::string u = "{";
        const char* keys[] = {"input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"};
        bool first = true;
        for (const char* k : keys) {
            // Each key is left out one time in five, so "{}" is possible.
            if (pick(5) == 0) continue;
            u += std::string(first ? "" : ",") + "\"" + k + "\":" + count();
            first = false;
        }
        return u + "}";
    }
    std::string content() {
        std::string c = "[";
        size_t n = pick(4);
        for (size_t i = 0; i < n; ++i) {
            if (i) c += ",";
            c += one_of({R"({"type":"text","text":"Done."})", R"({"type":"tool_use","id":"t","name":"Read","input":{}})",
                         R"({"type":"thinking","thinking":"hm"})", R"({"type":5})", R"({})", R"("plain")"});
        }
        return c + "]";
    }
    std::string assistant() {
        std::string m = R"({"role":"assistant")";
        // Content appears five times in six and is an object rather than an array one time in
        // eight of those. Model and usage each appear four times in five, and usage is null, a
        // string or an array one time in ten.
        if (pick(6)) m += ",\"content\":" + (pick(8) ? content() : std::string(R"({"type":"text"})"));
        if (pick(5)) m += ",\"model\":" + one_of({R"("claude-sonnet")", R"("claude-opus")", "5", "null"});
        if (pick(5)) m += ",\"usage\":" + (pick(10) ? usage() : one_of({"null", "\"x\"", "[]"}));
        return R"({"parentUuid":"p","type":"assistant","message":)" + m + R"(},"uuid":"u"})";
    }
    std::string user() {
        return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"ok \u00e9 é"}]}})";
    }
    std::string broken(const std::string& l) {
        switch (pick(3)) {
            // Case 0 cuts at a random length below the full size, possibly to nothing. Case 1
            // leaves a trailing comma, and the default carries an escape that JSON does not allow.
            case 0: return l.substr(0, pick(l.size()));
            case 1: return l.substr(0, l.size() - 1) + ",}";
            default: return R"({"message":{"role":"user","x":"\q"}})";
        }
    }
    std::string pad(const std::string& l) {
        // Pads both ends with one of six entries. Space, tab and '\r' are JSON whitespace; the
        // others are multibyte sequences that a strict JSON parse rejects, so plain_usage skips
        // those lines.
        const char* spaces[] = {" ", "\t", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\r"};
        return std::string(spaces[pick(6)]) + l + spaces[pick(6)];
    }
    std::string nested(size_t depth) {
        // Nests depth empty arrays. The usage key puts the line into the usage answer too, so both
        // readers must agree at depths 200 and 1100.
        return R"({"message":{"role":"user","usage":{"input_tokens":1},"deep":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}}";
    }
    std::string long_line() {
        // The text is 1 << 20 or 1 << 21 bytes long.
        std::string big(size_t{1} << (20 + pick(2)), 'a');
        return R"({"message":{"role":"assistant","model":"long","usage":{"output_tokens":1},"content":[{"type":"text","text":")" +
               big + R"("},{"type":"tool_use"}]}})";
    }

    std::mt19937 rng_;
};

}  // namespace

TEST(ClaudeLogs, FastReadersGiveThePlainAnswersOnAGeneratedCorpus) {
    TempHome home;
    Corpus corpus(20261215);
    std::string path = home / "log.jsonl";
    // In every hundred files, index 49 gets a marked tail and index 99 a 3 MiB long tail; the rest
    // are ordinary files. ASSERT stops at the first mismatch and names the file index, which the
    // fixed seed makes reproducible.
    for (int i = 0; i < 400; ++i) {
        std::string bytes = i % 100 == 99 ? corpus.long_tail() : i % 100 == 49 ? corpus.marked_tail() : corpus.file();
        home.write("log.jsonl", bytes);
        ASSERT_EQ(claude_state_of_log(path), plain_state(bytes)) << "file " << i;
        ASSERT_EQ(claude_usage_of_log(path), plain_usage(bytes)) << "file " << i;
    }
}

TEST(ClaudeLogs, State) {
    const char* text_reply = R"({"message":{"role":"assistant","content":[{"type":"text","text":"Done"}]}})";
    struct Case {
        std::string log;
        std::optional<std::string> state;
    };
    // Each case pairs a whole log with the state expected for it. A truncated role line, a NUL, a
    // byte order mark or a bad byte each spoil the last line, so the earlier text reply decides
    // and gives idle. A system role on the last line gives no answer.
    const Case cases[] = {
        {std::string(text_reply) + "\n", "idle"},
        {R"({"message":{"role":"assistant","content":[{"type":"text"},{"type":"tool_use"}]}})", "active"},
        {R"({"message":{"role":"assistant","content":[{"type":"thinking"}]}})", "active"},
        {R"({"message":{"role":"assistant","content":[]}})", "idle"},
        {R"({"message":{"role":"assistant"}})", "idle"},
        {R"({"message":{"role":"assistant","content":[{"type":7}]}})", "idle"},
        {std::string(text_reply) + "\n" + R"({"message":{"role":"user","content":"fix it"}})" + "\n", "active"},
        {std::string(text_reply) + "\n" + R"({"message":{"role":"system"}})", std::nullopt},
        {std::string(text_reply) + "\n" + R"({"type":"summary","summary":"s"})" + "\n" + R"({"message":{"role":"us)",
         "idle"},
        {std::string(text_reply) + "\n\xC2\xA0" + R"({"message":{"role":"user"}})" + "\xE3\x80\x80\r\n", "active"},
        {R"({"type":"summary"})", std::nullopt},
        {"", std::nullopt},
        // Not JSON texts: a NUL after the value, a byte order mark, an invalid byte.
        {std::string(text_reply) + "\n" + R"({"message":{"role":"user"}})" + std::string(1, '\0'), "idle"},
        {std::string(text_reply) + "\n\xEF\xBB\xBF" + R"({"message":{"role":"user"}})", "idle"},
        {std::string(text_reply) + "\n" + R"({"message":{"role":"user","x":"\xFF"}})", "idle"},
        // JSON that simdjson alone refuses: an integer beyond 64 bits, deep nesting.
        {std::string(text_reply) + "\n" + R"({"message":{"role":"user","n":123456789012345678901234567890}})", "active"},
        {std::string(text_reply) + "\n" + R"({"message":{"role":"user","d":)" + std::string(1100, '[') +
             std::string(1100, ']') + "}}",
         "active"},
    };
    TempHome home;
    for (const auto& c : cases) {
        // The session log for cwd /work/app lives under .claude/projects/-work-app/, which is the
        // cwd with each '/' made '-'.
        home.write(".claude/projects/-work-app/s1.jsonl", c.log);
        EXPECT_EQ(*get_claude_state("/work/app", "s1"), c.state) << c.log;
    }
    EXPECT_EQ(*get_claude_state("/work/app", "missing"), std::nullopt);
    // A session id that climbs out of the projects directory must find nothing.
    EXPECT_EQ(*get_claude_state("/work/app", "../../../../etc/passwd"), std::nullopt);
}

TEST(ClaudeLogs, Usage) {
    struct Case {
        std::string log;
        std::optional<ClaudeUsage> usage;
    };
    // In the first case, inputs 10 + 3 = 13, output is 5, cache read 100 and cache write 7, the
    // model comes from the later line, and there are two turns. In the last case, 1e400 keeps the
    // only line from counting, so there is no answer.
    const Case cases[] = {
        {R"({"message":{"model":"m1","usage":{"input_tokens":10,"output_tokens":5}}})" "\n"
         R"({"message":{"model":"m2","usage":{"input_tokens":3,"cache_read_input_tokens":100,"cache_creation_input_tokens":7}}})",
         ClaudeUsage{13, 5, 100, 7, "m2", 2}},
        {R"({"message":{"usage":{"input_tokens":-5,"output_tokens":2.5}}})", ClaudeUsage{0, 0, 0, 0, std::nullopt, 1}},
        {R"({"message":{"role":"user","model":"m"}})", std::nullopt},
        {R"({"message":{"usage":{"input_tokens":1}}})" "\n" R"({"message":{"usage":{"input_tokens":1}}})" "\n"
         R"({"message":{"model":"after"}})",
         ClaudeUsage{2, 0, 0, 0, "after", 2}},
        {R"({"message":{"usage":null,"model":7}})" "\n" R"({"message":{"usage":{"output_tokens":18446744073709551615}}})"
         "\n" R"({"message":{"usage":{"output_tokens":2}}})",
         ClaudeUsage{0, 1, 0, 0, std::nullopt, 3}},
        {R"({"message":{"usage":{"input_tokens":18446744073709551616,"output_tokens":2}}})", ClaudeUsage{0, 2, 0, 0, std::nullopt, 1}},
        {R"({"message":{"usage":{"input_tokens":1e400}}})", std::nullopt},
    };
    TempHome home;
    for (const auto& c : cases) {
        home.write(".claude/projects/-work-app/s1.jsonl", c.log);
        EXPECT_EQ(*get_claude_usage("/work/app", "s1"), c.usage) << c.log;
    }
    EXPECT_EQ(*get_claude_usage("/work/app", "missing"), std::nullopt);
    // Serialization renames the cache keys to cache_read_tokens and cache_write_tokens and writes
    // a missing model as null.
    Json j = ClaudeUsage{1, 2, 3, 4, std::nullopt, 5};
    EXPECT_EQ(j.dump(),
              R"({"input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_write_tokens":4,"model":null,"turns":5})");
}

TEST(ClaudeLogs, UnreadableLogsAnswerNull) {
    TempHome home;
    // A directory named like a log and a file with no permissions must both read as no log.
    home.mkdir(".claude/projects/-a/dir.jsonl");
    std::string locked = home.write(".claude/projects/-a/locked.jsonl", R"({"message":{"role":"user","usage":{}}})");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(*get_claude_state("/a", "dir"), std::nullopt);
    EXPECT_EQ(*get_claude_usage("/a", "dir"), std::nullopt);
    // Root can read the file despite mode 0, so the locked checks run only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(*get_claude_state("/a", "locked"), std::nullopt);
        EXPECT_EQ(*get_claude_usage("/a", "locked"), std::nullopt);
    }
}

TEST(ClaudeLogs, ProjectDir) {
    TempHome home;
    struct Case {
        std::string cwd, dir;
    };
    const Case cases[] = {
        {"/Users/ann/src/app", home / ".claude/projects/-Users-ann-src-app"},
        {"~", home / ".claude/projects/" + std::string(home.path()).replace(0, std::string::npos, [&] {
             // Builds the expected key from the home path with every '/' turned into '-', since
             // "~" must expand to that path first.
             std::string k = home.path();
             for (char& c : k) if (c == '/') c = '-';
             return k;
         }())},
        {"", home / ".claude/projects/"},
        {"a b.c", home / ".claude/projects/a b.c"},
    };
    // An empty cwd gives the projects directory itself with a trailing slash, and spaces and dots
    // pass through unchanged.
    for (const auto& c : cases) EXPECT_EQ(claude_project_dir(c.cwd), c.dir) << c.cwd;
    EXPECT_EQ(claude_project_dir("~/src/app"), claude_project_dir(home.path() + "/src/app"));
}

namespace {
// Sets both access and modification time. An ASSERT failure here returns only from this helper,
// and the test carries on.
void set_mtime(const std::string& path, time_t sec, long nsec) {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
}  // namespace

TEST(ClaudeLogs, NewSession) {
    TempHome home;
    const std::string dir = ".claude/projects/-p/";
    struct File {
        std::string name;
        time_t sec;
        long nsec;
    };
    struct Case {
        std::vector<File> files;
        uint64_t after_ms;
        std::optional<std::string> answer;
    };
    // after_ms is in milliseconds, and only a strictly newer file counts. 1000 s plus 5000000 ns
    // is exactly 1000005 ms and gives nothing, while one nanosecond more gives "a". Among several
    // files the newest wins. The suffix must be exactly ".jsonl" with a non-empty stem, which may
    // contain dots. The stem made of byte 0xFF is expected back as an empty id.
    const Case cases[] = {
        {{{"a.jsonl", 1000, 5000000}}, 1000005, std::nullopt},
        {{{"a.jsonl", 1000, 5000001}}, 1000005, "a"},
        {{{"old.jsonl", 900, 0}, {"new.jsonl", 1200, 0}, {"mid.jsonl", 1100, 0}}, 1000000, "new"},
        {{{"notes.JSONL", 2000, 0}, {".jsonl", 2000, 0}, {"x.json", 2000, 0}}, 0, std::nullopt},
        {{{"..jsonl", 2000, 0}}, 0, "."},
        {{{"b.c.jsonl", 2000, 0}}, 0, "b.c"},
        {{{"\xFF.jsonl", 2000, 0}}, 0, ""},
    };
    for (const auto& c : cases) {
        // Clears the directory so that files from the previous case do not compete.
        std::filesystem::remove_all(home / dir);
        for (const auto& f : c.files) set_mtime(home.write(dir + f.name, "{}"), f.sec, f.nsec);
        EXPECT_EQ(*get_new_claude_session("/p", c.after_ms), c.answer) << c.files[0].name;
    }
    // A link counts with its target's time; a dangling one is skipped.
    std::filesystem::remove_all(home / dir);
    std::string target = home.write("elsewhere.jsonl", "{}");
    set_mtime(target, 3000, 0);
    home.mkdir(dir);
    std::filesystem::create_symlink(target, home / dir + "linked.jsonl");
    std::filesystem::create_symlink(home / "nowhere", home / dir + "dangling.jsonl");
    // The target's 3000 s is after the 2000 s bound, so the link is the answer.
    EXPECT_EQ(*get_new_claude_session("/p", 2000000), "linked");
    EXPECT_EQ(*get_new_claude_session("/missing", 0), std::nullopt);
}

TEST(ClaudeLogs, NewSessionLeavesOutTheExcludedOnes) {
    TempHome home;
    const std::string dir = ".claude/projects/-p/";
    set_mtime(home.write(dir + "a.jsonl", "{}"), 1100, 0);
    set_mtime(home.write(dir + "b.jsonl", "{}"), 1200, 0);
    using Ids = std::vector<std::string>;
    // Excluded ids are passed over even when newest. Excluding all leaves no answer, and an empty
    // list changes nothing.
    EXPECT_EQ(*get_new_claude_session("/p", 1000000, Ids{"b"}), "a");
    EXPECT_EQ(*get_new_claude_session("/p", 1000000, Ids{"a", "b"}), std::nullopt);
    EXPECT_EQ(*get_new_claude_session("/p", 1000000, Ids{}), "b");
}

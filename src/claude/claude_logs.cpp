#include "claude/claude_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "os/files.h"
#include "text/paths.h"
#include "text/unicode.h"

// Logs grow to hundreds of megabytes and are asked about every few seconds. The answers are those of reading every
// line as JSON, but the state is looked for from the end of the file by searching for the role key itself, lines that
// cannot hold the keys asked for are not parsed, and the rest are parsed in place by simdjson.

namespace tavrin {

namespace {

namespace dom = simdjson::dom;
namespace fs = std::filesystem;

constexpr size_t chunk_size = size_t{1} << 17;  // small enough to stay in the processor's cache while scanned
constexpr size_t padding = simdjson::SIMDJSON_PADDING;

Result<struct stat> status_of(const Fd& fd) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    return st;
}

// Follows symbolic links.
std::optional<struct timespec> modification_time(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool contains(std::string_view text, std::string_view word) {
    return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

// A key spelled with escapes ("r\u006fle") holds a "\u00" sequence; a line without the key in either form cannot
// hold it.
bool may_hold_key(std::string_view line, std::string_view key, std::string_view other_key = {}) {
    return contains(line, key) || (!other_key.empty() && contains(line, other_key)) || contains(line, "\\u00");
}

// Views of a parsed value. simdjson reads nearly every line; the few it refuses although they are JSON (integers
// beyond 64 bits, very deep nesting) are read by nlohmann. Both keep the last of repeated keys, as JSON readers do.
std::optional<dom::object> as_object(dom::element e) {
    dom::object object;
    if (e.get(object) != simdjson::SUCCESS) return std::nullopt;
    return object;
}
std::optional<dom::element> field(dom::object object, std::string_view key) {
    std::optional<dom::element> found;
    for (dom::key_value_pair f : object) {
        if (f.key == key) found = f.value;
    }
    return found;
}
std::optional<std::string_view> as_string(dom::element e) {
    std::string_view text;
    if (e.get(text) != simdjson::SUCCESS) return std::nullopt;
    return text;
}
std::optional<uint64_t> as_count(dom::element e) {
    uint64_t n;
    if (e.get(n) != simdjson::SUCCESS) return std::nullopt;
    return n;
}
std::optional<dom::element> last_item(dom::element e) {
    dom::array array;
    if (e.get(array) != simdjson::SUCCESS) return std::nullopt;
    std::optional<dom::element> last;
    for (dom::element item : array) last = item;
    return last;
}

std::optional<const Json*> as_object(const Json* j) { return j->is_object() ? std::optional(j) : std::nullopt; }
std::optional<const Json*> field(const Json* object, std::string_view key) {
    auto it = object->find(key);
    return it == object->end() ? std::nullopt : std::optional(&*it);
}
std::optional<std::string_view> as_string(const Json* j) {
    return j->is_string() ? std::optional(std::string_view(j->get_ref<const std::string&>())) : std::nullopt;
}
std::optional<uint64_t> as_count(const Json* j) {
    if (j->is_number_unsigned()) return j->get<uint64_t>();
    if (j->is_number_integer() && j->get<int64_t>() >= 0) return static_cast<uint64_t>(j->get<int64_t>());
    return std::nullopt;
}
std::optional<const Json*> last_item(const Json* j) {
    return j->is_array() && !j->empty() ? std::optional(&j->back()) : std::nullopt;
}

template <class Opt, class F>
auto and_then(const Opt& o, F&& f) -> decltype(f(*o)) {
    return o ? f(*o) : decltype(f(*o))();
}

// Parses a line as one whole JSON text and hands its root to use(root); nothing happens when it is not JSON.
template <class F>
void with_parsed(dom::parser& parser, std::string_view text, F&& use) {
    if (std::memchr(text.data(), '\0', text.size())) return;  // simdjson would take a NUL for white space
    dom::element root;
    auto error = parser.parse(text.data(), text.size(), false).get(root);
    if (error == simdjson::SUCCESS) {
        use(root);
        return;
    }
    if (error != simdjson::NUMBER_ERROR && error != simdjson::DEPTH_ERROR) return;
    // a log line may be as large and as deep as it is; the reader's own stack holds the depth
    auto j = parse_json(text, {.max_bytes = text.size(), .max_depth = text.size()});
    if (j) use(static_cast<const Json*>(&*j));
}

// Calls on_line with each line (without its "\n") from the first; SIMDJSON_PADDING readable bytes follow every
// line, so it can be parsed in place. A failing read ends the file there.
template <class F>
void for_each_line(const Fd& fd, F&& on_line) {
    std::vector<char> buf(chunk_size + padding);
    size_t begin = 0, end = 0;
    for (;;) {
        if (begin > 0) {
            std::memmove(buf.data(), buf.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (end == buf.size() - padding) buf.resize(2 * (buf.size() - padding) + padding);
        auto n = read_some(fd, buf.data() + end, buf.size() - padding - end);
        if (!n) return;
        if (*n == 0) {
            if (end > begin) on_line(std::string_view(buf.data() + begin, end - begin));
            return;
        }
        size_t scan = end;
        end += *n;
        while (auto nl = static_cast<const char*>(std::memchr(buf.data() + scan, '\n', end - scan))) {
            size_t at = static_cast<size_t>(nl - buf.data());
            on_line(std::string_view(buf.data() + begin, at - begin));
            begin = scan = at + 1;
        }
    }
}

// Whether a role key may start at p, before `to`: the key itself, or an escape "\u00" (a key spelled with
// escapes holds one).
bool is_role_mark(const char* p, const char* to) {
    size_t left = static_cast<size_t>(to - p);
    return (left >= 6 && std::memcmp(p, "\"role\"", 6) == 0) || (left >= 4 && std::memcmp(p, "\\u00", 4) == 0);
}

// The last role mark in [from, to), or nullptr. Most of a log holds none, so 32 positions are tested at a time.
__attribute__((target_clones("avx2", "default"))) const char* last_role_mark(const char* from, const char* to) {
    typedef char Block __attribute__((vector_size(32)));
    const char* p = to;
    // A block starting at q reads up to q + 36, so the last four positions are looked at one by one.
    for (const char* stop = to - std::min<ptrdiff_t>(to - from, 4); p > stop;)
        if (is_role_mark(--p, to)) return p;
    while (p - from >= 32) {
        const char* q = p - 32;
        Block b0, b1, b2, b4, b5;
        std::memcpy(&b0, q, sizeof b0);
        std::memcpy(&b1, q + 1, sizeof b1);
        std::memcpy(&b2, q + 2, sizeof b2);
        std::memcpy(&b4, q + 4, sizeof b4);
        std::memcpy(&b5, q + 5, sizeof b5);
        Block hits = ((b1 == 'r') & (b4 == 'e') & (b5 == '"')) | ((b0 == '\\') & (b1 == 'u') & (b2 == '0'));
        uint64_t lanes[4];
        std::memcpy(lanes, &hits, sizeof lanes);
        if (lanes[0] | lanes[1] | lanes[2] | lanes[3]) {
            for (const char* r = p; r > q;)
                if (is_role_mark(--r, to)) return r;
        }
        p = q;
    }
    while (p > from)
        if (is_role_mark(--p, to)) return p;
    return nullptr;
}

// Calls on_line with each line that holds a role mark, from the last, until it returns true; padded as above.
// Lines without a mark are never split off. False when a read failed.
template <class F>
bool for_each_role_line_backward(const Fd& fd, uint64_t size, F&& on_line) {
    std::vector<char> buf(chunk_size + padding);
    // The unread tail of the region: file bytes [offset, offset + (end - begin)) stored at buf[begin, end).
    size_t end = buf.size() - padding, begin = end;
    uint64_t offset = size;
    for (;;) {
        if (offset > 0) {
            if (begin == 0) {
                size_t capacity = buf.size() - padding;
                std::vector<char> bigger(2 * capacity + padding);
                std::memcpy(bigger.data() + 2 * capacity - (end - begin), buf.data() + begin, end - begin);
                begin = 2 * capacity - (end - begin);
                end = 2 * capacity;
                buf.swap(bigger);
            }
            size_t want = static_cast<size_t>(std::min<uint64_t>(begin, offset));
            auto n = read_at(fd, buf.data() + begin - want, want, offset - want);
            if (!n || *n != want) return false;
            begin -= want;
            offset -= want;
        }
        const char* first = buf.data() + begin;
        const char* line_end = buf.data() + end;
        while (const char* mark = last_role_mark(first, line_end)) {
            auto before = static_cast<const char*>(::memrchr(first, '\n', static_cast<size_t>(mark - first)));
            if (!before && offset > 0) break;  // the line begins before the bytes read so far
            const char* start = before ? before + 1 : first;
            auto after = static_cast<const char*>(std::memchr(mark, '\n', static_cast<size_t>(line_end - mark)));
            if (on_line(std::string_view(start, static_cast<size_t>((after ? after : line_end) - start)))) return true;
            if (!before) return true;
            line_end = before;
        }
        if (offset == 0) return true;
        // Keep the partial first line at the right end of the buffer; the lines after it hold no mark.
        auto nl = static_cast<const char*>(std::memchr(first, '\n', static_cast<size_t>(line_end - first)));
        size_t keep = static_cast<size_t>((nl ? nl : line_end) - first);
        size_t capacity = buf.size() - padding;
        std::memmove(buf.data() + capacity - keep, first, keep);
        begin = capacity - keep;
        end = capacity;
    }
}

using State = std::optional<std::string>;

template <class V>
auto message_of(V root) {
    return and_then(and_then(as_object(root), [](auto o) { return field(o, "message"); }),
                    [](auto m) { return as_object(m); });
}

// The answer a message with a role gives; nothing when it has no role (it does not decide).
template <class V>
std::optional<State> state_of_value(V root) {
    auto message = message_of(root);
    if (!message) return std::nullopt;
    auto role = field(*message, "role");
    if (!role) return std::nullopt;
    auto role_text = as_string(*role);
    if (role_text == "user") return State("active");
    if (role_text != "assistant") return State();
    auto last = and_then(field(*message, "content"), [](auto c) { return last_item(c); });
    auto type = and_then(and_then(and_then(last, [](auto l) { return as_object(l); }),
                                  [](auto o) { return field(o, "type"); }),
                         [](auto t) { return as_string(t); });
    return State(type == "tool_use" || type == "thinking" ? "active" : "idle");
}

std::optional<State> state_of_line(dom::parser& parser, std::string_view line) {
    if (!may_hold_key(line, "role")) return std::nullopt;
    if (!simdjson::validate_utf8(line.data(), line.size())) return std::nullopt;
    std::string_view trimmed = trim(line);
    std::optional<State> answer;
    if (!trimmed.empty()) with_parsed(parser, trimmed, [&](auto root) { answer = state_of_value(root); });
    return answer;
}

struct UsageTally {
    ClaudeUsage usage;

    template <class V>
    void add_value(V root) {
        auto message = message_of(root);
        if (!message) return;
        if (auto tokens = field(*message, "usage")) {
            if (auto counts = as_object(*tokens)) {
                auto count = [&](std::string_view key) {
                    return and_then(field(*counts, key), [](auto v) { return as_count(v); }).value_or(0);
                };
                usage.input_tokens += count("input_tokens");
                usage.output_tokens += count("output_tokens");
                usage.cache_read_tokens += count("cache_read_input_tokens");
                usage.cache_write_tokens += count("cache_creation_input_tokens");
            }
            usage.turns += 1;
        }
        if (auto model = and_then(field(*message, "model"), [](auto m) { return as_string(m); })) {
            usage.model = std::string(*model);
        }
    }

    void add_line(dom::parser& parser, std::string_view line) {
        if (!may_hold_key(line, "usage", "model")) return;
        // simdjson refuses text that is not UTF-8 before anything else.
        with_parsed(parser, line, [&](auto root) { add_value(root); });
    }
};

}  // namespace

void to_json(Json& j, const ClaudeUsage& u) {
    j = Json{{"input_tokens", u.input_tokens},           {"output_tokens", u.output_tokens},
             {"cache_read_tokens", u.cache_read_tokens}, {"cache_write_tokens", u.cache_write_tokens},
             {"model", u.model ? Json(*u.model) : Json(nullptr)}, {"turns", u.turns}};
}

std::string claude_project_dir(std::string_view cwd) {
    std::string key = expand_tilde(cwd);
    for (char& c : key) {
        if (c == '/') c = '-';
    }
    return home_dir() + "/.claude/projects/" + key;
}

std::optional<std::string> claude_session_log(std::string_view cwd, std::string_view session_id) {
    if (session_id.find('/') != std::string_view::npos || session_id.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return claude_project_dir(cwd) + "/" + std::string(session_id) + ".jsonl";
}

std::optional<std::string> claude_state_of_log(const std::string& path) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::nullopt;
    auto st = status_of(*fd);
    if (!st) return std::nullopt;
    dom::parser parser;
    // Only the last line with a role decides, so the log is read from its end.
    std::optional<std::optional<std::string>> decided;
    bool read_whole = S_ISREG(st->st_mode) &&
                      for_each_role_line_backward(*fd, static_cast<uint64_t>(st->st_size), [&](std::string_view line) {
                          decided = state_of_line(parser, line);
                          return decided.has_value();
                      });
    if (!read_whole) {
        // Not a plain file, or a read failed: the lines that can be read from the start decide.
        decided.reset();
        auto again = open_file(path, O_RDONLY);
        if (!again) return std::nullopt;
        for_each_line(*again, [&](std::string_view line) {
            if (auto answer = state_of_line(parser, line)) decided = std::move(answer);
        });
    }
    return decided ? *decided : std::nullopt;
}

std::optional<ClaudeUsage> claude_usage_of_log(const std::string& path) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::nullopt;
    dom::parser parser;
    UsageTally tally;
    for_each_line(*fd, [&](std::string_view line) { tally.add_line(parser, line); });
    if (tally.usage.turns == 0) return std::nullopt;
    return tally.usage;
}

Result<std::optional<std::string>> get_new_claude_session(const std::string& cwd, uint64_t after_epoch_ms,
                                                          std::optional<std::vector<std::string>> exclude) {
    const std::string dir = claude_project_dir(cwd);
    auto names = list_directory(dir);
    if (!names) return std::optional<std::string>();
    const struct timespec threshold{static_cast<time_t>(after_epoch_ms / 1000),
                                    static_cast<long>(after_epoch_ms % 1000) * 1000000L};
    auto later = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    std::optional<std::pair<std::string, struct timespec>> best;
    for (const std::string& name : *names) {
        auto stem = stem_with_extension(name, "jsonl");
        if (!stem) continue;
        // logs other sessions have already taken
        if (exclude && std::ranges::find(*exclude, *stem) != exclude->end()) continue;
        auto mtime = modification_time(dir + "/" + name);
        if (!mtime || !later(*mtime, threshold)) continue;
        if (best && !later(*mtime, best->second)) continue;
        best.emplace(is_valid_utf8(*stem) ? std::string(*stem) : std::string(), *mtime);
    }
    if (!best) return std::optional<std::string>();
    return std::optional<std::string>(best->first);
}

Result<std::optional<std::string>> get_claude_state(const std::string& cwd, Named<"sessionId", std::string> session_id) {
    auto path = claude_session_log(cwd, *session_id);
    if (!path) return std::optional<std::string>();
    return claude_state_of_log(*path);
}

Result<std::optional<ClaudeUsage>> get_claude_usage(const std::string& cwd, Named<"sessionId", std::string> session_id) {
    auto path = claude_session_log(cwd, *session_id);
    if (!path) return std::optional<ClaudeUsage>();
    return claude_usage_of_log(*path);
}

}  // namespace tavrin

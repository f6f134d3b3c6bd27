/*
 * Reads, writes, lists and deletes sub-agent definitions kept as markdown files under
 * .claude/agents. parse_agent_markdown reads the front matter between "---" lines key by key into
 * an AgentConfig and takes the rest as the system prompt. render_agent_markdown writes one back
 * with yaml_quote, whose escapes unquote undoes. sanitize_name turns a name into the file stem
 * that both save_agent and delete_agent use, so a definition is deleted by the name it was saved
 * under.
 */
#include "claude/claude_agents.h"

#include <algorithm>
#include <filesystem>

#include "os/files.h"
#include "os/text_file.h"
#include "text/paths.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

namespace fs = std::filesystem;

std::string user_agents_dir() { return home_dir() + "/.claude/agents"; }

// A value between matching quotes loses them and the escapes yaml_quote writes.
std::string unquote(std::string_view value) {
    // Only a value opened and closed by the same quote is unquoted; single-quoted values go
    // through the same backslash escapes.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
        return std::string(value);
    }
    std::string_view inner = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
        // A backslash that ends the value is kept as it is.
        if (inner[i] != '\\' || i + 1 == inner.size()) {
            out += inner[i];
            continue;
        }
        char next = inner[++i];
        switch (next) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            // An unknown escape keeps both characters, so \x reads back as \x.
            default: out += '\\'; out += next;
        }
    }
    return out;
}

// Digits with an optional leading "+", within 32 bits.
std::optional<uint32_t> parse_max_turns(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so n never passes 64 bits: "4294967295" fits, "4294967296"
        // gives nothing, and a lone "+" gives nothing.
        if (n > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(n);
}

// An empty value counts as not given, so "memory:" with nothing after it leaves memory unset.
std::optional<std::string> non_empty(std::string value) {
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

void to_json(Json& j, const AgentConfig& a) {
    // Unset optionals become null instead of being left out, so every key appears in each reply.
    auto optional = [](const auto& o) { return o ? Json(*o) : Json(nullptr); };
    j = Json::object();
    j["name"] = a.name;
    j["description"] = a.description;
    j["model"] = a.model;
    j["tools"] = a.tools;
    j["disallowed_tools"] = a.disallowed_tools;
    j["permission_mode"] = optional(a.permission_mode);
    j["memory"] = optional(a.memory);
    j["max_turns"] = optional(a.max_turns);
    j["background"] = optional(a.background);
    j["isolation"] = optional(a.isolation);
    j["skills"] = a.skills;
    j["system_prompt"] = a.system_prompt;
    j["file_path"] = a.file_path;
    j["source"] = a.source;
}

std::optional<AgentConfig> parse_agent_markdown(std::string_view text) {
    while (text.starts_with('\n')) text.remove_prefix(1);
    // After leading blank lines the text must open with "---"; the front matter ends at the first
    // later line starting with "---", and the body starts right after those dashes, its leading
    // newlines dropped.
    if (!text.starts_with("---")) return std::nullopt;
    text.remove_prefix(3);
    size_t close = text.find("\n---");
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view front = text.substr(0, close);
    std::string_view body = text.substr(close + 4);
    while (body.starts_with('\n')) body.remove_prefix(1);

    AgentConfig a;
    a.system_prompt = std::string(body);
    // The list that "- " item lines are added to; a key with an empty value opens it and any later
    // key line closes it.
    std::vector<std::string>* open_list = nullptr;
    while (true) {
        size_t nl = front.find('\n');
        std::string_view line = trim(front.substr(0, nl));
        if (open_list && line.starts_with("- ")) {
            std::string item = unquote(trim(line.substr(2)));
            if (!item.empty()) open_list->push_back(std::move(item));
        } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
            open_list = nullptr;
            std::string_view key = trim(line.substr(0, colon));
            std::string value = unquote(trim(line.substr(colon + 1)));
            auto list_field = [&](std::vector<std::string>& field) {
                // An empty value opens a block list for the "- " lines that follow; an inline
                // value replaces the field with its comma-split items.
                if (value.empty()) open_list = &field;
                else field = parse_tools_list(value);
            };
            // Unknown keys are ignored and a repeated scalar key keeps its last value; background
            // takes only the exact texts true and false, anything else leaving it unset.
            if (key == "name") a.name = value;
            else if (key == "description") a.description = value;
            else if (key == "model") a.model = value;
            else if (key == "permissionMode") a.permission_mode = non_empty(value);
            else if (key == "memory") a.memory = non_empty(value);
            else if (key == "isolation") a.isolation = non_empty(value);
            else if (key == "maxTurns") a.max_turns = parse_max_turns(value);
            else if (key == "background") a.background = value == "true" ? std::optional(true) : value == "false" ? std::optional(false) : std::nullopt;
            else if (key == "tools") list_field(a.tools);
            else if (key == "disallowedTools") list_field(a.disallowed_tools);
            else if (key == "skills") list_field(a.skills);
        }
        // The last line may lack a newline; then nl is npos and substr has taken the rest.
        if (nl == std::string_view::npos) break;
        front.remove_prefix(nl + 1);
    }
    if (a.name.empty()) return std::nullopt;
    return a;
}

std::vector<std::string> parse_tools_list(std::string_view value) {
    value = trim(value);
    std::vector<std::string> items;
    if (value.empty()) return items;
    std::string_view list = value;
    // Without brackets the whole value is split, which leaves a value without commas as one piece.
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') list = value.substr(1, value.size() - 2);
    while (true) {
        // Empty pieces are dropped, so "a,,b" and "[a, b,]" both give a and b.
        size_t comma = list.find(',');
        std::string item = unquote(trim(list.substr(0, comma)));
        if (!item.empty()) items.push_back(std::move(item));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

// Only looks like text/yaml_io's scalar writer: this is the quoting `unquote` reads back, front matter line by line.
std::string yaml_quote(std::string_view value) {
    if (value.empty()) return "\"\"";
    // These characters change a YAML scalar's meaning or break the line, and edge spaces would be
    // lost to trim on reading; only the four characters unquote knows are escaped.
    bool quote = value.find_first_of(":#\"'\n\t{}[]") != std::string_view::npos || value.front() == ' ' ||
                 value.back() == ' ';
    if (!quote) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string render_agent_markdown(const AgentConfig& a) {
    // tools and disallowedTools are written inline, skills as a block list; the reader accepts
    // either form for all three.
    auto inline_list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + yaml_quote(items[i]);
        return out + "]";
    };
    std::string out = "---\n";
    out += "name: " + yaml_quote(a.name) + "\n";
    out += "description: " + yaml_quote(a.description) + "\n";
    // An empty model or list is left out, which reads back as the same empty value.
    if (!a.model.empty()) out += "model: " + yaml_quote(a.model) + "\n";
    if (!a.tools.empty()) out += "tools: " + inline_list(a.tools) + "\n";
    if (!a.disallowed_tools.empty()) out += "disallowedTools: " + inline_list(a.disallowed_tools) + "\n";
    if (a.permission_mode) out += "permissionMode: " + yaml_quote(*a.permission_mode) + "\n";
    if (a.memory) out += "memory: " + yaml_quote(*a.memory) + "\n";
    if (a.max_turns) out += "maxTurns: " + std::to_string(*a.max_turns) + "\n";
    // Only true is written, so a false background reads back as unset.
    if (a.background == true) out += "background: true\n";
    if (a.isolation) out += "isolation: " + yaml_quote(*a.isolation) + "\n";
    if (!a.skills.empty()) {
        out += "skills:\n";
        for (const std::string& skill : a.skills) out += "  - " + yaml_quote(skill) + "\n";
    }
    out += "---\n";
    // parse_agent_markdown drops the body's leading newlines, so this blank line, and any newlines
    // the prompt itself begins with, are not read back.
    return out + "\n" + a.system_prompt;
}

Result<std::string> sanitize_name(std::string_view name) {
    if (name.empty()) return fail("Name cannot be empty");
    std::string stem;
    for (size_t pos = 0; pos < name.size();) {
        size_t start = pos;
        // "-", letters and digits are kept byte for byte, a space becomes "-", and any other code
        // point, "." and "/" included, becomes one "_": "my agent.v2" gives "my-agent_v2". Each
        // code point adds at least one character, so a non-empty name never yields an empty stem.
        char32_t c = next_code_point(name, pos);
        // A U+FFFD decoded from bytes other than its own three-byte encoding marks invalid input,
        // which is replaced like any other character.
        bool invalid = c == 0xFFFD && name.substr(start, pos - start) != "\xEF\xBF\xBD";
        if (c == '-' || (!invalid && is_alphanumeric(c))) stem.append(name.substr(start, pos - start));
        else stem += c == ' ' ? '-' : '_';
    }
    return stem;
}

std::vector<AgentConfig> read_agents_dir(const std::string& dir, std::string_view source) {
    std::vector<AgentConfig> agents;
    // A missing or unreadable directory lists as empty; files that cannot be read or parsed are
    // skipped one by one.
    for (const std::string& name : list_directory(dir).value_or(std::vector<std::string>())) {
        if (!stem_with_extension(name, "md")) continue;
        std::string path = dir + "/" + name;
        auto text = read_text_file(path);
        if (!text) continue;
        auto agent = parse_agent_markdown(*text);
        if (!agent) continue;
        agent->file_path = lossy_utf8(path);
        agent->source = std::string(source);
        agents.push_back(std::move(*agent));
    }
    return agents;
}

Json respond_agent_list(const std::vector<AgentConfig>& agents) {
    Json list = Json::array();
    for (const AgentConfig& a : agents) list.push_back(a);
    return list;
}

namespace {

Json sorted_list(std::vector<AgentConfig> agents) {
    // stable_sort keeps listing order among names that are equal once lowercased, such as "Agent"
    // and "agent".
    std::stable_sort(agents.begin(), agents.end(),
                     [](const AgentConfig& a, const AgentConfig& b) { return to_lower(a.name) < to_lower(b.name); });
    return respond_agent_list(agents);
}

}  // namespace

// Never an error: unreadable directories and files only give fewer entries.
Result<Json> list_agents() { return sorted_list(read_agents_dir(user_agents_dir(), "user")); }

Result<Json> list_project_agents(const std::string& cwd) {
    return sorted_list(read_agents_dir(expand_tilde(cwd) + "/.claude/agents", "project"));
}

Result<std::string> save_agent(const AgentConfig& agent) {
    // Two names with the same stem, such as "a/b" and "a.b", share a_b.md, and saving either
    // replaces the other.
    auto stem = TRY(sanitize_name(agent.name));
    std::string dir = user_agents_dir();
    TRY(create_directories(dir));
    std::string path = dir + "/" + stem + ".md";
    // A temporary file renamed over the old one: a failed write never leaves a truncated definition.
    TRY(write_file_replacing(path, render_agent_markdown(agent)));
    return path;
}

Result<void> delete_agent(const std::string& name) {
    auto stem = TRY(sanitize_name(name));
    std::string dir = user_agents_dir();
    std::string path = dir + "/" + stem + ".md";
    std::error_code ec;
    // Nothing there (a dangling link included): deleting succeeds and changes nothing.
    if (fs::status(path, ec).type() == fs::file_type::not_found || ec) return {};
    // The resolved file must lie inside the resolved agents directory; otherwise an error is
    // returned and nothing is removed.
    auto resolved = resolve_path(path);
    if (!resolved) return fail("Path does not exist: " + path);
    auto dir_resolved = resolve_path(dir);
    if (!dir_resolved) return fail("Directory does not exist: " + dir);
    if (!lies_inside(*resolved, *dir_resolved)) return fail("Path traversal detected");
    return remove_file(path);
}

}  // namespace tavrin

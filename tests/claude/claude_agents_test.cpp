/*
 * Tests agent files written as markdown with a front-matter header. The helpers covered are the
 * parser, the tools-list reader, the quoting and rendering writers, the name sanitiser and the
 * JSON form of AgentConfig. The list, save and delete commands run through dispatch_command, with
 * fresh state per call, in a home directory from TempHome. Saved files take the sanitised agent
 * name as their file name and hold the rendered markdown.
 */
#include "claude/claude_agents.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api/dispatcher.h"
#include "support/temp_home.h"

using namespace tavrin;
using tavrin::testing::read_all;
using tavrin::testing::TempHome;

namespace {

// dispatch_command must accept the name, and the reply is read as soon as it returns. The callback
// must therefore have run by then; otherwise the result is "no reply".
Result<Json> invoke(std::string_view name, Json args) {
    AppState state;
    AppHandle app;
    Payload payload{std::move(args)};
    Result<Json> reply = fail("no reply");
    CommandCall call{name, payload, state, app, [&](Result<Json> r) { reply = std::move(r); }};
    EXPECT_TRUE(dispatch_command(call)) << name;
    return reply;
}

// An AgentConfig with only the name set; every other field keeps its default.
AgentConfig named(std::string name) {
    AgentConfig a;
    a.name = std::move(name);
    return a;
}

// Every field the decoder requires is present, while max_turns and the other optional fields are
// left out.
Json agent_json() {
    return Json::parse(R"({"name":"Code Reviewer","description":"Reviews code","model":"sonnet","tools":["Read","Grep"],
        "disallowed_tools":[],"skills":[],"system_prompt":"You review.","file_path":"","source":"user"})");
}

}  // namespace

namespace tavrin {
// Google Test finds PrintTo in the type's namespace and uses it to show an AgentConfig in failure
// messages, here as its JSON dump.
void PrintTo(const AgentConfig& a, std::ostream* os) { *os << Json(a).dump(); }
}  // namespace tavrin

TEST(ClaudeAgents, ParseFrontMatter) {
    struct Case {
        std::string text;
        std::optional<AgentConfig> agent;  // only the fields set here are compared, the rest default
    };
    // Builds the expected config from the name and a setter for the other fields.
    auto with = [](std::string name, auto&& set) {
        AgentConfig a = named(std::move(name));
        set(a);
        return std::optional<AgentConfig>(a);
    };
    // Cases using none show values that are ignored: maxTurns of 4294967296, "10 turns", "+" or
    // nothing, a later -1 that clears an earlier 3, "background: True", an item before any key and
    // "tools: []".
    auto none = [](AgentConfig&) {};
    // Only newlines may come before the opening fence; a leading space, tab or CR LF refuses the
    // text, as do an unclosed header and a missing or empty name. Leading blank lines of the body
    // are dropped and trailing ones kept. A line starting with "---" closes the header and leaves
    // the rest of that line in the body.
    const Case cases[] = {
        {"\n\n---\nname: a\n---\nBody", with("a", [](AgentConfig& a) { a.system_prompt = "Body"; })},
        {" ---\nname: a\n---\n", std::nullopt},
        {"\t---\nname: a\n---\n", std::nullopt},
        {"\r\n---\nname: a\n---\n", std::nullopt},
        {"---\nname: a\n", std::nullopt},
        {"---\ndescription: x\n---\n", std::nullopt},
        {"---\nname:\n---\n", std::nullopt},
        {"---\nname: a\n---", with("a", none)},
        {"---\nname: a\n---\n\n\nBody\n\n", with("a", [](AgentConfig& a) { a.system_prompt = "Body\n\n"; })},
        {"---\nname: a\n----x\nBody", with("a", [](AgentConfig& a) { a.system_prompt = "-x\nBody"; })},
        {"---\r\nname: a\r\nmodel: m\r\n---\r\nBody", with("a", [](AgentConfig& a) {
             a.model = "m";
             // Only "\n" is dropped after the closing fence, so the "\r" of CR LF stays at the
             // body's start while header values lose theirs.
             a.system_prompt = "\r\nBody";
         })},
        {"---\nname: a\ndescription: Use it: carefully\n  model : opus  \n---\n", with("a", [](AgentConfig& a) {
             // Only the first colon splits a line, and spaces around key and value are trimmed.
             a.description = "Use it: carefully";
             a.model = "opus";
         })},
        {"---\nname: a\ndescription: \"say \\\"hi\\\" \\\\ \\n\\t \\x\"\n---\n",
         with("a", [](AgentConfig& a) { a.description = "say \"hi\" \\ \n\t \\x"; })},
        {"---\nname: a\ndescription: 'it\\'s'\n---\n", with("a", [](AgentConfig& a) { a.description = "it\\'s"; })},
        {"---\nname: a\ndescription: \"\n---\n", with("a", [](AgentConfig& a) { a.description = "\""; })},
        {"---\nname: a\nmaxTurns: +7\n---\n", with("a", [](AgentConfig& a) { a.max_turns = 7; })},
        {"---\nname: a\nmaxTurns: 4294967295\n---\n", with("a", [](AgentConfig& a) { a.max_turns = 4294967295u; })},
        {"---\nname: a\nmaxTurns: 3\nmaxTurns: -1\n---\n", with("a", none)},
        {"---\nname: a\nmaxTurns: 4294967296\n---\n", with("a", none)},
        {"---\nname: a\nmaxTurns: 10 turns\n---\n", with("a", none)},
        {"---\nname: a\nmaxTurns: +\n---\n", with("a", none)},
        {"---\nname: a\nmaxTurns:\n---\n", with("a", none)},
        {"---\nname: a\nbackground: True\n---\n", with("a", none)},
        {"---\nname: a\nbackground: false\n---\n", with("a", [](AgentConfig& a) { a.background = false; })},
        {"---\nname: a\nbackground: true\n---\n", with("a", [](AgentConfig& a) { a.background = true; })},
        {"---\nname: a\npermissionMode:\nmemory: user\nisolation: worktree\n---\n", with("a", [](AgentConfig& a) {
             // An empty permissionMode value reads as absent, not as an empty string.
             a.memory = "user";
             a.isolation = "worktree";
         })},
        {"---\nname: a\ntools: Read, Grep\n---\n", with("a", [](AgentConfig& a) { a.tools = {"Read", "Grep"}; })},
        {"---\nname: a\ntools: [Read, \"Grep\"]\n---\n", with("a", [](AgentConfig& a) { a.tools = {"Read", "Grep"}; })},
        {"---\nname: a\ntools:\n  - Read\n  -Grep\n\n  - Grep\n---\n",
         with("a", [](AgentConfig& a) { a.tools = {"Read", "Grep"}; })},
        {"---\nname: a\nskills:\n  - a\nx: y\n  - b\n---\n", with("a", [](AgentConfig& a) { a.skills = {"a"}; })},
        {"---\n- Read\nname: a\n---\n", with("a", none)},
        {"---\nname: a\ntools: []\n---\n", with("a", none)},
        {"---\nname: a\ntools: \"\"\n  - Read\n---\n", with("a", [](AgentConfig& a) { a.tools = {"Read"}; })},
        {"---\nname: a\ntools:\n  - \"Read, Grep\"\n---\n", with("a", [](AgentConfig& a) { a.tools = {"Read, Grep"}; })},
        {"---\nname: a\ndisallowedTools: Bash\ncolor: blue\n---\n",
         with("a", [](AgentConfig& a) { a.disallowed_tools = {"Bash"}; })},
        {"---\nname: a\nname: b\n---\n", with("b", none)},
    };
    // Double-quoted values decode \", \\, \n and \t and keep an unknown escape such as \x as
    // written; single quotes are only stripped. Lists are comma-separated, in brackets, or "  -
    // item" lines under an empty or "" value. A block list ends at the next key line, and a quoted
    // block item keeps its comma. A repeated key takes its last value, and nullopt expects a
    // refusal.
    for (const auto& c : cases) EXPECT_EQ(parse_agent_markdown(c.text), c.agent) << c.text;
}

TEST(ClaudeAgents, ToolsList) {
    struct Case {
        std::string value;
        std::vector<std::string> items;
    };
    // Brackets are stripped only as a pair, so "[x" stays one item; quotes outside brackets are
    // not stripped, so "\"a,b\"" splits on its comma and keeps the quote marks; empty items are
    // dropped.
    const Case cases[] = {
        {"", {}},           {"  ", {}},          {"[]", {}},         {"Read", {"Read"}},
        {"Read, Grep", {"Read", "Grep"}},        {"[Read, Grep]", {"Read", "Grep"}},
        {"[\"Read\", \"Grep\"]", {"Read", "Grep"}}, {"a,,b,", {"a", "b"}}, {"\"a,b\"", {"\"a", "b\""}},
        {"[x", {"[x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_tools_list(c.value), c.items) << c.value;
}

TEST(ClaudeAgents, QuoteAndRender) {
    struct Case {
        std::string value, quoted;
    };
    // Values stay bare unless they are empty or contain ": ", a quote or a newline; a leading or
    // trailing space also quotes them, as does a first character of [ or #. Inside quotes,
    // backslash, quote, newline and tab are escaped; a lone backslash in a bare value stays as it
    // is.
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"back\\slash", "back\\slash"},
        {"a: b", "\"a: b\""},
        {"back\\n: \t", "\"back\\\\n: \\t\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"say \"x\"", "\"say \\\"x\\\"\""},
        {"line\nfeed", "\"line\\nfeed\""},
        {"[x]", "\"[x]\""},
        {"#tag", "\"#tag\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yaml_quote(c.value), c.quoted) << c.value;
        AgentConfig a = named("n");
        a.description = c.value;
        // Whatever the writer quotes reads back unchanged.
        EXPECT_EQ(parse_agent_markdown(render_agent_markdown(a))->description, c.value) << c.value;
    }

    AgentConfig a = named("reviewer");
    a.description = "Reviews code";
    a.model = "sonnet";
    a.tools = {"Read", "Grep"};
    a.system_prompt = "You review.";
    // Fields appear in a fixed order, tools in bracket form; unset optionals and empty lists are
    // left out, and a blank line separates the closing fence from the prompt.
    EXPECT_EQ(render_agent_markdown(a),
              "---\nname: reviewer\ndescription: Reviews code\nmodel: sonnet\ntools: [Read, Grep]\n---\n\nYou review.");

    AgentConfig full = a;
    full.disallowed_tools = {"Bash"};
    full.permission_mode = "";
    full.memory = "project";
    full.max_turns = 12;
    full.background = true;
    full.isolation = "worktree";
    full.skills = {"pdf", "x: y"};
    // An empty permission mode is written as "", and skills as a block list whose item containing
    // ": " is quoted.
    EXPECT_EQ(render_agent_markdown(full),
              "---\nname: reviewer\ndescription: Reviews code\nmodel: sonnet\ntools: [Read, Grep]\n"
              "disallowedTools: [Bash]\npermissionMode: \"\"\nmemory: project\nmaxTurns: 12\nbackground: true\n"
              "isolation: worktree\nskills:\n  - pdf\n  - \"x: y\"\n---\n\nYou review.");
    // Reading back drops the blank line written before the prompt.
    AgentConfig back = *parse_agent_markdown(render_agent_markdown(full));
    full.permission_mode.reset();  // an empty value reads back as absent
    full.system_prompt = "You review.";
    EXPECT_EQ(back, full);

    AgentConfig comma = a;
    comma.tools = {"Read,Grep"};
    // A tool name containing a comma does not survive the round trip: it reads back as two tools.
    EXPECT_EQ(parse_agent_markdown(render_agent_markdown(comma))->tools, (std::vector<std::string>{"Read", "Grep"}));

    AgentConfig quiet = a;
    quiet.background = false;
    // A false background is not written at all, so it reads back as absent.
    EXPECT_EQ(parse_agent_markdown(render_agent_markdown(quiet))->background, std::nullopt);
}

TEST(ClaudeAgents, SanitizeName) {
    struct Case {
        std::string name;
        Result<std::string> stem;
    };
    // Spaces become "-", and characters such as the dot, slash, backslash, tab and € each become
    // one "_". Letters and numbers beyond ASCII stay, so "../x" gives "___x", which holds no path
    // separator.
    const Case cases[] = {
        {"Code Reviewer", "Code-Reviewer"}, {"my.agent/beta", "my_agent_beta"}, {"   ", "---"},
        {"../x", "___x"},                   {"a\\b\tc", "a_b_c"},               {"Café 2", "Café-2"},
        {"日本語", "日本語"},               {"x€y", "x_y"},                     {"Ⅻ-½", "Ⅻ-½"},
        {"", fail("Name cannot be empty")},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.name), c.stem) << c.name;
}

TEST(ClaudeAgents, JsonForms) {
    Json listed = respond_agent_list({named("a")});
    // Every field is written in snake_case, with null for an unset optional and empty strings and
    // lists otherwise.
    EXPECT_EQ(listed.dump(),
              R"([{"name":"a","description":"","model":"","tools":[],"disallowed_tools":[],"permission_mode":null,)"
              R"("memory":null,"max_turns":null,"background":null,"isolation":null,"skills":[],"system_prompt":"",)"
              R"("file_path":"","source":""}])");

    auto decoded = ArgDecoder<AgentConfig>::decode(agent_json());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->tools, (std::vector<std::string>{"Read", "Grep"}));
    EXPECT_EQ(decoded->max_turns, std::nullopt);

    struct Case {
        std::function<void(Json&)> change;
        std::string error;  // empty: decodes
    };
    // Missing required fields are refused, while optional ones may be absent or null and unknown
    // keys are ignored. A type error in a present field is reported before a missing field, as the
    // case with no name and a numeric model shows. max_turns must be a whole number from 0 to
    // 4294967295.
    const Case cases[] = {
        {[](Json& j) { j.erase("name"); }, "missing field `name`"},
        {[](Json& j) { j.erase("source"); }, "missing field `source`"},
        {[](Json& j) { j.erase("skills"); j.erase("tools"); }, "missing field `tools`"},
        {[](Json& j) { j["tools"] = "Read"; }, "invalid type: string \"Read\", expected a sequence"},
        {[](Json& j) { j["tools"] = {"Read", 1}; }, "invalid type: integer `1`, expected a string"},
        {[](Json& j) { j["max_turns"] = Json::parse("-1"); }, "invalid value: integer `-1`, expected u32"},
        {[](Json& j) { j["max_turns"] = Json::parse("4294967296"); }, "invalid value: integer `4294967296`, expected u32"},
        {[](Json& j) { j["max_turns"] = 1.5; }, "invalid type: floating point `1.5`, expected u32"},
        {[](Json& j) { j["background"] = "yes"; }, "invalid type: string \"yes\", expected a boolean"},
        {[](Json& j) { j["memory"] = 3; }, "invalid type: integer `3`, expected a string"},
        {[](Json& j) { j.erase("name"); j["model"] = 5; }, "invalid type: integer `5`, expected a string"},
        {[](Json& j) { j["max_turns"] = nullptr; j["isolation"] = nullptr; j["extra"] = 1; }, ""},
        {[](Json& j) { j["max_turns"] = Json::parse("9"); j["background"] = false; }, ""},
        {[](Json& j) { j = Json::array(); }, "invalid type: sequence, expected struct AgentConfig"},
        {[](Json& j) { j = "x"; }, "invalid type: string \"x\", expected struct AgentConfig"},
    };
    for (const auto& c : cases) {
        Json j = agent_json();
        c.change(j);
        auto r = ArgDecoder<AgentConfig>::decode(j);
        if (c.error.empty()) EXPECT_TRUE(r) << j.dump();
        else EXPECT_EQ(r, Result<AgentConfig>(fail(c.error))) << j.dump();
    }
}

TEST(ClaudeAgents, ListCommands) {
    TempHome home;
    EXPECT_EQ(*invoke("list_agents", Json::object()), Json::array());
    const std::string dir = ".claude/agents/";
    home.write(dir + "a.md", "---\nname: a\n---\n");
    home.write(dir + "B.md", "---\nname: B\ndescription: d\n---\nPrompt");
    home.write(dir + "c.txt", "---\nname: c\n---\n");
    home.mkdir(dir + "d.md");
    home.write(dir + "README.MD", "---\nname: readme\n---\n");
    home.write(dir + ".md", "---\nname: hidden\n---\n");
    home.write(dir + "..md", "---\nname: dots\n---\n");
    home.write(dir + "noname.md", "---\ndescription: x\n---\n");
    home.write(dir + "latin1.md", "---\nname: caf\xE9\n---\n");
    std::string locked = home.write(dir + "locked.md", "---\nname: locked\n---\n");
    ::chmod(locked.c_str(), 0);
    std::filesystem::create_symlink(home / "elsewhere.md", home / dir + "dangling.md");

    // Listed files must end in lower-case ".md", be readable, hold a name and be valid UTF-8.
    // c.txt, the directory d.md, README.MD, the bare ".md", noname.md, the Latin-1 file, the
    // locked file and the dangling link drop out, while "..md" is kept.
    Json listed = *invoke("list_agents", Json::object());
    std::vector<std::string> names;
    for (const Json& a : listed) names.push_back(a["name"]);
    // Names are sorted ignoring case, so "B" falls between "a" and "dots".
    std::vector<std::string> expected = {"a", "B", "dots"};
    // Root reads the file despite its mode 0, so there it is listed.
    if (::geteuid() == 0) expected.push_back("locked");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(listed[1]["file_path"], home / dir + "B.md");
    EXPECT_EQ(listed[1]["source"], "user");
    EXPECT_EQ(listed[1]["system_prompt"], "Prompt");

    // "~" reads the user's own directory as a project's.
    Json project = *invoke("list_project_agents", {{"cwd", "~"}});
    EXPECT_EQ(project.size(), listed.size());
    EXPECT_EQ(project[0]["source"], "project");
    // file_path is built from the expanded cwd, so it starts with the home path.
    EXPECT_EQ(project[0]["file_path"], home.path() + "/.claude/agents/a.md");

    home.write("work/app/.claude/agents/x.md", "---\nname: Alpha\n---\n");
    home.write("work/app/.claude/agents/y.md", "---\nname: alpha\n---\n");
    Json two = *invoke("list_project_agents", {{"cwd", "~/work/app"}});
    ASSERT_EQ(two.size(), 2u);
    // Names that lower-case alike keep the listing order.
    std::vector<std::string> order;
    // The two names tie once lower-cased, so the expected first one is taken from the directory's
    // own listing order.
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(home / "work/app/.claude/agents", ec)) {
        order.push_back(e.path().stem() == "x" ? "Alpha" : "alpha");
    }
    EXPECT_EQ(two[0]["name"], order[0]);
    // A missing project directory gives an empty list, not an error.
    EXPECT_EQ(*invoke("list_project_agents", {{"cwd", "/no/such/dir"}}), Json::array());
}

TEST(ClaudeAgents, SaveAndDelete) {
    TempHome home;
    const std::string dir = home / ".claude/agents";
    // The reply is the saved file's full path; file_path and source from the JSON are not written
    // into the file.
    auto path = invoke("save_agent", {{"agent", agent_json()}});
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir + "/Code-Reviewer.md");
    EXPECT_EQ(read_all(dir + "/Code-Reviewer.md"),
              "---\nname: Code Reviewer\ndescription: Reviews code\nmodel: sonnet\ntools: [Read, Grep]\n---\n\nYou review.");

    Json changed = agent_json();
    // "Code-Reviewer" sanitises to the same stem as "Code Reviewer", so this save replaces that
    // file.
    changed["name"] = "Code-Reviewer";
    changed["description"] = "Second";
    ASSERT_TRUE(invoke("save_agent", {{"agent", changed}}));
    EXPECT_NE(read_all(dir + "/Code-Reviewer.md").find("description: Second"), std::string::npos);
    // Only the new file is left: the old one was replaced through a temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    Json escape = agent_json();
    escape["name"] = "../x";
    EXPECT_EQ(*invoke("save_agent", {{"agent", escape}}), dir + "/___x.md");

    Json empty = agent_json();
    empty["name"] = "";
    EXPECT_EQ(invoke("save_agent", {{"agent", empty}}), Result<Json>(fail("Name cannot be empty")));
    Json missing = agent_json();
    missing.erase("file_path");
    // Decoding errors are wrapped with the argument and command names.
    EXPECT_EQ(invoke("save_agent", {{"agent", missing}}),
              Result<Json>(fail("invalid args `agent` for command `save_agent`: missing field `file_path`")));

    EXPECT_EQ(*invoke("delete_agent", {{"name", "Code Reviewer"}}), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir + "/Code-Reviewer.md"));
    EXPECT_EQ(*invoke("delete_agent", {{"name", "Code Reviewer"}}), Json(nullptr));
    EXPECT_EQ(invoke("delete_agent", {{"name", ""}}), Result<Json>(fail("Name cannot be empty")));

    // A file whose name is not the sanitised form of its agent's name is not found by that name.
    home.write(".claude/agents/reviewer.md", "---\nname: Code Reviewer\n---\n");
    EXPECT_EQ(*invoke("delete_agent", {{"name", "Code Reviewer"}}), Json(nullptr));
    EXPECT_TRUE(std::filesystem::exists(dir + "/reviewer.md"));
}

TEST(ClaudeAgents, FailedSaveLeavesTheOldFile) {
    TempHome home;
    const std::string dir = home / ".claude/agents";
    ASSERT_TRUE(invoke("save_agent", {{"agent", agent_json()}}));
    const std::string before = read_all(dir + "/Code-Reviewer.md");
    Json bigger = agent_json();
    bigger["system_prompt"] = std::string(100000, 'x');

    // The write runs out of room half way (a file size limit binds every user).
    struct rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Ignoring SIGXFSZ makes the oversized write fail with an error instead of ending the test
    // process; the limit and the handler are restored before the checks.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = invoke("save_agent", {{"agent", bigger}});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    // Errors read as the system message followed by "(os error N)", N being the errno value.
    EXPECT_EQ(r, Result<Json>(fail("File too large (os error 27)")));
    EXPECT_EQ(read_all(dir + "/Code-Reviewer.md"), before);
    // One file left means no temporary file stayed behind after the failed write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // Root ignores the directory's mode, so the read-only case runs only for other users.
    if (::geteuid() != 0) {
        ::chmod(dir.c_str(), 0555);
        // With the directory read-only the save fails with EACCES and the old file keeps its
        // content.
        EXPECT_EQ(invoke("save_agent", {{"agent", bigger}}), Result<Json>(fail("Permission denied (os error 13)")));
        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(read_all(dir + "/Code-Reviewer.md"), before);
    }

    std::string blocked = home / "blocked";
    home.write("blocked/.claude", "a file where a directory should be");
    ::setenv("HOME", blocked.c_str(), 1);
    // With ".claude" a plain file in this home, reaching the agents directory fails with ENOTDIR.
    EXPECT_EQ(invoke("save_agent", {{"agent", agent_json()}}), Result<Json>(fail("Not a directory (os error 20)")));
    ::setenv("HOME", home.path().c_str(), 1);
}

TEST(ClaudeAgents, DeleteFollowsLinksOnlyInsideTheDirectory) {
    TempHome home;
    const std::string dir = home / ".claude/agents";
    std::string outside = home.write("outside.md", "---\nname: x\n---\n");
    home.write(".claude/agents/target.md", "---\nname: target\n---\n");
    std::filesystem::create_symlink(outside, dir + "/out.md");
    std::filesystem::create_symlink(dir + "/target.md", dir + "/in.md");
    std::filesystem::create_symlink(home / "nowhere.md", dir + "/dangling.md");
    // A sibling directory whose name extends the agents directory's is outside it too.
    std::string sibling = home.write(".claude/agents-x/s.md", "---\nname: s\n---\n");
    std::filesystem::create_symlink(sibling, dir + "/sib.md");

    struct Case {
        std::string name;
        Result<Json> reply;
        std::string gone, kept;
    };
    // Links whose target lies outside the agents directory, even in the sibling "agents-x", are
    // refused and kept. A dangling link replies null and is left in place. A link to a file inside
    // removes only the link.
    const Case cases[] = {
        {"out", fail("Path traversal detected"), "", dir + "/out.md"},
        {"sib", fail("Path traversal detected"), "", dir + "/sib.md"},
        {"dangling", Json(nullptr), "", dir + "/dangling.md"},
        {"in", Json(nullptr), dir + "/in.md", dir + "/target.md"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoke("delete_agent", {{"name", c.name}}), c.reply) << c.name;
        if (!c.gone.empty()) EXPECT_FALSE(std::filesystem::is_symlink(c.gone)) << c.name;
        // exists follows links and is false for a dangling one, so is_symlink covers that case.
        EXPECT_TRUE(std::filesystem::is_symlink(c.kept) || std::filesystem::exists(c.kept)) << c.name;
    }
    // The file behind the refused link is untouched.
    EXPECT_TRUE(std::filesystem::exists(outside));
}

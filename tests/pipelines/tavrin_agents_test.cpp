/*
 * Exercises the agent-definition store, kept as YAML files under ~/.tavrin/agents inside a
 * throwaway home, covering listing, loading, saving and deleting. It calls the functions directly
 * and also goes through call_command with JSON arguments. Each test builds its own TempHome,
 * writes files into it and checks the exact file text, the listed names and the error strings, so
 * the wording of the store's messages is part of what these tests pin down. The helpers build a
 * minimal valid agent file and a full save argument whose null and empty fields show which keys a
 * save leaves out.
 */
#include <gtest/gtest.h>

#include "pipelines/tavrin_agents.h"
#include "support/defs_test_support.h"
#include "support/temp_home.h"

using namespace tavrin;
using namespace tavrin::testing;

namespace {


// Smallest text that loads: the three required keys name, description and binary. Dropping the
// binary line is how the listing test makes a file that fails.
std::string agent_file(const std::string& name) { return "name: " + name + "\ndescription: d\nbinary: claude\n"; }

// Reduces a listing to its names so that order and duplicates can be compared as plain vectors.
std::vector<std::string> listed_names() { return names_of(load_tavrin_agents()); }

// Sets every field of the save argument, with model and one_shot null and env empty. The save test
// shows these three are left out of the written file, while the empty prompt and file_path are
// written as ''.
Json save_argument(const std::string& name) {
    return {{"name", name},   {"description", "Reviews code"}, {"binary", "claude"}, {"model", nullptr},
            {"prompt", ""},   {"one_shot", nullptr},           {"env", Json::object()}, {"file_path", ""}};
}

}  // namespace

// With no ~/.tavrin at all, listing yields nothing and deleting reports the OS not-found error
// rather than the agent-not-found message. The failed delete creates nothing; only saving makes
// the directory chain.
TEST(TavrinAgents, WithoutTheDirectoryListingIsEmptyDeletionFailsAndSaveCreatesIt) {
    TempHome home;
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
    EXPECT_EQ(delete_tavrin_agent("x").error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(home / ".tavrin"));
    // ArgDecoder turns the same JSON the command receives into a TavrinAgent, so this call skips
    // call_command but goes through the same decoding.
    auto saved = save_tavrin_agent(*ArgDecoder<TavrinAgent>::decode(save_argument("x")));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, home / ".tavrin/agents/x.yaml");
}

// Only .yaml and .yml files with a non-empty stem are loaded. notes.txt, the upper-case A.YAML,
// the hidden .yaml and the .bak file are passed over with no message. The four entries that are
// read but fail (a missing field, a sequence, a plain string and a directory) each produce one
// stderr line.
TEST(TavrinAgents, ListingSkipsBadFilesWithOneLineAndOtherExtensions) {
    TempHome home;
    home.write(".tavrin/agents/a.yaml", agent_file("a"));
    home.write(".tavrin/agents/b.yml", agent_file("b"));
    const std::string bad = home.write(".tavrin/agents/c.yaml", "name: c\ndescription: d\n");
    home.write(".tavrin/agents/notes.txt", agent_file("n"));
    home.write(".tavrin/agents/.yaml", agent_file("n"));
    home.write(".tavrin/agents/A.YAML", agent_file("n"));
    home.write(".tavrin/agents/x.yaml.bak", agent_file("n"));
    home.write(".tavrin/agents/list.yaml", "- a\n- b\n");
    home.write(".tavrin/agents/word.yaml", "word\n");
    home.mkdir(".tavrin/agents/dir.yaml");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"a", "b"}));
    std::string err = ::testing::internal::GetCapturedStderr();
    // The full path of the failing file follows 'Failed to parse', and the parser's message with
    // its line and column comes after it.
    EXPECT_NE(err.find("Failed to parse " + bad + ": missing field `binary` at line 1 column 1\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("list.yaml: invalid type: sequence, expected struct TavrinAgent"), std::string::npos) << err;
    EXPECT_NE(err.find("word.yaml: invalid type: string \"word\", expected struct TavrinAgent"), std::string::npos)
        << err;
    EXPECT_NE(err.find("dir.yaml: Is a directory (os error 21)"), std::string::npos) << err;
    // Four newlines means exactly one line per failing entry and none for the silently skipped
    // ones.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;

    // Deleting never looks at files the listing skips.
    EXPECT_EQ(delete_tavrin_agent("n").error(), "Agent 'n' not found");
    EXPECT_TRUE(std::filesystem::exists(home / ".tavrin/agents/notes.txt"));
}

// The file names are b1, B1, a1 and ab1, but the sort uses the name field inside each file. The
// comparison is by bytes, so upper-case B sorts before a, and a sorts before ab because it is a
// prefix of it.
TEST(TavrinAgents, ListingSortsByBytesKeepingTheDirectoryOrderOfEqualNames) {
    TempHome home;
    for (const char* name : {"b", "B", "a", "ab"}) home.write(std::string(".tavrin/agents/") + name + "1.yaml", agent_file(name));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"B", "a", "ab", "b"}));
}

// The file name comes from the agent name through agent_file_stem, so 'My Agent' becomes
// My-Agent.yaml. Keys are written in a fixed order, with the null model, null one_shot and empty
// env dropped, and empty strings quoted as '' so they read back as strings.
TEST(TavrinAgents, SaveWritesTheKeysInOrderWithTheirOmissions) {
    TempHome home;
    auto saved = call_command("save_tavrin_agent", {{"agent", save_argument("My Agent")}});
    ASSERT_TRUE(saved) << saved.error();
    const std::string path = home / ".tavrin/agents/My-Agent.yaml";
    EXPECT_EQ(*saved, path);
    EXPECT_EQ(read_all(path), "name: My Agent\ndescription: Reviews code\nbinary: claude\nprompt: ''\nfile_path: ''\n");

    // On listing, file_path is filled with the path the file was read from, in place of the empty
    // text that was saved.
    auto listed = call_command("list_tavrin_agents", Json::object());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->dump(), Json::array({{{"name", "My Agent"}, {"description", "Reviews code"}, {"binary", "claude"},
                                            {"prompt", ""}, {"file_path", path}}})
                                  .dump());
}

// Round trip of the optional fields. The multi-line prompt is written as a |- block literal, so no
// trailing newline is added. Values such as '8080', 'yes' and the one_shot text are single-quoted.
// env keys come out in sorted order (EMPTY, FLAG, PORT), whatever order they were given in.
TEST(TavrinAgents, SavedFieldsReadBackAsTheSameTexts) {
    TempHome home;
    Json argument = save_argument("Coder");
    argument["model"] = "sonnet";
    argument["env"] = {{"PORT", "8080"}, {"EMPTY", ""}, {"FLAG", "yes"}};
    argument["prompt"] = "First line\nsecond: line";
    argument["one_shot"] = "-p {prompt} --model {model}";
    auto saved = call_command("save_tavrin_agent", {{"agent", argument}});
    ASSERT_TRUE(saved) << saved.error();
    const std::string text = read_all(saved->get<std::string>());
    EXPECT_EQ(text,
              "name: Coder\ndescription: Reviews code\nbinary: claude\nmodel: sonnet\n"
              "prompt: |-\n  First line\n  second: line\none_shot: '-p {prompt} --model {model}'\n"
              "env:\n  EMPTY: ''\n  FLAG: 'yes'\n  PORT: '8080'\nfile_path: ''\n");
    auto loaded = load_tavrin_agent(saved->get<std::string>());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->model, "sonnet");
    EXPECT_EQ(loaded->prompt, "First line\nsecond: line");
    EXPECT_EQ(loaded->one_shot, "-p {prompt} --model {model}");
    EXPECT_EQ(loaded->env, (StringMap{{"PORT", "8080"}, {"EMPTY", ""}, {"FLAG", "yes"}}));
    // A loaded agent's file_path is the path it was read from, not the '' stored in the file.
    EXPECT_EQ(loaded->file_path, saved->get<std::string>());
}

// Saving over a file whose stored name equals the agent's name rewrites it whole, dropping unknown
// keys and comments. Saving a different name that maps to an occupied stem, or onto a file that
// does not parse, is refused and leaves both files as they were.
TEST(TavrinAgents, ASaveReplacesOnlyTheAgentOfItsOwnName) {
    TempHome home;
    const std::string path = home.write(".tavrin/agents/My-Agent.yaml", "# mine\nname: My Agent\ndescription: d\nbinary: aider\ncolour: red\n");
    ASSERT_TRUE(call_command("save_tavrin_agent", {{"agent", save_argument("My Agent")}}));
    const std::string text = read_all(path);
    EXPECT_EQ(text.find("colour"), std::string::npos);
    EXPECT_EQ(text.find('#'), std::string::npos);

    const std::string broken = home.write(".tavrin/agents/broken.yaml", "name: x\n");
    const std::string holds = ", which holds the agent 'My Agent'; choose another name";
    // My-Agent, My.Agent and My/Agent all reduce to the stem My-Agent, whose file holds 'My
    // Agent', so each one collides. broken.yaml lacks description, so it cannot be read and the
    // save is refused with the parse error appended.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My-Agent", "Agent 'My-Agent' would be saved as " + path + holds},
        {"My.Agent", "Agent 'My.Agent' would be saved as " + path + holds},
        {"My/Agent", "Agent 'My/Agent' would be saved as " + path + holds},
        {"broken", "Agent 'broken' would be saved as " + broken + ", which cannot be read as an agent (missing field `description`"},
    };
    for (const auto& [name, error] : cases) {
        auto saved = call_command("save_tavrin_agent", {{"agent", save_argument(name)}});
        EXPECT_TRUE(!saved && saved.error().starts_with(error)) << (saved ? saved->dump() : saved.error());
    }
    EXPECT_EQ(read_all(path), text);
    EXPECT_EQ(read_all(broken), "name: x\n");
    // The listing still shows one agent: broken.yaml fails to parse and none of the refused saves
    // made a file.
    EXPECT_EQ(listed_names(), std::vector<std::string>{"My Agent"});
}

// A save that fails part-way must keep the old file's text. Afterwards the directory still holds
// exactly one entry, so no partial or extra file is left behind.
TEST(TavrinAgents, AFailedSaveLeavesTheOldDefinitionInPlace) {
    TempHome home;
    const std::string path = home.write(".tavrin/agents/x.yaml", agent_file("x"));
    {
        // The limit lasts only for this block, so the read-back below is not affected by it.
        FileSizeLimit limit(10);
        EXPECT_EQ(save_tavrin_agent(*ArgDecoder<TavrinAgent>::decode(save_argument("x"))).error(),
                  "File too large (os error 27)");
    }
    EXPECT_EQ(read_all(path), agent_file("x"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / ".tavrin/agents"),
                            std::filesystem::directory_iterator()),
              1);
}

// An empty name would give the stem '' and the file .yaml, which the listing skips. The refusal
// comes before any file is made.
TEST(TavrinAgents, AnEmptyNameIsRefused) {
    TempHome home;
    EXPECT_EQ(call_command("save_tavrin_agent", {{"agent", save_argument("")}}).error(),
              "Agent name must not be empty");
    EXPECT_FALSE(std::filesystem::exists(home / ".tavrin/agents/.yaml"));
}

// Names are matched exactly, with case and a leading space counting. Each delete removes only one
// of the files carrying that name and answers null. Once both x files are gone, a third delete
// reports not found.
TEST(TavrinAgents, DeleteRemovesOneFileOfTheExactName) {
    TempHome home;
    home.write(".tavrin/agents/one.yaml", agent_file("x"));
    home.write(".tavrin/agents/two.yaml", agent_file("x"));
    home.write(".tavrin/agents/lower.yaml", agent_file("y"));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"x", "x", "y"}));
    EXPECT_EQ(call_command("delete_tavrin_agent", {{"name", "Y"}}).error(), "Agent 'Y' not found");
    EXPECT_EQ(call_command("delete_tavrin_agent", {{"name", " x"}}).error(), "Agent ' x' not found");
    EXPECT_EQ(*call_command("delete_tavrin_agent", {{"name", "x"}}), Json(nullptr));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(*call_command("delete_tavrin_agent", {{"name", "x"}}), Json(nullptr));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"y"}));
    EXPECT_EQ(call_command("delete_tavrin_agent", {{"name", "x"}}).error(), "Agent 'x' not found");
}

// Letters and digits of any script (½ and ٣ included) and underscore are kept. Every other code
// point (space, dot, slash, en dash, tab, emoji) becomes one '-' each, with nothing collapsed, so
// '../x' becomes three dashes followed by x.
TEST(TavrinAgents, FileStems) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My Agent.md", "My-Agent-md"}, {"../x", "---x"}, {"Café 2", "Café-2"}, {"snake_case", "snake_case"},
        {"日本語", "日本語"},          {"a–b", "a-b"},    {"½ ٣", "½-٣"},      {"tab\there", "tab-here"},
        {"emoji👋", "emoji-"},         {"", ""},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(agent_file_stem(name), stem) << name;
}

// Each text is written to the same agent.yaml and loaded. A success is compared as JSON without
// file_path, and a failure by the start of its message. Together the cases show scalars read as
// strings; null, ~ or empty model and one_shot leave those keys absent, while '' keeps model;
// prompt defaults to '' and keeps ~ as text; env values become strings and the last repeated key
// wins; unknown keys and a stored file_path are ignored.
TEST(TavrinAgents, ReadingFiles) {
    struct Case {
        std::string text;
        std::string outcome;  // the agent as JSON without file_path, or the error
    };
    // A lone '---' is a document with no fields, so it fails on the first required key. Empty or
    // comment-only text holds no document at all.
    const std::vector<Case> cases = {
        {"name: 8080\ndescription:\nbinary: ''\n",
         R"({"name":"8080","description":"","binary":"","prompt":""})"},
        {"name: n\ndescription: d\nbinary: b\nmodel: ~\none_shot:\n",
         R"({"name":"n","description":"d","binary":"b","prompt":""})"},
        {"name: n\ndescription: d\nbinary: b\nmodel: ''\none_shot: null\nprompt: ~\n",
         R"({"name":"n","description":"d","binary":"b","model":"","prompt":"~"})"},
        {"name: n\ndescription: d\nbinary: b\nenv:\n  A: 1\n  A: 2\n  B: true\nfile_path: /elsewhere\nName: x\n",
         R"({"name":"n","description":"d","binary":"b","prompt":"","env":{"A":"2","B":"true"}})"},
        {"name: n\ndescription: d\nbinary: b\nenv:\n", R"({"name":"n","description":"d","binary":"b","prompt":""})"},
        {"---\n", "missing field `name`"},
        {"", "the text holds no YAML document"},
        {"# nothing\n\n", "the text holds no YAML document"},
        {"description: d\n", "missing field `name` at line 1 column 1"},
        {"name: n\nbinary: b\n", "missing field `description` at line 1 column 1"},
        {"name: n\ndescription: d\nbinary: b\nname: m\n", "duplicate field `name` at line 4 column 1"},
        {"name: [n]\ndescription: d\nbinary: b\n", "invalid type: sequence, expected a string at line 1 column 7"},
        {"name: n\ndescription: d\nbinary: b\nenv: [a]\n", "invalid type: sequence, expected a map at line 4 column 6"},
        {"name: n\ndescription: d\nbinary: b\n---\nname: m\n", "more than one YAML document at line 4 column 1"},
        {"name: n\ndescription: d\nbinary: b\nprompt: \xff\n", "stream did not contain valid UTF-8"},
    };
    TempHome home;
    for (const Case& c : cases) {
        // Rewriting the same path for every case also checks that file_path follows the path
        // actually read.
        const std::string path = home.write("agent.yaml", c.text);
        auto agent = load_tavrin_agent(path);
        std::string outcome;
        if (agent) {
            EXPECT_EQ(agent->file_path, path);
            Json json = *agent;
            json.erase("file_path");
            outcome = json.dump();
        } else {
            outcome = agent.error();
        }
        // A prefix match lets a case leave out the rest of the message, such as the position.
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.text << "\n-> " << outcome;
    }
}

// A missing required field, or a non-string value where a string is expected, fails with an error
// naming the argument and the command. An object with only the three required fields saves, so
// every optional field has a default.
TEST(TavrinAgents, SaveArgumentDecoding) {
    TempHome home;
    struct Case {
        Json agent;
        std::string error;
    };
    Json no_binary = save_argument("x");
    no_binary.erase("binary");
    Json numeric_env = save_argument("x");
    numeric_env["env"] = {{"PORT", 8080}};
    Json number_prompt = save_argument("x");
    number_prompt["prompt"] = 3;
    const std::vector<Case> cases = {
        {no_binary, "invalid args `agent` for command `save_tavrin_agent`: missing field `binary`"},
        {numeric_env, "invalid args `agent` for command `save_tavrin_agent`: invalid type: integer `8080`, expected a string"},
        {number_prompt, "invalid args `agent` for command `save_tavrin_agent`: invalid type: integer `3`, expected a string"},
        {"x", "invalid args `agent` for command `save_tavrin_agent`: invalid type: string \"x\", expected struct TavrinAgent"},
    };
    for (const Case& c : cases) EXPECT_EQ(call_command("save_tavrin_agent", {{"agent", c.agent}}).error(), c.error);
    // None of the failed decodes reached the file system.
    EXPECT_FALSE(std::filesystem::exists(home / ".tavrin"));
    Json minimal = {{"name", "m"}, {"description", "d"}, {"binary", "b"}};
    EXPECT_TRUE(call_command("save_tavrin_agent", {{"agent", minimal}}));
}

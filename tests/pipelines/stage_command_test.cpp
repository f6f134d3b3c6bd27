/*
 * Unit tests for the pieces that prepare a pipeline stage without running it. The pieces are
 * prompt assembly, choosing the program and arguments from an agent's binary or one-shot template,
 * the program allow-list and environment merging. Template word splitting, the capped output
 * collector and the line buffer that cuts long lines into pieces are tested as well. Most tests
 * are tables of cases built on agent_with.
 */
#include "pipelines/stage_command.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Builds an agent named "a" with only the binary, model and one-shot template set, leaving every
// other field at its default.
TavrinAgent agent_with(std::string binary, std::optional<std::string> model = std::nullopt,
                       std::optional<std::string> one_shot = std::nullopt) {
    TavrinAgent agent;
    agent.name = "a";
    agent.binary = std::move(binary);
    agent.model = std::move(model);
    agent.one_shot = std::move(one_shot);
    return agent;
}

TEST(StageCommand, PromptPiecesComeInOrderAndAreLeftOutWhenEmpty) {
    // The prompt order is agent prompt, previous-stage context, task, then role. An empty piece is
    // left out together with its heading. The task section is always present and ends with a blank
    // line, while the role section, when present, ends the prompt with no trailing newline.
    struct Case {
        std::string agent_prompt, context, role, prompt;
    } cases[] = {
        {"", "", "", "## Task\n\nthe task\n\n"},
        {"Be careful.", "earlier", "review it",
         "Be careful.\n\n## Context from previous stages\n\nearlier\n\n## Task\n\nthe task\n\n## Your Role in This Stage\n\nreview it"},
        {"", "", "review it", "## Task\n\nthe task\n\n## Your Role in This Stage\n\nreview it"},
    };
    for (const auto& c : cases) {
        TavrinAgent agent = agent_with("claude");
        agent.prompt = c.agent_prompt;
        // The fields are run id, stage name, agent name, role, task, context and working
        // directory.
        StageRequest request{"run-1", "s", "a", c.role, "the task", c.context, "/"};
        EXPECT_EQ(build_prompt(agent, request), c.prompt);
    }
}

TEST(StageCommand, ArgumentsFollowTheBinaryOrTheTemplate) {
    // Quotes and a double space make the prompt a good probe that it is passed on as one unchanged
    // argument.
    const std::string prompt = "say \"hi\" and 'bye'  twice";
    struct Case {
        TavrinAgent agent;
        std::string program;
        std::vector<std::string> args;
    } cases[] = {
        {agent_with("claude"), "claude", {"-p"}},
        {agent_with("claude", "opus"), "claude", {"-p", "--model", "opus"}},
        {agent_with("codex", "o3"), "codex", {"--quiet", "--model", "o3"}},
        {agent_with("aider", "sonnet"), "aider", {"--message", prompt, "--yes", "--model", "sonnet"}},
        {agent_with("gemini", "pro"), "gemini", {}},
        {agent_with("/opt/claude", "opus"), "/opt/claude", {}},  // a path gets no arguments and no model
        {agent_with("claude", "m1", "codex exec --model={model} '{prompt}'"), "codex", {"exec", "--model=m1", prompt}},
        {agent_with("claude", "m1", "codex exec {prompt}"), "codex", {"exec", prompt}},  // the prompt stays one word
        {agent_with("claude", std::nullopt, "   "), "claude", {"-p"}},  // no word: the binary with its usual arguments
    };
    for (const auto& c : cases) {
        StageCommand command = stage_command(c.agent, prompt);
        EXPECT_EQ(command.program, c.program) << c.agent.binary;
        EXPECT_EQ(command.args, c.args) << c.agent.binary << " " << c.agent.one_shot.value_or("");
    }
}

// Only the final path component decides. A trailing "." is looked through, so "./opencode/."
// passes, but "claude/..", "..", an empty name, a near match like "claude-dev" and a name with a
// byte that is not UTF-8 all fail.
TEST(StageCommand, OnlyKnownProgramNamesAreAllowed) {
    struct Case {
        const char* program;
        bool allowed;
    } cases[] = {
        {"claude", true},      {"/home/x/tools/claude", true}, {"crush", true},        {"./opencode/.", true},
        {"claude-dev", false}, {"/bin/sh", false},             {"", false},            {"/usr/bin/env", false},
        {"..", false},         {"claude/..", false},           {"\xff" "claude", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_program(c.program), c.allowed) << c.program;
}

TEST(StageCommand, ProtectedVariablesOfTheAgentAreDropped) {
    TavrinAgent agent = agent_with("claude");
    // In the expected result, the agent's PATH and DYLD_INSERT_LIBRARIES give way to the run's
    // values. Its SHELL, HOME, LD_PRELOAD and LD_LIBRARY_PATH vanish entirely. Lower-case "path"
    // survives because names are compared case-sensitively, and SHARED shows that the agent's
    // value beats the run's.
    agent.env = {{"PATH", "/agent-path"}, {"DYLD_INSERT_LIBRARIES", "agent.dylib"}, {"SHELL", "/agent/sh"},
                 {"HOME", "/agent-home"}, {"LD_PRELOAD", "x.so"}, {"LD_LIBRARY_PATH", "/x"},
                 {"path", "lower-case"}, {"SHARED", "from agent"}};
    StringMap run_vars{{"PATH", "/run-path"}, {"DYLD_INSERT_LIBRARIES", "run.dylib"}, {"SHARED", "from run"}};
    EXPECT_EQ(stage_environment(agent, run_vars),
              (StringMap{{"DYLD_INSERT_LIBRARIES", "run.dylib"}, {"PATH", "/run-path"}, {"SHARED", "from agent"},
                         {"path", "lower-case"}}));
}

// Words split on any white space, including U+3000. Single and double quotes group text and are
// removed, an empty quoted string adds no word, and a quote inside a word joins across the space.
// An unclosed quote runs to the end of the text, and a backslash is an ordinary character.
TEST(StageCommand, TemplateWordsFollowTheSimpleShellRules) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"claude -p '{prompt}'", {"claude", "-p", "{prompt}"}},
        {"  a\t b\u3000c  ", {"a", "b", "c"}},  // U+3000 is Unicode white space
        {"x 'a \"b\" c' \"it's\"", {"x", "a \"b\" c", "it's"}},
        {"a '' b \"\"", {"a", "b"}},
        {"pre'fix 'post", {"prefix post"}},
        {"open 'never closed", {"open", "never closed"}},
        {"back\\ slash", {"back\\", "slash"}},
        {" \t ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_template_words(c.text), c.words) << c.text;
}

TEST(StageCommand, OutputIsCappedWithOneMarkerAndErrorsCutBetweenCharacters) {
    // Each piece of 999,999 bytes is stored with its newline, so it fills exactly 1,000,000 bytes:
    // ten pieces reach the cap, and the eleventh only adds the marker once.
    const std::string line(999'999, 'x');
    StageOutput full;
    for (int i = 0; i < 11; ++i) full.add_piece(line, true);
    full.add_errors({"late\n", false});
    std::string text = full.take();
    EXPECT_EQ(text.size(), stage_output_cap + stage_output_cap_marker.size());
    EXPECT_TRUE(text.ends_with("x\n" + std::string(stage_output_cap_marker)));

    StageOutput room;
    // Nine pieces leave 1,000,000 bytes of room. The 999,999 'e' bytes fit, but the two-byte "é"
    // would need 2 bytes while only 1 is left, so the text stops after the last 'e' at 9,999,999
    // bytes plus the marker.
    for (int i = 0; i < 9; ++i) room.add_piece(line, true);
    room.add_errors({std::string(999'999, 'e') + "\xC3\xA9tail\n", false});
    text = room.take();
    EXPECT_EQ(text.size(), 9'000'000 + 999'999 + stage_output_cap_marker.size());
    EXPECT_TRUE(text.ends_with("e" + std::string(stage_output_cap_marker)));
}

TEST(StageCommand, LongLinesComeInPiecesCutBetweenCharacters) {
    LineBuffer lines;
    // The first line is line_piece_cap + 1 bytes before its CRLF, so a plain cut at line_piece_cap
    // would fall between the two bytes of "é".
    std::string long_line = std::string(line_piece_cap - 1, 'a') + "\xC3\xA9" + "b\r\nshort\r\nrest";
    lines.append(long_line.data(), long_line.size());
    auto first = lines.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text.size(), line_piece_cap - 1);  // the two-byte character is not split
    EXPECT_FALSE(first->ends_line);
    auto second = lines.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "\xC3\xA9" "b");
    EXPECT_TRUE(second->ends_line);
    EXPECT_EQ(lines.next()->text, "short");
    EXPECT_FALSE(lines.next());
    // "rest" has no line ending, so next() holds it back and only rest() gives it out once input
    // is finished.
    EXPECT_EQ(lines.rest()->text, "rest");
}

}  // namespace

/*
 * Turns an agent definition and a stage request into what the stage runs. build_prompt assembles
 * the prompt text. stage_command makes a program and arguments from it, either by filling the
 * agent's template after split_template_words has tokenized it, or by defaults for the binary. The
 * program is then checked against a fixed list by its last path component. stage_environment
 * layers the agent's variables over the run's, skipping protected names.
 */
#include "pipelines/stage_command.h"

#include <array>

#include "text/paths.h"
#include "text/strings.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

// Compared exactly, and case-sensitively, with the name allow_list_name extracts.
constexpr std::array<std::string_view, 6> allowed_programs = {"claude", "gemini", "opencode", "codex", "aider", "crush"};
// Agent variables whose name equals one of these, byte for byte, are dropped by stage_environment.
constexpr std::array<std::string_view, 6> protected_variables = {"PATH",       "HOME",           "SHELL",
                                                                 "LD_PRELOAD", "LD_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES"};

// The last normal path component; the whole text when there is none or it is not valid UTF-8.
std::string_view allow_list_name(std::string_view program) {
    std::string_view last;
    size_t start = 0;
    // Using <= gives one more, empty, part after a trailing slash, so "/usr/bin/claude/" still
    // yields "claude". The loop ends when start reaches size + 1.
    while (start <= program.size()) {
        size_t end = program.find('/', start);
        if (end == std::string_view::npos) end = program.size();
        std::string_view part = program.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    // "a/.." yields "..", and "/" yields no part, so the whole text is returned and matches no
    // allowed name.
    if (last.empty() || last == ".." || !is_valid_utf8(last)) return program;
    return last;
}

}  // namespace

std::string build_prompt(const TavrinAgent& agent, const StageRequest& request) {
    std::string prompt;
    if (!agent.prompt.empty()) prompt += agent.prompt + "\n\n";
    if (!request.context.empty()) {
        prompt += "## Context from previous stages\n\n";
        prompt += request.context;
        prompt += "\n\n";
    }
    prompt += "## Task\n\n";
    prompt += request.task;
    prompt += "\n\n";
    if (!request.role.empty()) {
        prompt += "## Your Role in This Stage\n\n";
        prompt += request.role;
    }
    return prompt;
}

StageCommand stage_command(const TavrinAgent& agent, const std::string& prompt) {
    if (agent.one_shot) {
        // A template that is empty or all white space gives no words and falls back to the binary
        // defaults.
        std::vector<std::string> words = split_template_words(*agent.one_shot);
        if (!words.empty()) {
            // Substitution runs after splitting, so a prompt with spaces stays one argument. A
            // missing model becomes an empty string.
            for (auto& word : words) word = replace_all(replace_all(word, "{prompt}", prompt), "{model}", agent.model.value_or(""));
            return {words.front(), std::vector<std::string>(words.begin() + 1, words.end())};
        }
    }
    // Only claude, codex and aider get arguments and --model; any other binary runs with none. The
    // prompt is not an argument for claude or codex.
    StageCommand command{agent.binary, {}};
    if (agent.binary == "claude") command.args = {"-p"};
    else if (agent.binary == "codex") command.args = {"--quiet"};
    else if (agent.binary == "aider") command.args = {"--message", prompt, "--yes"};
    else return command;
    if (agent.model) {
        command.args.push_back("--model");
        command.args.push_back(*agent.model);
    }
    return command;
}

bool is_allowed_program(std::string_view program) {
    std::string_view name = allow_list_name(program);
    for (auto allowed : allowed_programs)
        if (name == allowed) return true;
    return false;
}

StringMap stage_environment(const TavrinAgent& agent, const StringMap& run_variables) {
    StringMap env = run_variables;
    for (const auto& [name, value] : agent.env) {
        bool is_protected = false;
        for (auto blocked : protected_variables) is_protected = is_protected || name == blocked;
        if (!is_protected) env[name] = value;
    }
    return env;
}

std::vector<std::string> split_template_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    char quote = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t at = pos;
        // next_code_point moves pos past one code point, so the substr copies that character's
        // original bytes.
        char32_t c = next_code_point(text, pos);
        if (quote) {
            // Only the same quote character closes: in 'x"y' the double quote is kept, giving the
            // word x"y.
            if (c == static_cast<char32_t>(quote)) quote = 0;
            else word.append(text.substr(at, pos - at));
        } else if (c == '\'' || c == '"') {
            // A quote may open mid-word and joins with it: ab"c d" gives one word "abc d". An
            // empty pair "" alone gives no word.
            quote = static_cast<char>(c);
        } else if (is_white_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(at, pos - at));
        }
    }
    // Text after an unclosed quote is still kept as the last word.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace tavrin

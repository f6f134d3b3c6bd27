// Claude sub-agent definitions: markdown files with a front matter, in the user's and a project's agents directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/arg_decoders.h"
#include "base/json.h"
#include "base/result.h"

namespace tavrin {

struct AgentConfig {
    std::string name;
    std::string description;
    std::string model;
    std::vector<std::string> tools;
    std::vector<std::string> disallowed_tools;
    std::optional<std::string> permission_mode;
    std::optional<std::string> memory;
    std::optional<uint32_t> max_turns;
    std::optional<bool> background;
    std::optional<std::string> isolation;
    std::vector<std::string> skills;
    std::string system_prompt;
    std::string file_path;
    std::string source;

    bool operator==(const AgentConfig&) const = default;
};
void to_json(Json& j, const AgentConfig& agent);

// The `agent` argument: every key required but the optional ones.
template <>
struct RecordFields<AgentConfig> {
    static constexpr std::string_view name = "struct AgentConfig";
    static constexpr std::tuple fields{
        required_field("name", &AgentConfig::name),
        required_field("description", &AgentConfig::description),
        required_field("model", &AgentConfig::model),
        required_field("tools", &AgentConfig::tools),
        required_field("disallowed_tools", &AgentConfig::disallowed_tools),
        field("permission_mode", &AgentConfig::permission_mode),
        field("memory", &AgentConfig::memory),
        field("max_turns", &AgentConfig::max_turns),
        field("background", &AgentConfig::background),
        field("isolation", &AgentConfig::isolation),
        required_field("skills", &AgentConfig::skills),
        required_field("system_prompt", &AgentConfig::system_prompt),
        required_field("file_path", &AgentConfig::file_path),
        required_field("source", &AgentConfig::source),
    };
};

// Nothing when the text has no front matter or the front matter gives no name; file_path and source stay empty.
std::optional<AgentConfig> parse_agent_markdown(std::string_view text);
std::vector<std::string> parse_tools_list(std::string_view value);
std::string render_agent_markdown(const AgentConfig& agent);
std::string yaml_quote(std::string_view value);
// The file stem for an agent name; never holds ".", "/" or "\".
Result<std::string> sanitize_name(std::string_view name);

// The definitions in a directory, in listing order; whatever cannot be read is left out.
std::vector<AgentConfig> read_agents_dir(const std::string& dir, std::string_view source);
Json respond_agent_list(const std::vector<AgentConfig>& agents);

Result<Json> list_agents();
Result<Json> list_project_agents(const std::string& cwd);
Result<std::string> save_agent(const AgentConfig& agent);
Result<void> delete_agent(const std::string& name);

}  // namespace tavrin

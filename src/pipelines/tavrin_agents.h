// The application's own agent definitions: one YAML file per agent in ~/.tavrin/agents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/arg_decoders.h"
#include "base/json.h"
#include "base/result.h"

namespace tavrin {

struct TavrinAgent {
    std::string name;
    std::string description;
    std::string binary;
    std::optional<std::string> model;
    std::string prompt;
    std::optional<std::string> one_shot;  // argument template with "{prompt}" and "{model}"
    StringMap env;
    std::string file_path;  // the file it was loaded from; never read, saved as the empty text
};

// Keys in field order; model, one_shot and env left out when absent or empty.
void to_json(Json& out, const TavrinAgent& agent);

// The save argument and the agent file: name, description and binary required; file_path and unknown keys ignored.
template <>
struct RecordFields<TavrinAgent> {
    static constexpr std::string_view name = "struct TavrinAgent";
    static constexpr std::tuple fields{
        required_field("name", &TavrinAgent::name),       required_field("description", &TavrinAgent::description),
        required_field("binary", &TavrinAgent::binary),   field("model", &TavrinAgent::model),
        field("prompt", &TavrinAgent::prompt),            field("one_shot", &TavrinAgent::one_shot),
        field("env", &TavrinAgent::env),
    };
};

// $HOME (or "/") followed by "/.tavrin/agents", joined as text.
std::string tavrin_agents_dir();

Result<TavrinAgent> load_tavrin_agent(const std::filesystem::path& path);

// Every agent file of the directory, sorted by name byte-wise (stable); bad files are reported on stderr and left out.
Result<std::vector<TavrinAgent>> load_tavrin_agents();

// Keeps ASCII letters, digits, "_" and non-ASCII alphabetic or numeric characters; everything else becomes "-".
std::string agent_file_stem(std::string_view name);

// Commands.
Result<std::vector<TavrinAgent>> list_tavrin_agents();
Result<std::string> save_tavrin_agent(TavrinAgent agent);
Result<void> delete_tavrin_agent(std::string name);

}  // namespace tavrin

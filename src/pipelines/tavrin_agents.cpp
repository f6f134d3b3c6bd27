/*
 * Reads, lists, saves and deletes agent definitions kept as YAML files under ~/.tavrin/agents.
 * Loading parses a file into a TavrinAgent and records the path it came from. Saving writes to a
 * file named after a stem derived from the agent's name. Saving refuses a file that holds a
 * different agent. Deletion finds the file by the name stored inside it, not by its file name.
 */
#include "pipelines/tavrin_agents.h"

#include <algorithm>

#include "api/yaml_records.h"
#include "os/definition_files.h"
#include "os/files.h"
#include "os/text_file.h"
#include "text/paths.h"
#include "text/unicode.h"
#include "text/yaml_io.h"

namespace tavrin {

namespace fs = std::filesystem;

// model, one_shot and env are written only when present, so saved YAML leaves them out otherwise.
void to_json(Json& out, const TavrinAgent& agent) {
    out = Json::object();
    out["name"] = agent.name;
    out["description"] = agent.description;
    out["binary"] = agent.binary;
    if (agent.model) out["model"] = *agent.model;
    out["prompt"] = agent.prompt;
    if (agent.one_shot) out["one_shot"] = *agent.one_shot;
    if (!agent.env.empty()) out["env"] = agent.env;
    out["file_path"] = agent.file_path;
}

std::string tavrin_agents_dir() { return home_dir() + "/.tavrin/agents"; }

Result<TavrinAgent> load_tavrin_agent(const fs::path& path) {
    auto text = TRY(read_text_file(path));
    auto agent = TRY(read_yaml_record<TavrinAgent>(text));
    // The path always comes from where the file was read, whatever the YAML says.
    agent.file_path = path_text(path);
    return agent;
}

Result<std::vector<TavrinAgent>> load_tavrin_agents() {
    auto agents = TRY(load_definition_files<TavrinAgent>(
        tavrin_agents_dir(),
        [](const fs::path& file) -> Result<std::optional<TavrinAgent>> { return TRY(load_tavrin_agent(file)); }));
    // Stable, so agents with equal names keep the order the files were loaded in. Names compare
    // byte-wise.
    std::stable_sort(agents.begin(), agents.end(),
                     [](const TavrinAgent& a, const TavrinAgent& b) { return a.name < b.name; });
    return agents;
}

std::string agent_file_stem(std::string_view name) {
    std::string stem;
    for (size_t at = 0; at < name.size();) {
        char32_t c = next_code_point(name, at);
        // Each code point that is not kept becomes one '-': "my agent.v2" becomes "my-agent-v2".
        bool kept = c < 0x80 ? ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
                             : is_alphanumeric(c);
        if (kept) append_utf8(stem, c);
        else stem += '-';
    }
    return stem;
}

Result<std::vector<TavrinAgent>> list_tavrin_agents() { return load_tavrin_agents(); }

Result<std::string> save_tavrin_agent(TavrinAgent agent) {
    // An empty name would give the hidden file ".yaml", which no listing shows.
    if (agent.name.empty()) return fail("Agent name must not be empty");
    const std::string dir = tavrin_agents_dir();
    TRY(create_directories(dir));
    const std::string path = dir + "/" + agent_file_stem(agent.name) + ".yaml";
    // Different names can share a stem ("a b", "a.b"); a save replaces only the agent of its own name.
    if (path_exists(path)) {
        // An unreadable file at the target path blocks the save instead of being overwritten.
        auto existing = load_tavrin_agent(path);
        if (!existing)
            return fail("Agent '" + agent.name + "' would be saved as " + path + ", which cannot be read as an agent (" +
                        existing.error() + "); fix or remove that file, or choose another name");
        if (existing->name != agent.name)
            return fail("Agent '" + agent.name + "' would be saved as " + path + ", which holds the agent '" +
                        existing->name + "'; choose another name");
    }
    // Cleared so the written YAML does not carry a path. Loading sets it again from the file's
    // location.
    agent.file_path.clear();
    TRY(write_file_replacing(path, emit_yaml(Json(agent))));
    return path;
}

Result<void> delete_tavrin_agent(std::string name) {
    auto files = TRY(definition_files(tavrin_agents_dir()));
    for (const fs::path& file : files) {
        auto agent = load_tavrin_agent(file);
        // Files that fail to load are skipped. Only the first file whose stored name matches is
        // removed.
        if (!agent || agent->name != name) continue;
        return remove_file_if_present(file);
    }
    return fail("Agent '" + name + "' not found");
}

}  // namespace tavrin

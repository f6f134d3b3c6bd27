#include "pipelines/tavrin_agents.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "os/definition_files.h"
#include "os/files.h"
#include "os/text_file.h"
#include "text/paths.h"
#include "text/unicode.h"
#include "text/yaml_io.h"

namespace tavrin {

namespace fs = std::filesystem;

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

namespace {

Result<std::string> json_text(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return fail(std::string("missing field `") + key + "`");
    if (!found->is_string()) return fail(invalid_type(*found, "a string"));
    return found->get<std::string>();
}

Result<std::optional<std::string>> json_optional_text(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return fail(invalid_type(*found, "a string"));
    return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

Result<TavrinAgent> ArgDecoder<TavrinAgent>::decode(const Json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "struct TavrinAgent"));
    TavrinAgent agent;
    for (auto [key, field] : {std::pair{"name", &agent.name}, {"description", &agent.description},
                              {"binary", &agent.binary}}) {
        auto text = json_text(value, key);
        if (!text) return fail(text.error());
        *field = std::move(*text);
    }
    auto model = json_optional_text(value, "model");
    if (!model) return fail(model.error());
    agent.model = std::move(*model);
    if (value.contains("prompt")) {
        auto prompt = json_text(value, "prompt");
        if (!prompt) return fail(prompt.error());
        agent.prompt = std::move(*prompt);
    }
    auto one_shot = json_optional_text(value, "one_shot");
    if (!one_shot) return fail(one_shot.error());
    agent.one_shot = std::move(*one_shot);
    if (auto env = value.find("env"); env != value.end()) {
        auto decoded = ArgDecoder<StringMap>::decode(*env);
        if (!decoded) return fail(decoded.error());
        agent.env = std::move(*decoded);
    }
    return agent;
}

std::string tavrin_agents_dir() { return home_dir() + "/.tavrin/agents"; }

Result<TavrinAgent> load_tavrin_agent(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return fail(text.error());
    YamlReader reader{*text};
    auto root = reader.load();
    if (!root) return fail(root.error());
    auto fields = reader.record(*root, "struct TavrinAgent");
    if (!fields) return fail(fields.error());

    TavrinAgent agent;
    for (auto [key, field] : {std::pair{"name", &agent.name}, {"description", &agent.description},
                              {"binary", &agent.binary}}) {
        auto node = reader.required(*fields, key, *root);
        if (!node) return fail(node.error());
        auto value = reader.text(*node);
        if (!value) return fail(value.error());
        *field = std::move(*value);
    }
    for (auto [key, field] : {std::pair{"model", &agent.model}, {"one_shot", &agent.one_shot}}) {
        auto node = fields->find(key);
        if (node == fields->end()) continue;
        auto value = reader.optional_text(node->second);
        if (!value) return fail(value.error());
        *field = std::move(*value);
    }
    if (auto node = fields->find("prompt"); node != fields->end()) {
        auto value = reader.text(node->second);
        if (!value) return fail(value.error());
        agent.prompt = std::move(*value);
    }
    if (auto node = fields->find("env"); node != fields->end()) {
        auto value = reader.text_map(node->second);
        if (!value) return fail(value.error());
        agent.env = std::move(*value);
    }
    agent.file_path = path_text(path);
    return agent;
}

Result<std::vector<TavrinAgent>> load_tavrin_agents() {
    const std::string dir = tavrin_agents_dir();
    std::vector<TavrinAgent> agents;
    if (!path_exists(dir)) return agents;
    auto files = definition_files(dir);
    if (!files) return fail(files.error());
    for (const fs::path& file : *files) {
        auto agent = load_tavrin_agent(file);
        if (!agent) {
            std::fprintf(stderr, "Failed to parse %s: %s\n", path_text(file).c_str(), agent.error().c_str());
            continue;
        }
        agents.push_back(std::move(*agent));
    }
    std::stable_sort(agents.begin(), agents.end(),
                     [](const TavrinAgent& a, const TavrinAgent& b) { return a.name < b.name; });
    return agents;
}

std::string agent_file_stem(std::string_view name) {
    std::string stem;
    for (size_t at = 0; at < name.size();) {
        char32_t c = next_code_point(name, at);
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
        auto existing = load_tavrin_agent(path);
        if (!existing)
            return fail("Agent '" + agent.name + "' would be saved as " + path + ", which cannot be read as an agent (" +
                        existing.error() + "); fix or remove that file, or choose another name");
        if (existing->name != agent.name)
            return fail("Agent '" + agent.name + "' would be saved as " + path + ", which holds the agent '" +
                        existing->name + "'; choose another name");
    }
    agent.file_path.clear();
    TRY(write_file_replacing(path, emit_yaml(Json(agent))));
    return path;
}

Result<void> delete_tavrin_agent(std::string name) {
    auto files = definition_files(tavrin_agents_dir());
    if (!files) return fail(files.error());
    for (const fs::path& file : *files) {
        auto agent = load_tavrin_agent(file);
        if (!agent || agent->name != name) continue;
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) return fail(os_error_text(ec.value()));
        return {};
    }
    return fail("Agent '" + name + "' not found");
}

}  // namespace tavrin

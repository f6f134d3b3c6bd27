#include "pipelines/pipeline_defs.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <unordered_map>

#include "os/definition_files.h"
#include "os/files.h"
#include "os/text_file.h"
#include "text/paths.h"
#include "text/unicode.h"
#include "text/yaml_io.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Nesting of parallel groups allowed in a definition, and stages read in all (aliases can repeat a subtree).
constexpr int max_depth = 128;
constexpr size_t max_stages = 100000;

struct StageReading {
    const YamlReader& reader;
    size_t stages_read = 0;
};

Result<std::vector<PipelineStage>> yaml_stage_list(StageReading& reading, const YAML::Node& node, int depth);

Result<PipelineStage> yaml_stage(StageReading& reading, const YAML::Node& node, int depth) {
    const YamlReader& reader = reading.reader;
    if (++reading.stages_read > max_stages) return fail(reader.error_at("repetition limit exceeded", node));
    auto fields = reader.record(node, "struct PipelineStage");
    if (!fields) return fail(fields.error());
    PipelineStage stage;
    for (auto [key, field] : {std::pair{"name", &stage.name}, {"agent", &stage.agent}, {"role", &stage.role}}) {
        auto found = fields->find(key);
        if (found == fields->end()) continue;
        auto value = reader.optional_text(found->second);
        if (!value) return fail(value.error());
        *field = std::move(*value);
    }
    if (auto found = fields->find("receives"); found != fields->end()) {
        auto value = reader.texts(found->second);
        if (!value) return fail(value.error());
        stage.receives = std::move(*value);
    }
    if (auto found = fields->find("optional"); found != fields->end()) {
        auto value = reader.optional_boolean(found->second);
        if (!value) return fail(value.error());
        stage.optional = *value;
    }
    if (auto found = fields->find("parallel"); found != fields->end() && !found->second.IsNull()) {
        auto members = yaml_stage_list(reading, found->second, depth + 1);
        if (!members) return fail(members.error());
        stage.parallel = std::move(*members);
    }
    return stage;
}

Result<std::vector<PipelineStage>> yaml_stage_list(StageReading& reading, const YAML::Node& node, int depth) {
    const YamlReader& reader = reading.reader;
    std::vector<PipelineStage> stages;
    if (depth > max_depth) return fail(reader.error_at("recursion limit exceeded", node));
    if (node.IsNull()) return stages;
    if (!node.IsSequence()) return fail(reader.invalid_type(node, "a sequence"));
    for (const YAML::Node& item : node) {
        auto stage = yaml_stage(reading, item, depth);
        if (!stage) return fail(stage.error());
        stages.push_back(std::move(*stage));
    }
    return stages;
}

Result<std::map<std::string, LayoutPosition>> yaml_layout(const YamlReader& reader, const YAML::Node& node) {
    auto entries = reader.record(node, "a map");
    if (!entries) return fail(entries.error());
    std::map<std::string, LayoutPosition> layout;
    for (const auto& [stage_name, position_node] : *entries) {
        auto fields = reader.record(position_node, "struct LayoutPosition");
        if (!fields) return fail(fields.error());
        LayoutPosition position;
        for (auto [key, field] : {std::pair{"x", &position.x}, {"y", &position.y}}) {
            auto value_node = reader.required(*fields, key, position_node);
            if (!value_node) return fail(value_node.error());
            auto value = reader.number(*value_node);
            if (!value) return fail(value.error());
            *field = *value;
        }
        layout[stage_name] = position;
    }
    return layout;
}

Result<PipelineConfig> read_config(std::string_view text) {
    YamlReader reader{text};
    auto root = reader.load();
    if (!root) return fail(root.error());
    auto fields = reader.record(*root, "struct PipelineConfig");
    if (!fields) return fail(fields.error());
    PipelineConfig config;
    auto name = reader.required(*fields, "name", *root);
    if (!name) return fail(name.error());
    auto name_text = reader.text(*name);
    if (!name_text) return fail(name_text.error());
    config.name = std::move(*name_text);
    if (auto found = fields->find("description"); found != fields->end()) {
        auto value = reader.text(found->second);
        if (!value) return fail(value.error());
        config.description = std::move(*value);
    }
    auto stages = reader.required(*fields, "stages", *root);
    if (!stages) return fail(stages.error());
    StageReading reading{reader};
    auto stage_list = yaml_stage_list(reading, *stages, 0);
    if (!stage_list) return fail(stage_list.error());
    config.stages = std::move(*stage_list);
    if (auto found = fields->find("layout"); found != fields->end()) {
        auto layout = yaml_layout(reader, found->second);
        if (!layout) return fail(layout.error());
        config.layout = std::move(*layout);
    }
    return config;
}

Result<std::optional<std::string>> json_optional_text(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return fail(invalid_type(*found, "a string"));
    return std::optional<std::string>(found->get<std::string>());
}

Result<std::vector<PipelineStage>> json_stage_list(const Json& value, int depth);

Result<PipelineStage> json_stage(const Json& value, int depth) {
    if (!value.is_object()) return fail(invalid_type(value, "struct PipelineStage"));
    PipelineStage stage;
    for (auto [key, field] : {std::pair{"name", &stage.name}, {"agent", &stage.agent}, {"role", &stage.role}}) {
        auto text = json_optional_text(value, key);
        if (!text) return fail(text.error());
        *field = std::move(*text);
    }
    if (auto receives = value.find("receives"); receives != value.end()) {
        if (!receives->is_array()) return fail(invalid_type(*receives, "a sequence"));
        for (const Json& item : *receives) {
            if (!item.is_string()) return fail(invalid_type(item, "a string"));
            stage.receives.push_back(item.get<std::string>());
        }
    }
    if (auto optional = value.find("optional"); optional != value.end() && !optional->is_null()) {
        if (!optional->is_boolean()) return fail(invalid_type(*optional, "a boolean"));
        stage.optional = optional->get<bool>();
    }
    if (auto parallel = value.find("parallel"); parallel != value.end() && !parallel->is_null()) {
        auto members = json_stage_list(*parallel, depth + 1);
        if (!members) return fail(members.error());
        stage.parallel = std::move(*members);
    }
    return stage;
}

Result<std::vector<PipelineStage>> json_stage_list(const Json& value, int depth) {
    if (depth > max_depth) return fail("recursion limit exceeded");
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<PipelineStage> stages;
    for (const Json& item : value) {
        auto stage = json_stage(item, depth);
        if (!stage) return fail(stage.error());
        stages.push_back(std::move(*stage));
    }
    return stages;
}

// Lower-cased, spaces as "-", then only alphabetic or numeric characters, "-" and "_".
std::string pipeline_file_stem(std::string_view name) {
    std::string lowered = to_lower(name);
    std::string stem;
    for (size_t at = 0; at < lowered.size();) {
        char32_t c = next_code_point(lowered, at);
        if (c == ' ') c = '-';
        if (c == '-' || c == '_' || is_alphanumeric(c)) append_utf8(stem, c);
    }
    return stem;
}

bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_same_file(const fs::path& a, const std::optional<std::string>& b) {
    if (!b || b->empty()) return false;
    auto resolved_a = resolve_path(a);
    auto resolved_b = resolve_path(*b);
    return resolved_a && resolved_b && *resolved_a == *resolved_b;
}

// Different names can share a stem ("x", "../x"); a save replaces only the pipeline of its own name, or the one
// being renamed, whose file the old path names.
Result<void> check_save_target(const std::string& name, const fs::path& path, const std::optional<std::string>& old_file_path) {
    if (!path_exists(path) || is_same_file(path, old_file_path)) return {};
    const std::string shown = path_text(path);
    auto text = read_text_file(path);
    auto existing = text ? parse_pipeline(*text, shown) : Result<PipelineConfig>(fail(text.error()));
    if (!existing)
        return fail("Pipeline '" + name + "' would be saved as " + shown + ", which cannot be read as a pipeline (" +
                    existing.error() + "); fix or remove that file, or choose another name");
    if (existing->name != name)
        return fail("Pipeline '" + name + "' would be saved as " + shown + ", which holds the pipeline '" +
                    existing->name + "'; choose another name");
    return {};
}

}  // namespace

Json stages_to_json(const std::vector<PipelineStage>& stages) {
    Json out = Json::array();
    for (const PipelineStage& stage : stages) {
        Json item = Json::object();
        if (stage.name) item["name"] = *stage.name;
        if (stage.agent) item["agent"] = *stage.agent;
        if (stage.role) item["role"] = *stage.role;
        if (!stage.receives.empty()) item["receives"] = stage.receives;
        if (stage.optional) item["optional"] = *stage.optional;
        if (stage.parallel) item["parallel"] = stages_to_json(*stage.parallel);
        out.push_back(std::move(item));
    }
    return out;
}

std::string stages_to_yaml(const std::vector<PipelineStage>& stages) { return emit_yaml(stages_to_json(stages)); }

Result<std::vector<PipelineStage>> stages_from_json(const Json& value) { return json_stage_list(value, 0); }

Result<std::vector<PipelineStage>> ArgDecoder<std::vector<PipelineStage>>::decode(const Json& value) {
    return stages_from_json(value);
}

void to_json(Json& out, const PipelineConfig& config) {
    out = Json::object();
    out["name"] = config.name;
    out["description"] = config.description;
    out["stages"] = stages_to_json(config.stages);
    if (!config.layout.empty()) {
        Json layout = Json::object();
        for (const auto& [stage_name, position] : config.layout)
            layout[stage_name] = Json{{"x", position.x}, {"y", position.y}};
        out["layout"] = std::move(layout);
    }
    out["file_path"] = config.file_path;
}

std::string pipelines_dir() { return home_dir() + "/.tavrin/pipelines"; }

Result<PipelineConfig> parse_pipeline(std::string_view text, std::string_view path_text) {
    auto config = read_config(text);
    if (!config) return fail("YAML parse error: " + config.error());
    config->file_path = std::string(path_text);
    uint64_t counter = 0;
    assign_stage_names(config->stages, counter);
    return config;
}

void assign_stage_names(std::vector<PipelineStage>& stages, uint64_t& counter) {
    for (PipelineStage& stage : stages) {
        if (!stage.name) stage.name = stage.agent ? *stage.agent : "stage-" + std::to_string(++counter);
        if (stage.parallel) assign_stage_names(*stage.parallel, counter);
    }
    std::unordered_map<std::string, uint64_t> seen;
    for (PipelineStage& stage : stages) {
        uint64_t k = ++seen[*stage.name];
        if (k >= 2) stage.name = *stage.name + "-" + std::to_string(k);
    }
}

Result<std::vector<PipelineConfig>> list_pipelines() {
    const std::string dir = pipelines_dir();
    std::vector<PipelineConfig> configs;
    if (!path_exists(dir)) return configs;
    auto files = definition_files(dir);
    if (!files) return fail(files.error());
    for (const fs::path& file : *files) {
        auto text = read_text_file(file);
        if (!text) continue;
        const std::string path = path_text(file);
        auto config = parse_pipeline(*text, path);
        if (!config) {
            std::fprintf(stderr, "Failed to parse %s: %s\n", path.c_str(), config.error().c_str());
            continue;
        }
        configs.push_back(std::move(*config));
    }
    std::vector<std::pair<std::string, PipelineConfig>> keyed;
    for (PipelineConfig& config : configs) keyed.emplace_back(to_lower(config.name), std::move(config));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    configs.clear();
    for (auto& [key, config] : keyed) configs.push_back(std::move(config));
    return configs;
}

Result<std::string> save_pipeline(std::string name, std::string description, std::vector<PipelineStage> stages,
                                  std::optional<std::string> old_file_path) {
    const std::string dir = pipelines_dir();
    TRY(create_directories(dir));
    const std::string stem = pipeline_file_stem(name);
    if (stem.empty()) return fail("Invalid pipeline name");
    const fs::path path = dir + "/" + stem + ".yaml";
    TRY(check_save_target(name, path, old_file_path));
    Json document = Json::object();
    document["name"] = name;
    document["description"] = description;
    document["stages"] = stages_to_json(stages);
    document["file_path"] = "";
    TRY(write_file_replacing(path, emit_yaml(document)));

    if (old_file_path && !old_file_path->empty()) {
        auto old_resolved = resolve_path(*old_file_path);
        auto new_resolved = resolve_path(path);
        auto dir_resolved = resolve_path(dir);
        // Only the resolved file is removed, so a link can never lead the removal out of the directory.
        if (old_resolved && new_resolved && dir_resolved && *old_resolved != *new_resolved &&
            lies_inside(*old_resolved, *dir_resolved) && names_regular_file(*old_resolved)) {
            std::error_code ec;
            fs::remove(*old_resolved, ec);
        }
    }
    return path_text(path);
}

Result<void> delete_pipeline(std::string file_path) {
    if (!path_exists(file_path)) return {};
    const std::string dir = pipelines_dir();
    auto resolved = resolve_path(file_path);
    auto dir_resolved = resolve_path(dir);
    if (!resolved || !dir_resolved || !lies_inside(*resolved, *dir_resolved) || !names_regular_file(*resolved))
        return fail("Refused to delete " + file_path + ": it is not a file in " + dir);
    std::error_code ec;
    fs::remove(*resolved, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return {};
}

}  // namespace tavrin

/*
 * Stores pipeline definitions as YAML files in the .tavrin/pipelines directory under home_dir(),
 * and converts them to and from Json. parse_pipeline records the file's path and names the stages.
 * list_pipelines loads the directory through load_definition_files and sorts by name.
 * save_pipeline derives the file name from the pipeline name, refuses to overwrite another
 * pipeline and replaces the file in one step. Removals act only on regular files that, after links
 * are resolved, lie inside the directory.
 */
#include "pipelines/pipeline_defs.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "api/yaml_records.h"
#include "os/definition_files.h"
#include "os/files.h"
#include "os/text_file.h"
#include "text/paths.h"
#include "text/unicode.h"
#include "text/yaml_io.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Lower-cased, spaces as "-", then only alphabetic or numeric characters, "-" and "_".
std::string pipeline_file_stem(std::string_view name) {
    std::string lowered = to_lower(name);
    std::string stem;
    // For "My Pipe!" this gives my-pipe: lower-cased, the space turned into -, and ! dropped; a
    // name made only of symbols gives an empty stem.
    for (size_t at = 0; at < lowered.size();) {
        char32_t c = next_code_point(lowered, at);
        if (c == ' ') c = '-';
        if (c == '-' || c == '_' || is_alphanumeric(c)) append_utf8(stem, c);
    }
    return stem;
}

// The file the path resolves to, when that is a regular file below the pipelines directory: only such a file is
// removed, so a link can never lead a removal out of the directory.
std::optional<fs::path> resolved_pipeline_file(const fs::path& path) {
    auto resolved = resolve_path(path);
    auto dir_resolved = resolve_path(pipelines_dir());
    std::error_code ec;
    // Both paths are resolved, so a link in the directory that points elsewhere resolves outside
    // it and is refused; a missing file fails to resolve and is refused too.
    if (!resolved || !dir_resolved || !lies_inside(*resolved, *dir_resolved) || !fs::is_regular_file(*resolved, ec))
        return std::nullopt;
    return *resolved;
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
    // An empty spot, or the renamed pipeline's own old file, may be overwritten without reading
    // it.
    if (!path_exists(path) || is_same_file(path, old_file_path)) return {};
    const std::string shown = path_text(path);
    auto text = read_text_file(path);
    auto existing = text ? parse_pipeline(*text, shown) : Result<PipelineConfig>(fail(text.error()));
    if (!existing)
        return fail("Pipeline '" + name + "' would be saved as " + shown + ", which cannot be read as a pipeline (" +
                    existing.error() + "); fix or remove that file, or choose another name");
    // The file counts as this pipeline's only when its stored name matches exactly; the same stem
    // under another name is refused.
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

Result<std::vector<PipelineStage>> stages_from_json(const Json& value) {
    return ArgDecoder<std::vector<PipelineStage>>::decode(value);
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
    auto config = read_yaml_record<PipelineConfig>(text);
    if (!config) return fail("YAML parse error: " + config.error());
    config->file_path = std::string(path_text);
    // The counter restarts at zero for each file, so generated names run stage-1, stage-2 and so
    // on, in the order stages are met.
    uint64_t counter = 0;
    assign_stage_names(config->stages, counter);
    return config;
}

void assign_stage_names(std::vector<PipelineStage>& stages, uint64_t& counter) {
    for (PipelineStage& stage : stages) {
        // An unnamed stage takes its agent's name, or stage-N from a counter shared with nested
        // parallel lists.
        if (!stage.name) stage.name = stage.agent ? *stage.agent : "stage-" + std::to_string(++counter);
        if (stage.parallel) assign_stage_names(*stage.parallel, counter);
    }
    std::unordered_map<std::string, uint64_t> seen;
    for (PipelineStage& stage : stages) {
        // Repeats are renamed within one list only, after its nested lists: agents coder, coder,
        // coder become coder, coder-2, coder-3.
        uint64_t k = ++seen[*stage.name];
        if (k >= 2) stage.name = *stage.name + "-" + std::to_string(k);
    }
}

Result<std::vector<PipelineConfig>> list_pipelines() {
    // A file that cannot be read as text is left out without a word.
    auto configs = TRY(load_definition_files<PipelineConfig>(
        pipelines_dir(), [](const fs::path& file) -> Result<std::optional<PipelineConfig>> {
            auto text = read_text_file(file);
            // A file that cannot be read as UTF-8 is skipped, but a readable file that fails to
            // parse fails the whole listing.
            if (!text) return std::nullopt;
            return TRY(parse_pipeline(*text, path_text(file)));
        }));
    std::vector<std::pair<std::string, PipelineConfig>> keyed;
    for (PipelineConfig& config : configs) keyed.emplace_back(to_lower(config.name), std::move(config));
    // Sorted by lower-cased name; stable_sort keeps the loading order of names that differ only in
    // case.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    configs.clear();
    for (auto& [key, config] : keyed) configs.push_back(std::move(config));
    return configs;
}

Result<std::string> save_pipeline(std::string name, Named<"description", std::string> description,
                                  std::vector<PipelineStage> stages,
                                  std::optional<std::string> old_file_path) {
    const std::string dir = pipelines_dir();
    TRY(create_directories(dir));
    const std::string stem = pipeline_file_stem(name);
    // Such a name would give the bare file name .yaml, so it is refused.
    if (stem.empty()) return fail("Invalid pipeline name");
    fs::path path = dir + "/" + stem + ".yaml";
    // A hand-written "<stem>.yml" saved under the same name keeps its file.
    if (old_file_path && *old_file_path == dir + "/" + stem + ".yml") path = *old_file_path;
    TRY(check_save_target(name, path, old_file_path));
    Json document = Json::object();
    document["name"] = name;
    document["description"] = *description;
    document["stages"] = stages_to_json(stages);
    // Stored empty; parse_pipeline fills file_path in from the file's actual location when it
    // loads it.
    document["file_path"] = "";
    // What the save replaces, put back should the renamed pipeline's old file stay.
    std::optional<std::string> replaced;
    // Read before the write, so the old contents can be put back if the old file cannot be
    // removed.
    if (path_exists(path)) replaced = TRY(read_file(path));
    TRY(write_file_replacing(path, emit_yaml(document)));

    if (old_file_path && !old_file_path->empty()) {
        auto old_resolved = resolved_pipeline_file(*old_file_path);
        auto new_resolved = resolve_path(path);
        // The old file is removed only when it is a file in the pipelines directory distinct from
        // the new one; an old path outside the directory is left alone.
        if (old_resolved && new_resolved && *old_resolved != *new_resolved) {
            if (auto removed = remove_file_if_present(*old_resolved); !removed) {
                // Both files would be listed: the save is undone.
                if (replaced) (void)write_file_replacing(path, *replaced);
                else (void)remove_file_if_present(path);
                return fail("Could not remove " + *old_file_path + " (" + removed.error() +
                            "); the pipeline was not renamed");
            }
        }
    }
    return path_text(path);
}

Result<void> delete_pipeline(std::string file_path) {
    // Nothing at the path counts as already deleted.
    if (!path_exists(file_path)) return {};
    auto resolved = resolved_pipeline_file(file_path);
    if (!resolved) return fail("Refused to delete " + file_path + ": it is not a file in " + pipelines_dir());
    // The resolved path is removed, not the given one: a link in the directory to a file inside it
    // removes that file.
    return remove_file_if_present(*resolved);
}

}  // namespace tavrin

// Pipeline definitions: one YAML file per pipeline in ~/.tavrin/pipelines, and their JSON form on the bridge.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/arg_decoders.h"
#include "api/named.h"
#include "base/json.h"
#include "base/result.h"

namespace tavrin {

struct LayoutPosition {
    double x = 0;
    double y = 0;
};

struct PipelineStage {
    std::optional<std::string> name;
    std::optional<std::string> agent;
    std::optional<std::string> role;
    std::vector<std::string> receives;
    std::optional<bool> optional;
    std::optional<std::vector<PipelineStage>> parallel;  // present: a parallel group of these members
};

struct PipelineConfig {
    std::string name;
    std::string description;
    std::vector<PipelineStage> stages;
    std::map<std::string, LayoutPosition> layout;  // stage name -> canvas position
    std::string file_path;
};

// Keys in field order; layout only when not empty; absent stage fields left out.
void to_json(Json& out, const PipelineConfig& config);

// The definition file and the page's stage lists: absent stage fields (null in JSON, empty or null in YAML) stay
// absent; layout and file_path are not read from the page, file_path not from the file.
template <>
struct RecordFields<LayoutPosition> {
    static constexpr std::string_view name = "struct LayoutPosition";
    static constexpr std::tuple fields{required_field("x", &LayoutPosition::x), required_field("y", &LayoutPosition::y)};
};
template <>
struct RecordFields<PipelineStage> {
    static constexpr std::string_view name = "struct PipelineStage";
    static constexpr std::tuple fields{
        field("name", &PipelineStage::name),         field("agent", &PipelineStage::agent),
        field("role", &PipelineStage::role),         field("receives", &PipelineStage::receives),
        field("optional", &PipelineStage::optional), field("parallel", &PipelineStage::parallel),
    };
};
template <>
struct RecordFields<PipelineConfig> {
    static constexpr std::string_view name = "struct PipelineConfig";
    static constexpr std::tuple fields{
        required_field("name", &PipelineConfig::name), field("description", &PipelineConfig::description),
        required_field("stages", &PipelineConfig::stages), field("layout", &PipelineConfig::layout),
    };
};

// $HOME (or "/") followed by "/.tavrin/pipelines", joined as text.
std::string pipelines_dir();

// One YAML document into a definition with every stage named; errors read "YAML parse error: {}".
Result<PipelineConfig> parse_pipeline(std::string_view text, std::string_view path_text);

// Names unnamed stages (agent, else "stage-{counter}") depth first, then makes each list's names distinct.
void assign_stage_names(std::vector<PipelineStage>& stages, uint64_t& counter);

Json stages_to_json(const std::vector<PipelineStage>& stages);
std::string stages_to_yaml(const std::vector<PipelineStage>& stages);
// Null means absent for name, agent, role, optional and parallel; unknown keys are ignored; stages stay unnamed.
Result<std::vector<PipelineStage>> stages_from_json(const Json& value);

// Commands.
Result<std::vector<PipelineConfig>> list_pipelines();
Result<std::string> save_pipeline(std::string name, Named<"description", std::string> description,
                                  std::vector<PipelineStage> stages,
                                  std::optional<std::string> old_file_path);
Result<void> delete_pipeline(std::string file_path);

}  // namespace tavrin

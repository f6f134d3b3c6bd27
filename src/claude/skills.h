// What the Claude tool keeps beside its sub-agents: installed skills and a project's notes file (CLAUDE.md).
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tavrin {

struct SkillInfo {
    std::string name;
    std::string description;
};
void to_json(Json& j, const SkillInfo& s);

struct ProjectConfig {
    bool exists = false;
    std::string content;
    std::string cwd;
    std::string config_path;
};
void to_json(Json& j, const ProjectConfig& c);

Result<std::vector<SkillInfo>> list_skills();
Result<ProjectConfig> get_project_config(const std::string& cwd);

}  // namespace tavrin

// A project's notes file for the Claude tool (CLAUDE.md), in .claude/ or at the project's top.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace tavrin {

struct ProjectConfig {
    bool exists = false;
    std::string content;
    std::string cwd;
    std::string config_path;
};
void to_json(Json& j, const ProjectConfig& c);

// The first of .claude/CLAUDE.md and CLAUDE.md below the directory that can be read as UTF-8; when neither can,
// nothing exists and config_path names the first.
Result<ProjectConfig> get_project_config(const std::string& cwd);

}  // namespace tavrin

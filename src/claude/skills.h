// The skills installed for the Claude tool (~/.claude/skills/<name>/SKILL.md).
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

Result<std::vector<SkillInfo>> list_skills();

}  // namespace tavrin

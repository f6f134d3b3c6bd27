/*
 * Looks up a project's CLAUDE.md, trying .claude/CLAUDE.md before the one at the project's top,
 * and returns the first that `read_text_file` gives.
 */
#include "claude/project_config.h"

#include "os/text_file.h"
#include "text/paths.h"

namespace tavrin {

void to_json(Json& j, const ProjectConfig& c) {
    j = Json{{"exists", c.exists}, {"content", c.content}, {"cwd", c.cwd}, {"config_path", c.config_path}};
}

Result<ProjectConfig> get_project_config(const std::string& cwd) {
    ProjectConfig config;
    // The expanded directory is both returned as `cwd` and used to build every candidate path.
    config.cwd = expand_tilde(cwd);
    // Order matters: when both files can be read, the one in .claude/ wins.
    for (const char* candidate : {"/.claude/CLAUDE.md", "/CLAUDE.md"}) {
        std::string path = config.cwd + candidate;
        if (auto text = read_text_file(path)) {
            config.exists = true;
            config.content = std::move(*text);
            config.config_path = path;
            return config;
        }
    }
    // Here `exists` stays false and `content` empty.
    config.config_path = config.cwd + "/.claude/CLAUDE.md";
    return config;
}

}  // namespace tavrin

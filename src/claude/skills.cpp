/*
 * Lists each subdirectory of ~/.claude/skills as a skill named after the directory. Its
 * description is read from the front matter of its SKILL.md. The list is returned sorted by name.
 */
#include "claude/skills.h"

#include <algorithm>
#include <string_view>

#include "os/files.h"
#include "os/text_file.h"
#include "text/paths.h"
#include "text/unicode.h"

namespace tavrin {

namespace {

// The value of the first `description` line of the front matter, or "".
std::string skill_description(std::string_view text) {
    // Front matter must open the text with "---". Otherwise there is no description.
    if (!text.starts_with("---")) return "";
    text.remove_prefix(3);
    // The block ends at the first later line starting with "---". For "---\ndescription:
    // x\n---\nbody", `front` is "\ndescription: x": its first line is empty and its second gives
    // "x".
    size_t close = text.find("\n---");
    if (close == std::string_view::npos) return "";
    std::string_view front = text.substr(0, close);
    while (true) {
        size_t nl = front.find('\n');
        std::string_view line = front.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        size_t colon = line.find(':');
        // Key and value are both trimmed, but quotes around the value are kept. Lines without a
        // colon are passed over.
        if (colon != std::string_view::npos && trim(line.substr(0, colon)) == "description") {
            return std::string(trim(line.substr(colon + 1)));
        }
        if (nl == std::string_view::npos) return "";
        front.remove_prefix(nl + 1);
    }
}

}  // namespace

void to_json(Json& j, const SkillInfo& s) {
    j = Json{{"name", s.name}, {"description", s.description}};
}

Result<std::vector<SkillInfo>> list_skills() {
    const std::string dir = home_dir() + "/.claude/skills";
    std::vector<SkillInfo> skills;
    for (const std::string& name : list_directory(dir).value_or(std::vector<std::string>())) {
        // Entries that are not plain directories, or whose names are not valid UTF-8, are not
        // skills.
        if (!is_plain_directory(dir + "/" + name) || !is_valid_utf8(name)) continue;
        auto text = read_text_file(dir + "/" + name + "/SKILL.md");
        // A missing or unreadable SKILL.md still lists the skill, with an empty description.
        skills.push_back({name, text ? skill_description(*text) : ""});
    }
    // Byte-wise comparison of the names.
    std::stable_sort(skills.begin(), skills.end(), [](const SkillInfo& a, const SkillInfo& b) { return a.name < b.name; });
    return skills;
}

}  // namespace tavrin

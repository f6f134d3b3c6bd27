/*
 * Checks that list_skills gives an empty list in an empty home, then lists each directory under
 * ~/.claude/skills, sorted by byte so that A-skill comes before a-skill, and takes each
 * description from a front matter block in its SKILL.md.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "claude/skills.h"
#include "support/temp_home.h"

using namespace tavrin;
using tavrin::testing::TempHome;

TEST(Skills, List) {
    TempHome home;
    EXPECT_TRUE(list_skills()->empty());
    struct Skill {
        std::string dir, skill_md;
        std::string description;
    };
    // Each row is a directory, its SKILL.md text (empty means no file is written) and the
    // description expected. The block must open on the first line and be closed. The first
    // description wins even when blank, spaces and CR are trimmed, and text that is not UTF-8
    // gives none.
    const Skill skills[] = {
        {"b-skill", "---\nname: x\ndescription: Formats code: carefully\n---\nBody", "Formats code: carefully"},
        {"A-skill", "---\ndescription: \"quoted\"\ndescription: second\n---\n", "\"quoted\""},
        {"a-skill", "\n---\ndescription: late\n---\n", ""},
        {"c-skill", "", ""},
        {"d-skill", "---\r\n  description  :  crlf \r\n---\r\n", "crlf"},
        {"e-skill", "---\ndescription:\ndescription: x\n---\n", ""},
        {"f-skill", "---\ndescription: never closed\n", ""},
        {"g-skill", "---\ndescription: caf\xE9\n---\n", ""},
    };
    for (const auto& s : skills) {
        home.mkdir(".claude/skills/" + s.dir);
        if (!s.skill_md.empty()) home.write(".claude/skills/" + s.dir + "/SKILL.md", s.skill_md);
    }
    // A plain file and a symbolic link to a directory are both left out of the list.
    home.write(".claude/skills/file-skill", "not a directory");
    home.mkdir("elsewhere/linked");
    std::filesystem::create_symlink(home / "elsewhere/linked", home / ".claude/skills/linked");

    auto listed = *list_skills();
    std::vector<std::string> names;
    for (const auto& s : listed) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A-skill", "a-skill", "b-skill", "c-skill", "d-skill", "e-skill",
                                               "f-skill", "g-skill"}));
    for (const auto& s : skills) {
        auto it = std::find_if(listed.begin(), listed.end(), [&](const SkillInfo& i) { return i.name == s.dir; });
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(it->description, s.description) << s.dir;
    }
    EXPECT_EQ(Json(listed[0]).dump(), R"({"name":"A-skill","description":"\"quoted\""})");
}

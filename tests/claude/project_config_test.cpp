/*
 * Checks that get_project_config prefers .claude/CLAUDE.md inside the working directory over
 * CLAUDE.md beside it, takes a file only when its bytes are valid UTF-8, and expands ~ in the cwd
 * it reports. When neither file counts, exists is false, content is empty and config_path still
 * names the inner file.
 */
#include <gtest/gtest.h>

#include "claude/project_config.h"
#include "support/temp_home.h"

using namespace tavrin;
using tavrin::testing::TempHome;

TEST(ProjectConfig, TheInnerFileComesFirstAndOnlyUtf8Counts) {
    TempHome home;
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::string cwd;
        bool exists;
        std::string content, config_path, expanded;
    };
    const std::string app = home / "app";
    const Case cases[] = {
        {{{"app/.claude/CLAUDE.md", "inner"}, {"app/CLAUDE.md", "outer"}}, "~/app", true, "inner",
         app + "/.claude/CLAUDE.md", app},
        {{{"app/CLAUDE.md", "outer"}}, "~/app", true, "outer", app + "/CLAUDE.md", app},
        {{{"app/.claude/CLAUDE.md", "\xFF"}, {"app/CLAUDE.md", "outer"}}, app, true, "outer", app + "/CLAUDE.md", app},
        {{}, "~/app", false, "", app + "/.claude/CLAUDE.md", app},
        {{{"app/CLAUDE.md/x", "a directory named like the file"}}, "~/app", false, "", app + "/.claude/CLAUDE.md", app},
        {{}, "", false, "", "/.claude/CLAUDE.md", ""},
    };
    for (const auto& c : cases) {
        // Resets the project directory so that each case sees only its own files. A directory
        // named CLAUDE.md does not count as the file, and an empty cwd yields /.claude/CLAUDE.md.
        std::filesystem::remove_all(app);
        for (const auto& [rel, text] : c.files) home.write(rel, text);
        ProjectConfig got = *get_project_config(c.cwd);
        EXPECT_EQ(got.exists, c.exists) << c.cwd;
        EXPECT_EQ(got.content, c.content) << c.cwd;
        EXPECT_EQ(got.config_path, c.config_path) << c.cwd;
        EXPECT_EQ(got.cwd, c.expanded) << c.cwd;
    }
    EXPECT_EQ(Json(ProjectConfig{true, "x", "/a", "/a/CLAUDE.md"}).dump(),
              R"({"exists":true,"content":"x","cwd":"/a","config_path":"/a/CLAUDE.md"})");
}

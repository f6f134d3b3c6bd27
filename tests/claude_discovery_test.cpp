/*
 * Tests several things against a TempHome, and against the real root where completion reaches it:
 * profile directories found in the home and in shell start files, the labels made from their
 * names, completion and resolution of typed directory paths, and the skills and project config
 * read from disk. Results are compared as plain lists or as the JSON the types serialize to.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "claude/profiles.h"
#include "claude/skills.h"
#include "claude_test_home.h"
#include "services/dir_completion.h"

using namespace tavrin;
using tavrin::testing::TempHome;

namespace {

// Flattens each candidate to name|source, so that one list checks the label, where it came from
// and the order.
std::vector<std::string> names_of(const std::vector<ProfileCandidate>& found) {
    std::vector<std::string> out;
    for (const auto& c : found) out.push_back(c.name + "|" + c.source);
    return out;
}

}  // namespace

TEST(Profiles, Label) {
    struct Case {
        std::string text, label;
    };
    // Each hyphen becomes a space and the first character of each word is uppercased, with the
    // rest left as written. So ß at a word start gives SS, and a name without a hyphen whose first
    // character has no uppercase, such as .claude, stays as it is.
    const Case cases[] = {{"work", "Work"},           {"work-team", "Work Team"}, {"team-b2", "Team B2"},
                          {"a--b", "A  B"},           {"", ""},                   {"-x-", " X "},
                          {"straße-ßa", "Straße SSa"}, {"ǆx", "Ǆx"},              {".claude", ".claude"}};
    for (const auto& c : cases) EXPECT_EQ(profile_label(c.text), c.label) << c.text;
}

TEST(Profiles, Discovery) {
    struct Case {
        std::string description;
        std::function<void(const TempHome&)> setup;
        std::vector<std::string> found;
    };
    // Filesystem candidates come before shell_config ones, and a directory already listed is not
    // added again from a start file.
    const Case cases[] = {
        {"directories in the home",
         [](const TempHome& h) {
             // Only .claude-work counts here: .claude has no suffix, .claude-notes is a file,
             // .claude- has an empty suffix and .claude-link is a symbolic link.
             h.mkdir(".claude");
             h.mkdir(".claude-work");
             h.write(".claude-notes", "a file");
             h.mkdir(".claude-");
             std::filesystem::create_symlink(h / ".claude-work", h / ".claude-link");
         },
         {"Work|filesystem"}},
        {"a start file naming a directory found already",
         [](const TempHome& h) {
             h.mkdir(".claude-work");
             h.write(".zshrc", "export CLAUDE_CONFIG_DIR=\"$HOME/.claude-work\"\n");
         },
         {"Work|filesystem"}},
        {"the .config directory, also as a link",
         [](const TempHome& h) {
             h.mkdir("real");
             h.mkdir(".config");
             // The link under .config is listed once, from the filesystem, and the .bashrc line
             // naming it adds nothing.
             std::filesystem::create_symlink(h / "real", h / ".config/claude");
             h.write(".bashrc", "CLAUDE_CONFIG_DIR=~/.config/claude\n");
         },
         {"Config|filesystem"}},
        {"start file lines",
         [](const TempHome& h) {
             h.mkdir(".claude");
             h.mkdir("profiles/personal");
             h.mkdir("quoted dir");
             h.mkdir(".claude-x-y");
             // The reader skips a commented line, an empty value, a missing directory and a
             // lower-case variable name. It reads leading spaces, export, a CR, ~, ${HOME}, single
             // quotes and a trailing comment. The second line naming profiles/personal gives no
             // second entry.
             h.write(".bashrc",
                     "CLAUDE_CONFIG_DIR=~/.claude\r\n"
                     "# export CLAUDE_CONFIG_DIR=~/profiles/personal\n"
                     "export CLAUDE_CONFIG_DIR=\n"
                     "CLAUDE_CONFIG_DIR=/no/such/dir\n"
                     "claude_config_dir=~/profiles/personal\n"
                     "  export   CLAUDE_CONFIG_DIR=${HOME}/profiles/personal  \n"
                     "export CLAUDE_CONFIG_DIR='" + h.path() + "/quoted dir'\n"
                     "CLAUDE_CONFIG_DIR=~/profiles/personal # comment\n");
             // Naming ~/.claude again from .zprofile adds nothing, while the .bash_profile path
             // ending in /. is listed as X Y from shell_config beside the filesystem entry.
             h.write(".zprofile", "CLAUDE_CONFIG_DIR=~/.claude\n");
             h.write(".bash_profile", "CLAUDE_CONFIG_DIR=\"" + h.path() + "/.claude-x-y/.\"\n");
         },
         {"X Y|filesystem", ".claude|shell_config", "Personal|shell_config", "Quoted dir|shell_config",
          "X Y|shell_config"}},
        {"start files in order, one not UTF-8",
         [](const TempHome& h) {
             h.mkdir("a");
             h.mkdir("b");
             // The byte 0xFF makes .zshrc count for nothing, so ~/b is never found, and the repeat
             // of ~/a in .zprofile is dropped.
             h.write(".zshrc", "CLAUDE_CONFIG_DIR=~/b\n\xFF\n");
             h.write(".bashrc", "CLAUDE_CONFIG_DIR=~/a\n");
             h.write(".zprofile", "CLAUDE_CONFIG_DIR=~/a\n");
         },
         {"A|shell_config"}},
    };
    for (const auto& c : cases) {
        TempHome home;
        c.setup(home);
        EXPECT_EQ(names_of(*discover_profiles()), c.found) << c.description;
    }
    TempHome home;
    home.mkdir(".claude-work");
    auto found = *discover_profiles();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, home / ".claude-work");
    EXPECT_EQ(Json(found[0]).dump(), R"({"path":")" + home / ".claude-work" + R"(","name":"Work","source":"filesystem"})");
}

TEST(DirCompletion, Suggestions) {
    TempHome home;
    // Dofile is a file and dobroken a dangling link, so neither is suggested, while dolink points
    // at src and is; locked loses all permissions below.
    for (const char* d : {"Documents", "Downloads", "src", ".cache", ".Config", "Ärger", "zeta"}) home.mkdir(d);
    home.write("Dofile", "a file");
    std::filesystem::create_symlink(home / "src", home / "dolink");
    std::filesystem::create_symlink(home / "nowhere", home / "dobroken");
    home.mkdir("many");
    for (int i = 0; i < 30; ++i) home.mkdir("many/d" + std::to_string(100 + i));
    home.mkdir("locked/inner");
    ::chmod((home / "locked").c_str(), 0);

    using List = std::vector<std::string>;
    struct Case {
        std::string partial;
        List paths;
    };
    // With nothing typed after the home, hidden entries are left out and the rest are ordered
    // without regard to ASCII case, with Ärger after zeta.
    const List top = {"~/Documents", "~/dolink", "~/Downloads", "~/locked", "~/many", "~/src", "~/zeta", "~/Ärger"};
    // Matching ignores case, even for Ä, and a typed leading dot brings hidden entries. A path
    // inside the home, a tilde without a slash and extra / or ./ all come back in ~/ form. A
    // relative word or a missing parent gives an empty list, not an error. At most 20 suggestions
    // are returned.
    const Case cases[] = {
        {"", {}},
        {"~", top},
        {"~/", top},
        {"~/.c", {"~/.cache", "~/.Config"}},
        {"~/Do", {"~/Documents", "~/dolink", "~/Downloads"}},
        {"~/do", {"~/Documents", "~/dolink", "~/Downloads"}},
        {"~/ä", {"~/Ärger"}},
        {"~/src/", {}},
        {"~/nosuch/x", {}},
        {"word", {}},
        {home / "Doc", {"~/Documents"}},
        {"~Doc", {"~/Documents"}},
        {"~//Doc", {"~/Documents"}},
        {"~/./Doc", {"~/Documents"}},
        {"~/many/d1", [] {
             List l;
             for (int i = 0; i < 20; ++i) l.push_back("~/many/d" + std::to_string(100 + i));
             return l;
         }()},
        {"~/src/..", {}},  // ".." is no typed name: the directory is ~/src
    };
    for (const auto& c : cases) EXPECT_EQ(*list_dirs(c.partial), c.paths) << c.partial;
    // An unreadable directory gives an empty list, not an error; the check is skipped as root,
    // which can read it anyway.
    if (::geteuid() != 0) EXPECT_EQ(*list_dirs("~/locked/"), List{});

    // The root lists with a single slash; with HOME unset the home is "/", so paths read "~usr".
    auto root = *list_dirs("/");
    EXPECT_NE(std::find(root.begin(), root.end(), "/etc"), root.end());
    ::unsetenv("HOME");
    auto usr = *list_dirs("/us");
    EXPECT_EQ(usr, List{"~usr"});
    ::setenv("HOME", home.path().c_str(), 1);
}

TEST(DirCompletion, RefusesATextLongerThanAnyPath) {
    TempHome home;
    struct Case { std::string partial; Result<std::vector<std::string>> answer; };
    // 4096 bytes are answered in both forms, slashes included; one byte more, or 50 MiB of
    // slashes, fails with the message instead.
    const Case cases[] = {
        {"/" + std::string(4095, 'a'), std::vector<std::string>{}},
        {"~/" + std::string(4094, '/'), std::vector<std::string>{}},
        {"/" + std::string(4096, 'a'), fail("Path is longer than 4096 bytes")},
        {std::string(50 << 20, '/'), fail("Path is longer than 4096 bytes")},
    };
    for (const auto& c : cases) EXPECT_EQ(list_dirs(c.partial), c.answer) << c.partial.size();
}

TEST(DirCompletion, HomePrefixIsAWholeComponent) {
    TempHome home;
    std::string sibling = home.path() + "x";
    std::filesystem::create_directories(sibling + "/inner");
    // If the home were /tmp/h, the sibling /tmp/hx would share it as a text prefix but not as a
    // path component, so its entries stay absolute instead of becoming ~x/inner.
    EXPECT_EQ(*list_dirs(sibling + "/"), std::vector<std::string>{sibling + "/inner"});
    std::filesystem::remove_all(sibling);
}

TEST(DirCompletion, ResolvesATypedDirectoryAsTheTerminalReadsIt) {
    TempHome home;
    home.mkdir("src/app");
    home.write("notes", "a file");
    std::filesystem::create_symlink(home / "src", home / "srclink");
    std::filesystem::create_symlink(home / "nowhere", home / "broken");
    struct Case {
        std::string path;
        std::string expanded;
        bool is_directory;
    };
    // Tilde forms are expanded, while a trailing slash and a link in the path are kept as typed,
    // and a relative or empty path comes back untouched. is_directory follows links, so it is
    // false for the dangling link, a file or a missing path, yet every call still succeeds.
    const Case cases[] = {
        {"~", home.path(), true},
        {"~/src/app/", home / "src/app/", true},
        {"~src", home / "src", true},
        {home / "srclink", home / "srclink", true},
        {"/", "/", true},
        {"~/does/not/exist", home / "does/not/exist", false},
        {"~/notes", home / "notes", false},
        {"~/broken", home / "broken", false},
        {"src", "src", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        auto r = resolve_dir(c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->path, c.expanded) << c.path;
        EXPECT_EQ(r->is_directory, c.is_directory) << c.path;
    }
    EXPECT_EQ(Json(*resolve_dir("~")).dump(), R"({"path":")" + home.path() + R"(","isDirectory":true})");
    EXPECT_EQ(resolve_dir("/" + std::string(4096, 'a')).error(), "Path is longer than 4096 bytes");
}

// Front matter counts only when it opens on the first line and closes. The first description wins
// even when empty, text that is not valid UTF-8 gives none, and a missing SKILL.md still lists the
// skill.
TEST(Skills, List) {
    TempHome home;
    EXPECT_TRUE(list_skills()->empty());
    struct Skill {
        std::string dir, skill_md;
        std::string description;
    };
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

TEST(Skills, ProjectConfig) {
    TempHome home;
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::string cwd;
        bool exists;
        std::string content, config_path, expanded;
    };
    const std::string app = home / "app";
    // .claude/CLAUDE.md wins over CLAUDE.md unless it is not UTF-8. With neither readable,
    // config_path still names the .claude one. An empty cwd stays empty and yields
    // /.claude/CLAUDE.md.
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
        // Clears the app directory so that the files of one case do not leak into the next.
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

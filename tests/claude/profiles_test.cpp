/*
 * Checks how profile names become display labels, and which Claude configuration directories
 * discover_profiles finds. It looks both at .claude-named directories in the home and at
 * CLAUDE_CONFIG_DIR assignments in shell start files. Each discovery case builds a fresh TempHome,
 * and names_of flattens the results to "name|source" strings, so order and duplicates show in one
 * comparison.
 */
#include <gtest/gtest.h>

#include "claude/profiles.h"
#include "support/temp_home.h"

using namespace tavrin;
using tavrin::testing::TempHome;

namespace {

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
    const Case cases[] = {{"work", "Work"},           {"work-team", "Work Team"}, {"team-b2", "Team B2"},
                          {"a--b", "A  B"},           {"", ""},                   {"-x-", " X "},
                          {"straße-ßa", "Straße SSa"}, {"ǆx", "Ǆx"},              {".claude", ".claude"}};
    // Each '-' becomes a space, and the first letter and each letter after a dash are uppercased
    // with full case mapping. So "ßa" becomes "SSa" while the inner ß of "straße" stays, and a
    // leading dot is left alone.
    for (const auto& c : cases) EXPECT_EQ(profile_label(c.text), c.label) << c.text;
}

TEST(Profiles, Discovery) {
    struct Case {
        std::string description;
        std::function<void(const TempHome&)> setup;
        std::vector<std::string> found;
    };
    // The filesystem scan lists only directories named .claude- plus a non-empty suffix, once
    // each. .claude itself, a plain file, the bare .claude- and a link to an already listed
    // directory are left out, and a start file naming a listed directory adds nothing.
    const Case cases[] = {
        {"directories in the home",
         [](const TempHome& h) {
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
             // The commented, empty, missing-directory and lowercase lines are ignored. The CRLF,
             // indented, ${HOME}, quoted and trailing-comment forms are read, and a directory
             // named more than once is listed once.
             h.write(".bashrc",
                     "CLAUDE_CONFIG_DIR=~/.claude\r\n"
                     "# export CLAUDE_CONFIG_DIR=~/profiles/personal\n"
                     "export CLAUDE_CONFIG_DIR=\n"
                     "CLAUDE_CONFIG_DIR=/no/such/dir\n"
                     "claude_config_dir=~/profiles/personal\n"
                     "  export   CLAUDE_CONFIG_DIR=${HOME}/profiles/personal  \n"
                     "export CLAUDE_CONFIG_DIR='" + h.path() + "/quoted dir'\n"
                     "CLAUDE_CONFIG_DIR=~/profiles/personal # comment\n");
             h.write(".zprofile", "CLAUDE_CONFIG_DIR=~/.claude\n");
             h.write(".bash_profile", "CLAUDE_CONFIG_DIR=\"" + h.path() + "/.claude-x-y/.\"\n");
         },
         {"X Y|filesystem", ".claude|shell_config", "Personal|shell_config", "Quoted dir|shell_config",
          "X Y|shell_config"}},
        {"start files in order, one not UTF-8",
         [](const TempHome& h) {
             h.mkdir("a");
             h.mkdir("b");
             // One line that is not UTF-8 makes the whole .zshrc count for nothing, so ~/b is
             // never found. ~/a, named in two files, is listed once.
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
    // Serialized candidates carry path, name and source in that order.
    EXPECT_EQ(Json(found[0]).dump(), R"({"path":")" + home / ".claude-work" + R"(","name":"Work","source":"filesystem"})");
}

/*
 * Tests directory completion and path resolution against a TempHome. list_dirs turns a partly
 * typed path into matching subdirectory paths, written with ~ for the home. resolve_dir expands ~
 * and reports whether the result is a directory. The cases cover the matching rules, sorting, the
 * cap on results, unreadable and missing directories, the 4096-byte length limit and how the home
 * prefix is recognised.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "services/dir_completion.h"
#include "support/temp_home.h"

using namespace tavrin;
using tavrin::testing::TempHome;

// Only directories and links to directories are offered, so Dofile and the broken dobroken never
// appear. Matching ignores case, including Ä against ä, and hidden entries appear only when the
// typed name starts with a dot. Results sort without regard to case and stop after 20, out of the
// 30 entries under many.
TEST(DirCompletion, Suggestions) {
    TempHome home;
    for (const char* d : {"Documents", "Downloads", "src", ".cache", ".Config", "Ärger", "zeta"}) home.mkdir(d);
    home.write("Dofile", "a file");
    std::filesystem::create_symlink(home / "src", home / "dolink");
    std::filesystem::create_symlink(home / "nowhere", home / "dobroken");
    home.mkdir("many");
    for (int i = 0; i < 30; ++i) home.mkdir("many/d" + std::to_string(100 + i));
    // locked has all permissions removed, so it is still listed from its parent but cannot be read
    // into.
    home.mkdir("locked/inner");
    ::chmod((home / "locked").c_str(), 0);

    using List = std::vector<std::string>;
    struct Case {
        std::string partial;
        List paths;
    };
    const List top = {"~/Documents", "~/dolink", "~/Downloads", "~/locked", "~/many", "~/src", "~/zeta", "~/Ärger"};
    // ~Doc, ~//Doc and ~/./Doc all normalise to ~/Documents, and an absolute path inside the home
    // is shown with ~. Empty or relative text yields nothing, as does a directory with no
    // subdirectories.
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
    // Skipped for root, which can read a directory even with mode 0.
    if (::geteuid() != 0) EXPECT_EQ(*list_dirs("~/locked/"), List{});

    // The root lists with a single slash; with HOME unset the home is "/", so paths read "~usr".
    auto root = *list_dirs("/");
    EXPECT_NE(std::find(root.begin(), root.end(), "/etc"), root.end());
    ::unsetenv("HOME");
    auto usr = *list_dirs("/us");
    EXPECT_EQ(usr, List{"~usr"});
    ::setenv("HOME", home.path().c_str(), 1);
}

// A text of exactly 4096 bytes is accepted and answered with no matches, while 4097 bytes is
// refused. A 50 MiB text gets the same refusal.
TEST(DirCompletion, RefusesATextLongerThanAnyPath) {
    TempHome home;
    struct Case { std::string partial; Result<std::vector<std::string>> answer; };
    const Case cases[] = {
        {"/" + std::string(4095, 'a'), std::vector<std::string>{}},
        {"~/" + std::string(4094, '/'), std::vector<std::string>{}},
        {"/" + std::string(4096, 'a'), fail("Path is longer than 4096 bytes")},
        {std::string(50 << 20, '/'), fail("Path is longer than 4096 bytes")},
    };
    for (const auto& c : cases) EXPECT_EQ(list_dirs(c.partial), c.answer) << c.partial.size();
}

// A directory named as the home path plus 'x' is not inside the home, so its results keep the
// absolute path instead of ~.
TEST(DirCompletion, HomePrefixIsAWholeComponent) {
    TempHome home;
    std::string sibling = home.path() + "x";
    std::filesystem::create_directories(sibling + "/inner");
    EXPECT_EQ(*list_dirs(sibling + "/"), std::vector<std::string>{sibling + "/inner"});
    std::filesystem::remove_all(sibling);
}

// A leading ~ is expanded with or without the slash; any other text comes back unchanged, trailing
// slash included. Relative text is not made absolute and counts as no directory, a link to a
// directory counts as one, and the JSON key is isDirectory.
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

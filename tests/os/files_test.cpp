/*
 * Tests the file helpers, each test in a fresh temporary directory: whole-file replacement,
 * reading, removal of files and links, listing a directory and the two directory checks. Failures
 * are checked by their text, the system message followed by (os error N).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/files.h"
#include "support/temp_dir.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    // root_ is declared after dir_ so that it is initialized from the directory already made.
    const tavrin::testing::TempDir dir_{"files-test"};
    const fs::path root_ = dir_.path();
};

TEST_F(FilesTest, ReplacesWholeFileAndLeavesNothingBeside) {
    fs::path target = root_ / "agent.yaml";
    ASSERT_TRUE(write_file_replacing(target, "first version, longer"));
    // The shorter second write must leave no tail of the first, and no temporary file may remain
    // beside the target.
    ASSERT_TRUE(write_file_replacing(target, "second"));
    EXPECT_EQ(*read_file(target), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, FailureKeepsTheOldFileAndCleansUp) {
    auto r = write_file_replacing(root_ / "missing" / "x.yaml", "v");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

    fs::path target = root_ / "dir.yaml";
    fs::create_directories(target / "inner");
    // A directory in the target's place makes the write fail with EISDIR; the directory stays and
    // nothing else is left in root_.
    r = write_file_replacing(target, "v");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, ReadFileReportsTheSystemText) {
    auto r = read_file(root_ / "nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, RemovingTakesTheLinkNotItsTargetAndOnlyTheStrictFormFailsOnNothing) {
    std::ofstream(root_ / "target") << "x";
    fs::create_symlink(root_ / "target", root_ / "link");
    ASSERT_TRUE(remove_file(root_ / "link"));
    EXPECT_TRUE(fs::exists(root_ / "target"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root_ / "link")));

    // A second removal fails, but the lenient form accepts an absent name, even under a missing
    // parent; both refuse a directory and leave it in place.
    EXPECT_EQ(remove_file(root_ / "link").error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(remove_file_if_present(root_ / "link"));
    EXPECT_TRUE(remove_file_if_present(root_ / "missing" / "x"));
    fs::create_directories(root_ / "dir");
    for (auto remove : {remove_file, remove_file_if_present})
        EXPECT_EQ(remove(root_ / "dir").error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(root_ / "dir"));
}

TEST_F(FilesTest, ListsTheDirectorysOwnNamesOrGivesTheSystemText) {
    fs::create_directories(root_ / "sub" / "deeper");
    std::ofstream(root_ / "a.yaml") << "x";
    std::ofstream(root_ / ".hidden") << "x";
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    // Only the directory's own names come back, hidden and dangling ones included but not
    // sub/deeper; the test sorts them before comparing.
    auto names = list_directory(root_);
    ASSERT_TRUE(names) << names.error();
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a.yaml", "dangling", "sub"}));
    EXPECT_EQ(list_directory(root_ / "missing").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(list_directory(root_ / "a.yaml").error(), "Not a directory (os error 20)");
}

TEST_F(FilesTest, DirectoryChecksFollowLinksOrNot) {
    fs::create_directories(root_ / "dir");
    fs::create_directory_symlink(root_ / "dir", root_ / "dirlink");
    std::ofstream(root_ / "file") << "x";
    struct Case {
        std::string name;
        bool exists, plain;
    } cases[] = {{"dir", true, true}, {"dirlink", true, false}, {"file", false, false}, {"missing", false, false}};
    // directory_exists follows a link to a directory and is_plain_directory does not; a file or a
    // missing name is false for both.
    for (const Case& c : cases) {
        EXPECT_EQ(directory_exists(root_ / c.name), c.exists) << c.name;
        EXPECT_EQ(is_plain_directory(root_ / c.name), c.plain) << c.name;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/files.h"
#include "support/temp_dir.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    const tavrin::testing::TempDir dir_{"files-test"};
    const fs::path root_ = dir_.path();
};

TEST_F(FilesTest, ReplacesWholeFileAndLeavesNothingBeside) {
    fs::path target = root_ / "agent.yaml";
    ASSERT_TRUE(write_file_replacing(target, "first version, longer"));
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

}  // namespace

/*
 * Checks how ExecutableReplacement and remove_stale_replacements handle the temporary files
 * written beside an executable. begin() clears stale leftovers and opens a new temporary file in
 * the target's directory, and write() fills it. Destroying the object without installing removes
 * that file. remove_stale_replacements deletes leftovers but spares the file of a replacement
 * still being written.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/update_fixture.h"
#include "updater/executable_replacement.h"

namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::testing;

// What a download killed half way left goes, at start-up and before the next download; one being written stays.
TEST(ExecutableReplacement, StaleTemporaryFilesAreRemoved) {
    char templ[] = "/tmp/tavrin-stale-XXXXXX";
    fs::path dir = mkdtemp(templ);
    spit(dir / "tavrin", "old");
    // Stale names are a dot, the target's name, '.update-' and six letters or digits. Each kept
    // name changes one of these parts or is a link or a directory, and each survives.
    const std::vector<std::string> stale = {".tavrin.update-AbC123", ".tavrin.update-zz9999"};
    const std::vector<std::string> kept = {".tavrin.update-AbC12",  ".tavrin.update-AbC1234", ".tavrin.update-Ab_123",
                                           ".other.update-AbC123", "tavrin.update-AbC123",   ".tavrin.update-Lnk123",
                                           ".tavrin.update-Dir123", "tavrin"};
    for (const std::string& name : stale) spit(dir / name, std::string(1000, 'x'));
    for (const std::string& name : kept) {
        if (name == ".tavrin.update-Lnk123") fs::create_symlink(dir / "tavrin", dir / name);
        else if (name == ".tavrin.update-Dir123") fs::create_directory(dir / name);
        else if (name != "tavrin") spit(dir / name, "x");
    }
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
        return out;
    };

    remove_stale_replacements(dir / "tavrin");
    EXPECT_EQ(names(), std::set<std::string>(kept.begin(), kept.end()));

    // A replacement being written is not stale: another's start leaves it, and so does the next download.
    for (const std::string& name : stale) spit(dir / name, "x");
    auto writing = ExecutableReplacement::begin(dir / "tavrin");
    ASSERT_TRUE(writing) << writing.error();
    // begin() removed the two stale files written again above and added its own, leaving the kept
    // names plus one. The next begin() spares that file, so two temporary files are present
    // afterwards.
    auto with_writing = names();
    EXPECT_EQ(with_writing.size(), kept.size() + 1);
    remove_stale_replacements(dir / "tavrin");
    EXPECT_EQ(names(), with_writing);
    auto next = ExecutableReplacement::begin(dir / "tavrin");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(names().size(), kept.size() + 2);
    fs::remove_all(dir);
}

TEST(ExecutableReplacement, RemovesItsTemporaryFileUnlessInstalled) {
    char templ[] = "/tmp/tavrin-replace-XXXXXX";
    fs::path dir = mkdtemp(templ);
    spit(dir / "app", "old");
    {
        auto replacement = ExecutableReplacement::begin(dir / "app");
        ASSERT_TRUE(replacement) << replacement.error();
        ASSERT_TRUE(replacement->write({reinterpret_cast<const unsigned char*>("half"), 4}));
        // The executable and the temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
    // Leaving the scope without installing removes the temporary file and leaves the executable's
    // contents as they were.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_EQ(slurp(dir / "app"), "old");
    auto missing = ExecutableReplacement::begin(dir / "nosuch");
    ASSERT_FALSE(missing);
    // A missing target fails at begin(), with the system's error text and number in the message.
    EXPECT_EQ(missing.error(), "Cannot update " + (dir / "nosuch").string() + ": No such file or directory (os error 2)");
    fs::remove_all(dir);
}

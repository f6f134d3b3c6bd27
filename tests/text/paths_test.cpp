/*
 * Tests expand_tilde and home_dir with HOME set, unset and not valid UTF-8. The fixture keeps the
 * process's HOME and puts it back after each test, because every test here changes it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "text/paths.h"

using namespace tavrin;

namespace {

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_ = home;
    }
    void TearDown() override {
        // setenv and unsetenv change the whole process's environment, so the earlier value, or its
        // absence, must come back before later tests run.
        if (saved_) setenv("HOME", saved_->c_str(), 1);
        else unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(PathsTest, ExpandsTildeFormsAgainstHome) {
    setenv("HOME", "/Users/ann", 1);
    struct Case { const char* in; const char* out; };
    // Only a leading tilde is expanded, and no user lookup is made. '~src' and '~bob/x' become
    // paths under HOME with a slash put in between. A tilde anywhere else stays as it is.
    for (Case c : {Case{"~", "/Users/ann"}, Case{"~/", "/Users/ann/"}, Case{"~/src/app", "/Users/ann/src/app"},
                   Case{"~src", "/Users/ann/src"}, Case{"~bob/x", "/Users/ann/bob/x"}, Case{"/tmp/~x", "/tmp/~x"},
                   Case{"x~", "x~"}, Case{"", ""}, Case{"rel/../a//", "rel/../a//"}}) {
        EXPECT_EQ(expand_tilde(c.in), c.out) << c.in;
    }
}

TEST_F(PathsTest, HomeFallsBackToRootWhenUnsetOrNotUtf8) {
    unsetenv("HOME");
    EXPECT_EQ(home_dir(), "/");
    // With the '/' fallback, '~/src' gives '//src', because the home is joined without collapsing
    // the slash.
    EXPECT_EQ(expand_tilde("~/src"), "//src");
    for (const char* bad : {"/home/\xff\xfe", "/home/\xc3", "/home/\xed\xa0\x80"}) {
        setenv("HOME", bad, 1);
        EXPECT_EQ(home_dir(), "/");
        EXPECT_EQ(expand_tilde("~/src"), "//src");
    }
    setenv("HOME", "/home/j\xc3\xbcrgen", 1);
    EXPECT_EQ(expand_tilde("~"), "/home/j\xc3\xbcrgen");
}

TEST_F(PathsTest, HomeIsReadAfreshAtEveryCall) {
    setenv("HOME", "/a", 1);
    EXPECT_EQ(expand_tilde("~/x"), "/a/x");
    setenv("HOME", "/b", 1);
    EXPECT_EQ(expand_tilde("~/x"), "/b/x");
}

}  // namespace

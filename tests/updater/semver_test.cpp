/*
 * Checks parse_semver and compare_semver against a list in ascending precedence, and checks that
 * malformed texts are refused.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "updater/semver.h"

using namespace tavrin;

TEST(Semver, PrecedenceFollowsTheOrderOfSemverOrg) {
    const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.1",            "1.1.0",         "1.10.0",           "2.0.0"};
    // Each adjacent pair is compared both ways, so the order is checked as antisymmetric. The
    // final check shows that build metadata after '+' does not change precedence.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lower = parse_semver(ascending[i]);
        auto higher = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_LT(compare_semver(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_semver(*higher, *lower), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
}

TEST(Semver, RefusesMalformedVersions) {
    // These are refused: missing or extra parts, leading zeros, empty or non-ASCII identifiers, a
    // 'v' prefix and a leading space.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-beta..1", "1.2.3-01",
                             "1.2.3+", "v1.2.3", " 1.2.3", "1.2.3-é"})
        EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
}

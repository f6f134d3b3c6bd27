// Semantic versions (semver.org 2.0.0): parsing and precedence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrin {

struct Semver {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// "1.2.3", "1.2.3-beta.1", "1.2.3+build" (build metadata is checked, then dropped).
Result<Semver> parse_semver(std::string_view text);

// Negative, zero or positive as a has lower, equal or higher precedence than b.
int compare_semver(const Semver& a, const Semver& b);

}  // namespace tavrin

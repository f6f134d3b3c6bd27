/*
 * Parses version text into Semver and orders two versions by semantic-versioning precedence.
 * parse_semver works from the right. Build metadata after the first '+' is validated and
 * discarded. Pre-release identifiers after the first '-' in what remains are validated and kept,
 * and the rest must be exactly three dot-separated numbers. compare_semver compares the three
 * numbers, then the pre-release lists identifier by identifier with compare_identifier.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace tavrin {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero.
bool parse_number(std::string_view s, unsigned long long& out) {
    // "0" is accepted and "01" is refused. from_chars reports out-of-range for a value above the
    // unsigned long long maximum, such as "18446744073709551616", which then makes the version
    // invalid.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Always returns at least one part, and empty parts are kept: "" gives one empty part and "a..b"
// gives "a", "", "b". Empty parts then fail is_identifier, so "1.2.3-" and "1.2.3-a..b" are
// invalid.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

int compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = is_digits(a), b_num = is_digits(b);
    if (a_num && b_num) {
        // Comparing lengths first is correct only because parsed numeric identifiers have no
        // leading zeros: "10" against "9" has size 2 against 1, so it returns 1.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: longer is larger
        return a.compare(b);
    }
    if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    return a.compare(b);
}

}  // namespace

Result<Semver> parse_semver(std::string_view text) {
    std::string_view rest = text;
    // '+' is split off first so that a hyphen inside build metadata, as in "1.0.0+build-5", is not
    // taken as the pre-release marker.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        for (std::string_view id : split(rest.substr(plus + 1), '.'))
            if (!is_identifier(id)) return fail("invalid version \"" + std::string(text) + "\"");
        rest = rest.substr(0, plus);
    }
    Semver version;
    // Only the first '-' marks the pre-release; later hyphens belong to identifiers, so
    // "1.0.0-rc-1" has the single identifier "rc-1".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0'))
                return fail("invalid version \"" + std::string(text) + "\"");
            version.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3 || !parse_number(core[0], version.major) || !parse_number(core[1], version.minor) ||
        !parse_number(core[2], version.patch))
        return fail("invalid version \"" + std::string(text) + "\"");
    return version;
}

int compare_semver(const Semver& a, const Semver& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release is lower than its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
    // Shared positions decide first; compare_identifier's result is normalised to -1 or 1.
    size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < n; ++i)
        if (int c = compare_identifier(a.pre_release[i], b.pre_release[i])) return c < 0 ? -1 : 1;
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    // When every shared identifier is equal, the shorter list ranks lower: "1.0.0-alpha" comes
    // before "1.0.0-alpha.1".
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace tavrin

// Addresses read by GLib's RFC 3986 parser (GUri), the one parser of addresses on the native side.
#pragma once

#include <optional>
#include <string>

namespace tavrin {

struct Uri {
    std::string scheme;                  // as written ("https")
    std::optional<std::string> userinfo;  // what comes before "@" in the authority, when there is one
    std::string host;                    // percent-decoded, IPv6 without brackets; empty when there is none
    int port = -1;                       // -1 when none is written
    std::string path;                    // as written, percent-encoding kept
};

// The parts of an absolute address; none when it does not parse.
std::optional<Uri> parse_uri(const std::string& text);

}  // namespace tavrin

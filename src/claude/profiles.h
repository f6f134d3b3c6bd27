// Discovery of existing Claude configuration directories that can be imported as profiles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tavrin {

struct ProfileCandidate {
    std::string path;
    std::string name;
    std::string source;  // "filesystem" or "shell_config"
};
void to_json(Json& j, const ProfileCandidate& c);

// "work-team" -> "Work Team": each "-"-separated part gets its first character upper-cased, parts joined by spaces.
std::string profile_label(std::string_view text);

Result<std::vector<ProfileCandidate>> discover_profiles();

}  // namespace tavrin

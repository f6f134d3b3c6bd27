// The permission table of framework operations: permission identifiers granted by the configuration,
// each standing for a set of operations "plugin:<plugin>|<operation>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrin::shell {

struct Acl {
    // "<plugin>|<operation>" or "<plugin>|*".
    std::vector<std::string> allowed;
};

// Fails on an identifier the framework does not define.
Result<Acl> resolve_permissions(const std::vector<std::string>& identifiers);

bool acl_allows(const Acl& acl, std::string_view plugin, std::string_view operation);

}  // namespace tavrin::shell

/*
 * Turns the configuration's permission identifiers into a flat list of allowed
 * "<plugin>|<operation>" entries, and answers whether a call is covered by any entry. Identifiers
 * are looked up in a fixed table, and a single unknown identifier fails the whole resolution.
 */
#include "shell/acl.h"

#include <algorithm>
#include <map>

namespace tavrin::shell {

namespace {

// What each permission identifier grants.
const std::map<std::string, std::vector<std::string>, std::less<>>& permission_sets() {
    // Built on the first call and shared by every later lookup.
    static const std::map<std::string, std::vector<std::string>, std::less<>> sets = {
        // The operations of the core plugins (plugins.cpp) that need no permission of their own.
        {"core:default",
         {"window|toggle_maximize", "app|name", "app|version", "app|identifier", "event|listen", "event|unlisten",
          "event|taken"}},
        {"core:window:allow-start-dragging", {"window|start_dragging"}},
        {"core:window:allow-destroy", {"window|destroy"}},
        {"updater:allow-check", {"updater|check"}},
        {"updater:allow-download-and-install", {"updater|download_and_install"}},
        {"process:allow-restart", {"process|restart"}},
        {"process:allow-exit", {"process|exit"}},
    };
    return sets;
}

}  // namespace

Result<Acl> resolve_permissions(const std::vector<std::string>& identifiers) {
    Acl acl;
    for (const std::string& id : identifiers) {
        auto it = permission_sets().find(id);
        if (it == permission_sets().end()) return fail("unknown permission " + id);
        // Duplicates are kept: an identifier granted twice lists its operations twice, which
        // acl_allows does not mind.
        acl.allowed.insert(acl.allowed.end(), it->second.begin(), it->second.end());
    }
    return acl;
}

bool acl_allows(const Acl& acl, std::string_view plugin, std::string_view operation) {
    return std::any_of(acl.allowed.begin(), acl.allowed.end(), [&](const std::string& entry) {
        auto bar = entry.find('|');
        // The plugin is everything before the first bar and the operation everything after it, so
        // "process|exit" gives "process" and "exit". An operation of "*" matches any operation of
        // that plugin.
        std::string_view p(entry.data(), bar), op(entry.data() + bar + 1);
        return p == plugin && (op == "*" || op == operation);
    });
}

}  // namespace tavrin::shell

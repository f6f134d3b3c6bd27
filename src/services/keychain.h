// One text value per key in the user's Secret Service keyring, under the service "com.tavrin.app".
#pragma once

#include <optional>
#include <string>

#include "api/named.h"
#include "base/result.h"

namespace tavrin {

// Creates the item for the key, or replaces the value of the existing one.
Result<void> keychain_save(const std::string& key, Named<"value", std::string> value);

// The stored value, or nothing when there is no item for the key.
Result<std::optional<std::string>> keychain_load(const std::string& key);

// Removes the item; a key without an item succeeds as well.
Result<void> keychain_delete(const std::string& key);

}  // namespace tavrin

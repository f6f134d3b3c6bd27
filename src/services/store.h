// The durable key/value store: one file per key under "<data dir>/stores", values opaque texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/app_handle.h"
#include "api/named.h"
#include "base/responder.h"
#include "base/result.h"

namespace tavrin {

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
Result<void> validate_store_key(std::string_view key);

// Writes "<key>.json.tmp", moves the old "<key>.json" to "<key>.json.backup" and renames the new file in.
// An empty value removes the key: its backup goes too, so a later read answers null.
Result<void> persist_store(const AppHandle& app, std::string key, Named<"value", std::string> value);

// The value of "<key>.json", else of "<key>.json.backup"; missing, unreadable, non-UTF-8 or empty files count
// as absent.
Result<std::optional<std::string>> load_store(const AppHandle& app, std::string key);

// The commands: the two above on the store's own thread, one after another in the order they were asked, each
// answered once it is done. The window's thread never waits for the disk, and a read sees every write asked before it.
void queue_persist_store(const AppHandle& app, std::string key, Named<"value", std::string> value, Responder respond);
void queue_load_store(const AppHandle& app, std::string key, Responder respond);

// Returns once every store command asked before has been done: the window's close calls it, so no write that
// waits is lost.
void flush_store_queue();

}  // namespace tavrin

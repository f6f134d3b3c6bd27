#include "services/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "os/files.h"
#include "text/paths.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

Result<fs::path> stores_dir(const AppHandle& app) {
    if (app.data_dir.empty()) return fail("Could not resolve the application data directory");
    return app.data_dir / "stores";
}

std::optional<std::string> read_usable(const fs::path& path) {
    auto text = read_file(path);
    if (!text || text->empty() || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// A stale temporary file is removed and the new one created afresh, never through a link planted at its name.
Result<void> write_synced(const fs::path& path, std::string_view value) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    auto fd = TRY(open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
    TRY(write_all(fd, value));
    // Flushed before the rename, so that "<key>.json" never names a file whose data never reached the disk.
    return sync_file(fd);
}

}  // namespace

Result<void> validate_store_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return fail("Invalid store key length");
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return fail("Invalid store key: " + std::string(key));
    }
    return {};
}

Result<void> persist_store(const AppHandle& app, std::string key, Named<"value", std::string> value) {
    TRY(validate_store_key(key));
    auto dir = TRY(stores_dir(app));
    TRY(tavrin::create_directories(dir));
    fs::path target = dir / (key + ".json");
    fs::path tmp = dir / (key + ".json.tmp");
    fs::path backup = dir / (key + ".json.backup");
    TRY(write_synced(tmp, *value));
    // Keeping the old value is best effort; the new one replaces it either way.
    (void)rename_file(target, backup);
    TRY(rename_file(tmp, target));
    // An empty value removes the key: without its backup a read finds nothing. Until the backup is gone a read
    // still finds the old value, so a crash leaves the old value or none.
    if (value->empty() && ::unlink(backup.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return sync_directory(dir);
}

Result<std::optional<std::string>> load_store(const AppHandle& app, std::string key) {
    TRY(validate_store_key(key));
    auto dir = TRY(stores_dir(app));
    if (auto value = read_usable(dir / (key + ".json"))) return value;
    return read_usable(dir / (key + ".json.backup"));
}

}  // namespace tavrin

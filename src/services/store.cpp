#include "services/store.h"

#include <fcntl.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/files.h"
#include "os/text_file.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

Result<fs::path> stores_dir(const AppHandle& app) {
    if (app.data_dir.empty()) return fail("Could not resolve the application data directory");
    return app.data_dir / "stores";
}

// The file's text, unless it is missing, unreadable, empty or not UTF-8.
std::optional<std::string> read_usable(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text || text->empty()) return std::nullopt;
    return std::move(*text);
}

// A stale temporary file is removed and the new one created afresh, never through a link planted at its name.
// A failed write removes what it created, so that a full disk is not kept full by a partial file.
Result<void> write_synced(const fs::path& path, std::string_view value) {
    TRY(remove_file_if_present(path));
    auto fd = TRY(open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
    auto written = write_all(fd, value);
    // Flushed before the rename, so that "<key>.json" never names a file whose data never reached the disk.
    if (written) written = sync_file(fd);
    if (!written) (void)remove_file(path);
    return written;
}

// Runs jobs one after another on a thread of its own, started with the first job.
class SerialThread {
public:
    void post(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        if (!started_) started_ = start();
        if (!started_) {
            // no thread to be had: the caller's thread does the job, as nothing waits before it
            lock.unlock();
            job();
            return;
        }
        jobs_.push_back(std::move(job));
        lock.unlock();
        ready_.notify_all();
    }

    // Returns once every job posted before has run.
    void drain() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }

private:
    bool start() {
        try {
            std::thread([this] { run(); }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            job();
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
            }
            ready_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
    bool busy_ = false;  // a job taken from the queue is running
};

// Never destroyed: the process ends without running destructors, possibly while the thread waits for a job.
SerialThread& store_thread() {
    static auto* thread = new SerialThread;
    return *thread;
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
    if (auto renamed = rename_file(tmp, target); !renamed) {
        (void)remove_file(tmp);
        return renamed;
    }
    // An empty value removes the key: without its backup a read finds nothing. Until the backup is gone a read
    // still finds the old value, so a crash leaves the old value or none.
    if (value->empty()) TRY(remove_file_if_present(backup));
    return sync_directory(dir);
}

Result<std::optional<std::string>> load_store(const AppHandle& app, std::string key) {
    TRY(validate_store_key(key));
    auto dir = TRY(stores_dir(app));
    if (auto value = read_usable(dir / (key + ".json"))) return value;
    return read_usable(dir / (key + ".json.backup"));
}

void queue_persist_store(const AppHandle& app, std::string key, Named<"value", std::string> value, Responder respond) {
    store_thread().post([app, key = std::move(key), value = std::move(value), respond = std::move(respond)]() mutable {
        auto written = persist_store(app, std::move(key), std::move(value));
        if (!written) respond(fail(std::move(written).error()));
        else respond(Json(nullptr));
    });
}

void flush_store_queue() { store_thread().drain(); }

void queue_load_store(const AppHandle& app, std::string key, Responder respond) {
    store_thread().post([app, key = std::move(key), respond = std::move(respond)]() mutable {
        auto value = load_store(app, std::move(key));
        if (!value) respond(fail(std::move(value).error()));
        else respond(*value ? Json(std::move(**value)) : Json(nullptr));
    });
}

}  // namespace tavrin

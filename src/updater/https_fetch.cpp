#include "updater/https_fetch.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/child_process.h"
#include "os/fd_io.h"
#include "updater/fetch_frames.h"

// The transfer helper's executable, built with the application and linked in whole.
extern "C" const char tavrin_fetch_helper[];
extern "C" const char tavrin_fetch_helper_end[];

namespace tavrin {

namespace {

namespace frames = fetch_frames;

// Starts the helper from an anonymous copy of its executable, so it needs no file of its own on disk.
Result<Spawned> start_helper(const std::string& url, const FetchOptions& options) {
    UniqueFd image(memfd_create("tavrin-fetch-helper", MFD_CLOEXEC));
    if (!image) return fail(os_error_text(errno));
    TRY(write_all(image, {tavrin_fetch_helper, static_cast<size_t>(tavrin_fetch_helper_end - tavrin_fetch_helper)}));
    // The child closes every descriptor beyond its streams before it executes, so the path names this process's.
    std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(image.get());
    return spawn_child({.path = path,
                        .argv = {path, url, options.ca_file, std::to_string(options.max_bytes),
                                 std::to_string(options.connect_timeout_s), std::to_string(options.stall_timeout_s),
                                 std::to_string(options.total_timeout_s)},
                        .env = base_environment()});
}

// Fills `out` whole: false at the end of the stream.
Result<bool> read_exactly(const Fd& fd, char* out, size_t size) {
    while (size > 0) {
        size_t n = TRY(read_some(fd, out, size));
        if (n == 0) return false;
        out += n;
        size -= n;
    }
    return true;
}

// Hands the helper's frames to the sink until the end of its output or a refused chunk; `why` gets the helper's
// own reason when it failed.
Result<void> relay(const Fd& out, const DownloadSink& sink, std::optional<std::string>& why) {
    std::string payload;
    for (;;) {
        char header[frames::header_size];
        if (!TRY(read_exactly(out, header, sizeof header))) return {};
        uint32_t size = 0;
        std::memcpy(&size, header + 1, sizeof size);
        payload.resize(size);
        if (!TRY(read_exactly(out, payload.data(), size))) return {};
        if (header[0] == frames::length && size == sizeof(int64_t)) {
            int64_t length = 0;
            std::memcpy(&length, payload.data(), sizeof length);
            sink.started(length >= 0 ? std::optional<uint64_t>(length) : std::nullopt);
        } else if (header[0] == frames::chunk) {
            TRY(sink.chunk({reinterpret_cast<const unsigned char*>(payload.data()), payload.size()}));
        } else if (header[0] == frames::error) {
            why = payload;
        }
    }
}

Result<void> perform(const std::string& url, const FetchOptions& options, const DownloadSink& sink) {
    if (!is_https_url(url)) return fail("Refusing " + url + ": only https addresses are allowed");
    auto failed = [&](const std::string& why) { return fail("Failed to fetch " + url + ": " + why); };
    auto helper = start_helper(url, options);
    if (!helper) return failed("cannot start the transfer helper: " + helper.error());
    helper->stdin_fd = Fd();
    helper->stderr_fd = Fd();
    std::optional<std::string> why;
    auto relayed = relay(helper->stdout_fd, sink, why);
    if (!relayed) kill_child_group(helper->pid);
    auto status = wait_child(helper->pid);
    if (!relayed) return failed(relayed.error());
    if (!status) return failed(status.error());
    if (why) return failed(*why);
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return failed("the transfer helper ended unexpectedly");
    return {};
}

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] + ('a' - 'A')) : url[i];
        if (c != scheme[i]) return false;
    }
    return true;
}

Result<std::string> fetch_text(const std::string& url, const FetchOptions& options) {
    std::string body;
    DownloadSink sink{.started = [](std::optional<uint64_t>) {},
                      .chunk = [&](std::span<const unsigned char> chunk) -> Result<void> {
                          body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                          return {};
                      }};
    TRY(perform(url, options, sink));
    return body;
}

Result<void> download(const std::string& url, const FetchOptions& options, const DownloadSink& sink) {
    return perform(url, options, sink);
}

}  // namespace tavrin

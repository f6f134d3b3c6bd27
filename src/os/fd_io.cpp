/*
 * Wraps POSIX descriptor calls: each retries EINTR through `retry_interrupted` and turns errno
 * into error text. A non-blocking "nothing yet" becomes nullopt or 0, except in `read_some` and
 * `write_all`, which need a real result and fail instead.
 */
#include "os/fd_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace tavrin {

Result<std::optional<size_t>> read_available(const UniqueFd& fd, char* buffer, size_t size) {
    ssize_t n = retry_interrupted([&] { return ::read(fd.get(), buffer, size); });
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    // EAGAIN and EWOULDBLOCK mean an empty non-blocking descriptor, not an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
    return fail(os_error_text(errno));
}

Result<size_t> read_some(const UniqueFd& fd, char* buffer, size_t size) {
    std::optional<size_t> n = TRY(read_available(fd, buffer, size));
    // Here would-block is an error, with EAGAIN's text.
    if (!n) return fail(os_error_text(EAGAIN));
    return *n;
}

Result<size_t> read_at(const UniqueFd& fd, char* buffer, size_t size, uint64_t offset) {
    ssize_t n = retry_interrupted([&] { return ::pread(fd.get(), buffer, size, static_cast<off_t>(offset)); });
    if (n < 0) return fail(os_error_text(errno));
    return static_cast<size_t>(n);
}

Result<size_t> write_some(const UniqueFd& fd, std::string_view data) {
    ssize_t n = retry_interrupted([&] { return ::write(fd.get(), data.data(), data.size()); });
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return fail(os_error_text(errno));
}

Result<void> write_all(const UniqueFd& fd, std::string_view data) {
    while (!data.empty()) {
        size_t n = TRY(write_some(fd, data));
        // A full non-blocking descriptor fails rather than spinning. The bytes already written
        // stay written.
        if (n == 0) return fail(os_error_text(EAGAIN));
        data.remove_prefix(n);
    }
    return {};
}

Result<int> poll_fds(std::span<pollfd> fds, int timeout_ms) {
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready >= 0) return ready;
    // Interrupted polls are not retried but reported as 0, like a timeout, and callers loop.
    if (errno == EINTR) return 0;
    return fail(os_error_text(errno));
}

Result<void> set_nonblocking(const UniqueFd& fd) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    // The existing flags are kept and O_NONBLOCK is added.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error_text(errno));
    return {};
}

Result<Pipe> make_pipe() {
    int ends[2];
    // Both ends are marked close-on-exec as they are created.
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Result<void> fill_random(std::span<uint8_t> bytes) {
    while (!bytes.empty()) {
        // getrandom can return fewer bytes than asked. The span is advanced by the count until it
        // is filled.
        ssize_t n = retry_interrupted([&] { return ::getrandom(bytes.data(), bytes.size(), 0); });
        if (n < 0) return fail(os_error_text(errno));
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace tavrin

// Calls on descriptors with interrupted calls retried: reads, writes, polls, pipes, non-blocking mode, and the
// system's random bytes. Failures are " (os error N)" texts.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrin {

// Runs a call that fails with -1 and errno until it is not interrupted by a signal (EINTR).
template <class Call>
auto retry_interrupted(Call call) {
    for (;;) {
        auto got = call();
        if (got >= 0 || errno != EINTR) return got;
    }
}

// One read: the byte count, 0 at end of file.
Result<size_t> read_some(const UniqueFd& fd, char* buffer, size_t size);
// The same for a non-blocking descriptor: nullopt when it has nothing yet.
Result<std::optional<size_t>> read_available(const UniqueFd& fd, char* buffer, size_t size);
// One read at `offset`, the file position left as it is.
Result<size_t> read_at(const UniqueFd& fd, char* buffer, size_t size, uint64_t offset);

// One write: the byte count, 0 when a non-blocking descriptor has no room.
Result<size_t> write_some(const UniqueFd& fd, std::string_view data);
// Writes every byte, retrying partial writes.
Result<void> write_all(const UniqueFd& fd, std::string_view data);

// The number of entries with events; 0 when the time ran out or a signal interrupted the wait.
Result<int> poll_fds(std::span<pollfd> fds, int timeout_ms);

Result<void> set_nonblocking(const UniqueFd& fd);

// Both ends close-on-exec.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
Result<Pipe> make_pipe();

// Fills `bytes` from the operating system's random source.
Result<void> fill_random(std::span<uint8_t> bytes);

}  // namespace tavrin

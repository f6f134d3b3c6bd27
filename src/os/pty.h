// Pseudo-terminals: open a pair, write to and read from the master side (read_some: the master reports the end
// of the child side as an error, EIO), resize it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <sys/types.h>

#include "base/result.h"
#include "base/unique_fd.h"
#include "os/fd_io.h"

namespace tavrin {

struct PtySize {
    uint16_t rows = 24;
    uint16_t cols = 80;
};

// The keyboard side of a master. Dropping it types a newline and the terminal's end-of-file character.
class PtyWriter {
public:
    explicit PtyWriter(UniqueFd fd) : fd_(std::move(fd)) {}
    PtyWriter(PtyWriter&&) = default;
    PtyWriter& operator=(PtyWriter&&) = delete;
    ~PtyWriter();

    // Writes every byte, retrying partial writes.
    Result<void> write_all(std::string_view bytes);

private:
    UniqueFd fd_;
};

class PtyMaster {
public:
    explicit PtyMaster(UniqueFd fd) : fd_(std::move(fd)) {}

    Result<void> resize(PtySize size);
    // Each is a handle of its own on the same master.
    Result<PtyWriter> take_writer();
    Result<UniqueFd> clone_reader();
    // The process group that holds the terminal's foreground.
    Result<pid_t> foreground_group() const;

private:
    UniqueFd fd_;
};

struct PtyPair {
    PtyMaster master;
    UniqueFd slave;
};

// Both handles are close-on-exec; the slave is not made anyone's controlling terminal here. The terminal keeps the
// system's default settings, with input marked as UTF-8 (IUTF8).
Result<PtyPair> open_pty(PtySize size);

}  // namespace tavrin
